// CRC-32 and CRC-16/CCITT folding over 256-bit vectors: AVX2 with VPCLMULQDQ
// (crc_fold_wide.h). This file is compiled with -mavx2 -mvpclmulqdq -mpclmul
// -msse4.1.
#include "crc_fold_wide.h"

namespace crc_internal {
namespace {

// Wraps the AVX2 operations as static functions, so both entry points below can hand one type to
// crc_fold_wide and differ only in the CRC trait.
struct Vec256 {
  using T = __m256i;
  static constexpr uint64_t kBytes = 32;
  static T load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  static T xor2(T a, T b) { return _mm256_xor_si256(a, b); }
  static T xor3(T a, T b, T c) { return _mm256_xor_si256(_mm256_xor_si256(a, b), c); }
  static T clmul_lo(T x, T k) { return _mm256_clmulepi64_epi128(x, k, 0x00); }
  // In each 128-bit lane, 0x11 multiplies the high 64-bit halves of x and k; 0x00 above takes the
  // low halves.
  static T clmul_hi(T x, T k) { return _mm256_clmulepi64_epi128(x, k, 0x11); }
  static T broadcast(__m128i k) { return _mm256_broadcastsi128_si256(k); }
  // Indices reach only within their own 128-bit lane, so both lanes need a pattern.
  static T shuffle_bytes(T x, T indices) { return _mm256_shuffle_epi8(x, indices); }
  // The upper lane is guaranteed zero, so XORing the result into a vector changes only its low 16
  // bytes.
  static T from_128(__m128i v) { return _mm256_zextsi128_si256(v); }
  template <int I>
  static __m128i lane(T x) {
    return _mm256_extracti128_si256(x, I);
  }
};

}  // namespace

uint32_t crc32_vpclmul_avx2(uint32_t reg, const uint8_t* data, uint64_t length) {
  return crc_fold_wide<Vec256, Crc32Reflected>(reg, data, length);
}

uint16_t crc16_ccitt_vpclmul_avx2(uint16_t reg, const uint8_t* data, uint64_t length) {
  return crc_fold_wide<Vec256, Crc16MsbFirst>(reg, data, length);
}

}  // namespace crc_internal
