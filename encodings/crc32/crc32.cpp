// CRC-32 of ISO-HDLC (zlib, gzip, PNG; RFC 1952 section 8): reflected polynomial
// 0xEDB88320, register inverted before and after. This file holds the public
// entry with its choice of path and the portable slice-by-8 method.
#include "crc32_internal.h"
#include "crc_tables.h"
#include "encoding_crc32.h"
#include "features_cpu.h"

namespace crc_internal {
namespace {

constexpr SliceTables<uint32_t> crc32_slice8 = make_reflected_tables(0xEDB88320u);

// Unaligned little-endian load; compilers turn it into one move on x86-64.
uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// The register is the remainder so far with its lowest byte next in line; XORing
// the first four message bytes into it and the other four standing alone, each of
// the eight bytes is looked up in the table for the number of bytes after it.
uint32_t crc32_slice_by_8(uint32_t reg, const uint8_t* data, uint64_t length) {
  const auto& t = crc32_slice8;
  for (; length >= 8; data += 8, length -= 8) {
    reg ^= load_le32(data);
    const uint32_t w = load_le32(data + 4);
    // The second word does not depend on the register: its lookups overlap with
    // the previous step, and only the first four lie on the dependency chain.
    const uint32_t hi = t[3][w & 0xFF] ^ t[2][(w >> 8) & 0xFF] ^ t[1][(w >> 16) & 0xFF] ^ t[0][w >> 24];
    reg = (t[7][reg & 0xFF] ^ t[6][(reg >> 8) & 0xFF]) ^ (t[5][(reg >> 16) & 0xFF] ^ t[4][reg >> 24]) ^ hi;
  }
  for (; length > 0; ++data, --length) reg = (reg >> 8) ^ t[0][(reg ^ *data) & 0xFF];
  return reg;
}

Crc32Fn crc32_select(uint64_t features) {
  if ((features & kVpclmulAvx512Features) == kVpclmulAvx512Features) return crc32_vpclmul_avx512;
  if ((features & kVpclmulAvx2Features) == kVpclmulAvx2Features) return crc32_vpclmul_avx2;
  if ((features & CPU_FEATURE_PCLMUL) != 0) return crc32_pclmul;
  return crc32_slice_by_8;
}

}  // namespace crc_internal

extern "C" uint32_t encoding_crc32(uint32_t crc, const void* data, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  uint32_t reg = ~crc;
  // Short spans skip even the path choice: the fold set-up would not pay off.
  if (length >= crc_internal::kPclmulMinLength) {
    static const crc_internal::Crc32Fn fold = crc_internal::crc32_select(cpu_features_get());
    reg = fold(reg, p, length);
  } else {
    reg = crc_internal::crc32_slice_by_8(reg, p, length);
  }
  return ~reg;
}
