// Adler-32 with SSE2: 16 bytes per step. For a step over bytes x0..x15 that
// starts with sums (a, b):  a' = a + sum(x),  b' = b + 16a + (16x0 + 15x1 + ... + x15).
// The vector loop keeps three accumulators over a chunk: the byte sums (psadbw),
// the running total of those sums at the start of each step (which supplies the
// 16a terms), and the weighted sums (pmaddwd against 16..1). They are folded
// into a and b once per chunk of at most 5552 bytes, in 64-bit arithmetic.
#include "../adler32.h"
#include "../deflate_constants.h"

#include <emmintrin.h>

namespace flate {

namespace {

[[gnu::target("sse2"), gnu::always_inline]] inline std::uint64_t sum_lanes(__m128i v) {
  alignas(16) std::uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  return std::uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

[[gnu::target("sse2")]] std::uint32_t adler32_sse2(std::uint32_t adler, const std::uint8_t* data,
                                                   std::size_t length) {
  std::uint64_t a = adler & 0xFFFF;
  std::uint64_t b = adler >> 16;
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights_hi = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i weights_lo = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  static_assert(kAdlerChunk % 16 == 0);
  while (length > 0) {
    std::size_t n = length < kAdlerChunk ? length : kAdlerChunk;
    length -= n;
    std::size_t steps = n / 16;
    n -= steps * 16;
    if (steps > 0) {
      // Lane bounds per chunk of 347 steps: byte sums <= 347 * 2040, their
      // running totals <= 347 * 347 * 2040 and weighted sums <= 347 * 2 * 11730,
      // all below 2^32.
      __m128i sums = zero, totals = zero, weighted0 = zero, weighted1 = zero;
      b += 16 * steps * a;
      std::size_t k = steps;
      for (; k >= 2; k -= 2, data += 32) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
        totals = _mm_add_epi32(totals, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(v0, zero));
        totals = _mm_add_epi32(totals, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(v1, zero));
        weighted0 = _mm_add_epi32(weighted0, _mm_madd_epi16(_mm_unpacklo_epi8(v0, zero), weights_hi));
        weighted1 = _mm_add_epi32(weighted1, _mm_madd_epi16(_mm_unpackhi_epi8(v0, zero), weights_lo));
        weighted0 = _mm_add_epi32(weighted0, _mm_madd_epi16(_mm_unpacklo_epi8(v1, zero), weights_hi));
        weighted1 = _mm_add_epi32(weighted1, _mm_madd_epi16(_mm_unpackhi_epi8(v1, zero), weights_lo));
      }
      if (k > 0) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        totals = _mm_add_epi32(totals, sums);
        sums = _mm_add_epi32(sums, _mm_sad_epu8(v0, zero));
        weighted0 = _mm_add_epi32(weighted0, _mm_madd_epi16(_mm_unpacklo_epi8(v0, zero), weights_hi));
        weighted1 = _mm_add_epi32(weighted1, _mm_madd_epi16(_mm_unpackhi_epi8(v0, zero), weights_lo));
        data += 16;
      }
      a += sum_lanes(sums);
      b += 16 * sum_lanes(totals) + sum_lanes(_mm_add_epi32(weighted0, weighted1));
    }
    for (; n > 0; --n) {
      a += *data++;
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
  return static_cast<std::uint32_t>((b << 16) | a);
}

}  // namespace flate
