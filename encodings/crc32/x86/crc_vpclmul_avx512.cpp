// CRC-32 and CRC-16/CCITT folding over 512-bit vectors: AVX-512 (F, BW, VL)
// with VPCLMULQDQ, the same template as the 256-bit path (crc_fold_wide.h).
// This file is compiled with -mavx512f -mavx512bw -mavx512vl -mvpclmulqdq -mpclmul -msse4.1.
#include "crc_fold_wide.h"

namespace crc_internal {
namespace {

struct Vec512 {
  using T = __m512i;
  static constexpr uint64_t kBytes = 64;
  static T load(const uint8_t* p) { return _mm512_loadu_si512(p); }
  static T xor2(T a, T b) { return _mm512_xor_si512(a, b); }
  // 0x96 is the truth table of a ^ b ^ c: one instruction for both XORs.
  static T xor3(T a, T b, T c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }
  static T clmul_lo(T x, T k) { return _mm512_clmulepi64_epi128(x, k, 0x00); }
  static T clmul_hi(T x, T k) { return _mm512_clmulepi64_epi128(x, k, 0x11); }
  // The zero-masking forms: the plain ones start from an undefined vector, which
  // GCC 12 reports as possibly uninitialised.
  static T broadcast(__m128i k) { return _mm512_maskz_broadcast_i32x4(0xFFFF, k); }
  static T shuffle_bytes(T x, T indices) { return _mm512_shuffle_epi8(x, indices); }
  static T from_128(__m128i v) { return _mm512_zextsi128_si512(v); }
  template <int I>
  static __m128i lane(T x) {
    return _mm512_maskz_extracti32x4_epi32(0xF, x, I);
  }
};

}  // namespace

uint32_t crc32_vpclmul_avx512(uint32_t reg, const uint8_t* data, uint64_t length) {
  return crc_fold_wide<Vec512, Crc32Reflected>(reg, data, length);
}

uint16_t crc16_ccitt_vpclmul_avx512(uint16_t reg, const uint8_t* data, uint64_t length) {
  return crc_fold_wide<Vec512, Crc16MsbFirst>(reg, data, length);
}

}  // namespace crc_internal
