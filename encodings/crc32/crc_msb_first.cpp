// The two MSB-first CRCs: CRC-16/CCITT-FALSE (polynomial 0x1021, used by the
// compressed CHD hunk map) and the Ogg page CRC-32 (polynomial 0x04C11DB7, see
// RFC 3533 section 6). Neither inverts its register: callers pass the initial
// value. Both share one slice-by-8 loop written over the register width; the
// CRC-16 also has folding paths (x86/crc16_pclmul.cpp, and the 256- and 512-bit
// ones it shares with the CRC-32 in x86/crc_fold_wide.h), chosen once.
#include "crc32_internal.h"
#include "crc_tables.h"
#include "encoding_crc32.h"
#include "features_cpu.h"

namespace crc_internal {
namespace {

constexpr SliceTables<uint16_t> crc16_ccitt_slice8 = make_msb_first_tables<uint16_t, 16>(0x1021);
constexpr SliceTables<uint32_t> crc32_ogg_slice8 = make_msb_first_tables<uint32_t, 32>(0x04C11DB7u);

// Big-endian load; compilers turn it into one load and a byte swap.
uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

// The register's top byte meets the next message byte, so the register is XORed
// into the first Width/8 bytes of each group of eight, most significant first;
// byte i of the group is then looked up in sub-table 7 - i.
template <class T, int Width>
T crc_msb_first(const SliceTables<T>& t, T reg, const uint8_t* data, uint64_t length) {
  for (; length >= 8; data += 8, length -= 8) {
    const uint32_t a = load_be32(data) ^ (static_cast<uint32_t>(reg) << (32 - Width));
    const uint32_t w = load_be32(data + 4);
    // The second word does not meet the register: its lookups overlap with the
    // previous step's dependency chain.
    const T lo = static_cast<T>(t[3][w >> 24] ^ t[2][(w >> 16) & 0xFF] ^ t[1][(w >> 8) & 0xFF] ^ t[0][w & 0xFF]);
    reg = static_cast<T>((t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF]) ^ (t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF]) ^ lo);
  }
  for (; length > 0; ++data, --length) {
    reg = static_cast<T>(static_cast<T>(reg << 8) ^ t[0][static_cast<uint8_t>((reg >> (Width - 8)) ^ *data)]);
  }
  return reg;
}

}  // namespace

uint16_t crc16_ccitt_slice_by_8(uint16_t reg, const uint8_t* data, uint64_t length) {
  return crc_msb_first<uint16_t, 16>(crc16_ccitt_slice8, reg, data, length);
}

Crc16Fn crc16_ccitt_select(uint64_t features) {
  constexpr uint64_t kPclmul = CPU_FEATURE_PCLMUL | CPU_FEATURE_SSSE3;
  if ((features & kVpclmulAvx512Features) == kVpclmulAvx512Features) return crc16_ccitt_vpclmul_avx512;
  if ((features & kVpclmulAvx2Features) == kVpclmulAvx2Features) return crc16_ccitt_vpclmul_avx2;
  if ((features & kPclmul) == kPclmul) return crc16_ccitt_pclmul;
  return crc16_ccitt_slice_by_8;
}

}  // namespace crc_internal

extern "C" uint16_t encoding_crc16_ccitt(uint16_t crc, const void* data, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (length < crc_internal::kPclmulMinLength) return crc_internal::crc16_ccitt_slice_by_8(crc, p, length);
  static const crc_internal::Crc16Fn fold = crc_internal::crc16_ccitt_select(cpu_features_get());
  return fold(crc, p, length);
}

extern "C" uint32_t encoding_crc32_ogg(uint32_t crc, const void* data, uint64_t length) {
  return crc_internal::crc_msb_first<uint32_t, 32>(crc_internal::crc32_ogg_slice8, crc,
                                                    static_cast<const uint8_t*>(data), length);
}
