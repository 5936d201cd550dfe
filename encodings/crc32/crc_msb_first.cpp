// The two MSB-first CRCs: CRC-16/CCITT-FALSE (polynomial 0x1021, used by the
// compressed CHD hunk map) and the Ogg page CRC-32 (polynomial 0x04C11DB7, see
// RFC 3533 section 6). Neither inverts its register: callers pass the initial
// value. Both share one slice-by-8 loop written over the register width.
#include <cstring>

#include "crc_tables.h"
#include "encoding_crc32.h"

namespace crc_internal {
namespace {

constexpr SliceTables<uint16_t> crc16_ccitt_slice8 = make_msb_first_tables<uint16_t, 16>(0x1021);
constexpr SliceTables<uint32_t> crc32_ogg_slice8 = make_msb_first_tables<uint32_t, 32>(0x04C11DB7u);

// The register's top byte meets the next message byte, so its Width/8 bytes are
// XORed into the first bytes of each group of eight, most significant first;
// byte i of the group is then looked up in sub-table 7 - i.
template <class T, int Width>
T crc_msb_first(const SliceTables<T>& t, T reg, const uint8_t* data, uint64_t length) {
  constexpr int reg_bytes = Width / 8;
  for (; length >= 8; data += 8, length -= 8) {
    uint8_t b[8];
    std::memcpy(b, data, 8);
    for (int i = 0; i < reg_bytes; ++i) b[i] ^= static_cast<uint8_t>(reg >> (Width - 8 - 8 * i));
    T next = 0;
    for (int i = 0; i < 8; ++i) next ^= t[7 - i][b[i]];
    reg = next;
  }
  for (; length > 0; ++data, --length) {
    reg = static_cast<T>(static_cast<T>(reg << 8) ^ t[0][static_cast<uint8_t>((reg >> (Width - 8)) ^ *data)]);
  }
  return reg;
}

}  // namespace
}  // namespace crc_internal

extern "C" uint16_t encoding_crc16_ccitt(uint16_t crc, const void* data, uint64_t length) {
  return crc_internal::crc_msb_first<uint16_t, 16>(crc_internal::crc16_ccitt_slice8, crc,
                                                    static_cast<const uint8_t*>(data), length);
}

extern "C" uint32_t encoding_crc32_ogg(uint32_t crc, const void* data, uint64_t length) {
  return crc_internal::crc_msb_first<uint32_t, 32>(crc_internal::crc32_ogg_slice8, crc,
                                                    static_cast<const uint8_t*>(data), length);
}
