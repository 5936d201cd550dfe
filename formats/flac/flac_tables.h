// Constant tables of the FLAC decoder, computed at compile time: the frame
// header CRC-8 and frame CRC-16 (RFC 9639, section 9.1), the leading-zero table
// of the portable zero-run counter, and the fixed predictors as coefficients.
#pragma once

#include <array>
#include <cstdint>

namespace kflac_tables {

// CRC-8, polynomial x^8 + x^2 + x + 1 (0x07), initial 0, MSB first.
constexpr std::array<std::uint8_t, 256> make_crc8() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned c = n;
    for (int i = 0; i < 8; ++i) c = (c & 0x80) ? ((c << 1) ^ 0x07) : (c << 1);
    t[n] = static_cast<std::uint8_t>(c);
  }
  return t;
}

// CRC-16, polynomial x^16 + x^15 + x^2 + 1 (0x8005), initial 0, MSB first.
// Slice k is the CRC of a byte followed by k zero bytes, so eight bytes fold as
// the XOR of eight lookups.
using Crc16Slices = std::array<std::array<std::uint16_t, 256>, 8>;
constexpr Crc16Slices make_crc16_slices() {
  Crc16Slices t{};
  for (unsigned n = 0; n < 256; ++n) {
    unsigned c = n << 8;
    for (int i = 0; i < 8; ++i) c = (c & 0x8000) ? ((c << 1) ^ 0x8005) : (c << 1);
    t[0][n] = static_cast<std::uint16_t>(c);
  }
  for (int k = 1; k < 8; ++k) {
    for (unsigned n = 0; n < 256; ++n) {
      const unsigned prev = t[k - 1][n];
      t[k][n] = static_cast<std::uint16_t>((prev << 8) ^ t[0][prev >> 8]);
    }
  }
  return t;
}

// For a 4-bit value: its leading zeros plus one; 0 for the value 0.
constexpr std::array<std::uint32_t, 16> make_clz4() {
  std::array<std::uint32_t, 16> t{};
  for (unsigned v = 1; v < 16; ++v) {
    unsigned z = 0;
    while (!(v & (8u >> z))) ++z;
    t[v] = z + 1;
  }
  return t;
}

}  // namespace kflac_tables

inline constexpr auto kflac__crc8_table = kflac_tables::make_crc8();
inline constexpr auto kflac__crc16_slices = kflac_tables::make_crc16_slices();
inline constexpr const std::array<std::uint16_t, 256>& kflac__crc16_table = kflac__crc16_slices[0];
inline constexpr auto clz_table_4 = kflac_tables::make_clz4();

// Fixed predictors of orders 0 to 4 (RFC 9639, section 9.2.5) as LPC rows.
inline constexpr std::int32_t lpcCoefficientsTable[5][4] = {
    {0, 0, 0, 0}, {1, 0, 0, 0}, {2, -1, 0, 0}, {3, -3, 1, 0}, {4, -6, 4, -1}};

inline std::uint8_t kflac__crc8_bytes(std::uint8_t crc, const std::uint8_t* p, std::size_t n) {
  for (; n; --n, ++p) crc = kflac__crc8_table[crc ^ *p];
  return crc;
}

inline std::uint16_t kflac__crc16_bytes(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
  const auto& t = kflac__crc16_slices;
  for (; n >= 8; n -= 8, p += 8) {
    const unsigned a = (p[0] ^ (crc >> 8)) & 0xFF;
    const unsigned b = (p[1] ^ crc) & 0xFF;
    crc = static_cast<std::uint16_t>(t[7][a] ^ t[6][b] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^
                                     t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]]);
  }
  for (; n; --n, ++p) crc = static_cast<std::uint16_t>((crc << 8) ^ t[0][((crc >> 8) ^ *p) & 0xFF]);
  return crc;
}
