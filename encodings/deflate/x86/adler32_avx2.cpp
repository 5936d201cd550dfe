// Adler-32 with AVX2, 32 bytes per block (adler32_wide.h). This file is
// compiled with -mavx2.
#include "../adler32.h"
#include "adler32_wide.h"

namespace flate {
namespace {

// Supplies the 32-byte vector operations from which the adler32_wide template computes the
// checksum: plain byte sums through sad, position-weighted sums through pair_sums and widen, and
// hsum to reduce lanes to one number.
struct Vec256 {
  using T = __m256i;
  static constexpr std::size_t kBytes = 32;
  static T zero() { return _mm256_setzero_si256(); }
  static T load(const std::uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  static T and2(T x, T y) { return _mm256_and_si256(x, y); }
  static T add32(T x, T y) { return _mm256_add_epi32(x, y); }
  static T sad(T v) { return _mm256_sad_epu8(v, _mm256_setzero_si256()); }
  static T add16(T x, T y) { return _mm256_add_epi16(x, y); }
  static T pair_sums(T v) {
    const T w = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12,
                                 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    // The unsigned bytes must be the first operand. A pair reaches at most 255 * (32 + 31) =
    // 16065, so the signed 16-bit result never saturates.
    return _mm256_maddubs_epi16(v, w);
  }
  // Lanes are read as signed: two added pair_sums results fit (32130), three may not.
  static T widen(T v) { return _mm256_madd_epi16(v, _mm256_set1_epi16(1)); }
  // One half per block: its weights are already right.
  static std::uint64_t extra_weight(T) { return 0; }
  static std::uint64_t hsum(T v) {
    // This addition wraps at 2^32; only the sum of the four lanes below is 64-bit.
    const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    alignas(16) std::uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), s);
    return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
  }
};

}  // namespace

std::uint32_t adler32_avx2(std::uint32_t adler, const std::uint8_t* data, std::size_t length) {
  return adler32_wide<Vec256>(adler, data, length);
}

}  // namespace flate
