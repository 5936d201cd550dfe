// Bit-at-a-time placeholder, correct but slow; the table and folding
// implementations replace it.
#include "encoding_crc32.h"

extern "C" uint32_t encoding_crc32(uint32_t crc, const void* data, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t reg = ~crc;
  for (uint64_t i = 0; i < length; ++i) {
    reg ^= p[i];
    for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
  }
  return ~reg;
}

extern "C" uint16_t encoding_crc16_ccitt(uint16_t crc, const void* data, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t reg = crc;
  for (uint64_t i = 0; i < length; ++i) {
    reg ^= static_cast<uint32_t>(p[i]) << 8;
    for (int k = 0; k < 8; ++k) reg = ((reg << 1) ^ ((reg & 0x8000u) ? 0x1021u : 0u)) & 0xFFFFu;
  }
  return static_cast<uint16_t>(reg);
}

extern "C" uint32_t encoding_crc32_ogg(uint32_t crc, const void* data, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t reg = crc;
  for (uint64_t i = 0; i < length; ++i) {
    reg ^= static_cast<uint32_t>(p[i]) << 24;
    for (int k = 0; k < 8; ++k) reg = (reg << 1) ^ ((reg & 0x80000000u) ? 0x04C11DB7u : 0u);
  }
  return reg;
}
