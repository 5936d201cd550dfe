// Adler-32 with AVX-512 (F and BW), 64 bytes per block: the same template as
// the AVX2 path (adler32_wide.h). This file is compiled with -mavx512f
// -mavx512bw.
#include "../adler32.h"
#include "adler32_wide.h"

namespace flate {
namespace {

struct Vec512 {
  using T = __m512i;
  static constexpr std::size_t kBytes = 64;
  static T zero() { return _mm512_setzero_si512(); }
  static T load(const std::uint8_t* p) { return _mm512_loadu_si512(p); }
  static T and2(T x, T y) { return _mm512_and_si512(x, y); }
  static T add32(T x, T y) { return _mm512_add_epi32(x, y); }
  static T sad(T v) { return _mm512_sad_epu8(v, _mm512_setzero_si512()); }
  static T add16(T x, T y) { return _mm512_add_epi16(x, y); }
  static T pair_sums(T v) {
    const T w = _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                25, 26, 27, 28, 29, 30, 31, 32, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32);
    return _mm512_maddubs_epi16(v, w);
  }
  static T widen(T v) { return _mm512_madd_epi16(v, _mm512_set1_epi16(1)); }
  // The first half's bytes (the sums in 64-bit lanes 0-3) weigh 32 more.
  static std::uint64_t extra_weight(T sums) {
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, sums);
    return 32 * (lanes[0] + lanes[1] + lanes[2] + lanes[3]);
  }
  static std::uint64_t hsum(T v) {
    alignas(64) std::uint32_t lanes[16];
    _mm512_store_si512(lanes, v);
    std::uint64_t s = 0;
    for (std::uint32_t lane : lanes) s += lane;
    return s;
  }
};

}  // namespace

std::uint32_t adler32_avx512(std::uint32_t adler, const std::uint8_t* data, std::size_t length) {
  return adler32_wide<Vec512>(adler, data, length);
}

}  // namespace flate
