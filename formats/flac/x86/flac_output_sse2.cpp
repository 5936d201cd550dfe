// SSE2 stereo output for up to 24 bits per sample: four PCM frames per step
// with 128-bit shifts and adds, the last one to three frames one at a time.
#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "../flac_output.h"

namespace {

// The left-aligned pair for four PCM frames; mirrors kflac__stereo_pair.
template <int Assign>
[[gnu::target("sse2"), gnu::always_inline]] inline void pair4(const kflac_stereo_job& job, std::uint32_t i, __m128i cw0,
                                                             __m128i cw1, __m128i calign, __m128i& a0, __m128i& a1) {
  // The loads need no alignment. Each shift takes its count from the low 64 bits of the count
  // register, so all four lanes move by the same amount.
  const __m128i v0 = _mm_sll_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(job.s0 + i)), cw0);
  const __m128i v1 = _mm_sll_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(job.s1 + i)), cw1);
  if constexpr (Assign == kflac_independent) {
    a0 = _mm_sll_epi32(v0, calign);
    a1 = _mm_sll_epi32(v1, calign);
  } else if constexpr (Assign == kflac_left_side) {
    a0 = _mm_sll_epi32(v0, calign);
    // The second channel holds left minus right, so right is left minus side: left 5 and side 2
    // give 3.
    a1 = _mm_sll_epi32(_mm_sub_epi32(v0, v1), calign);
  } else if constexpr (Assign == kflac_side_right) {
    a0 = _mm_sll_epi32(_mm_add_epi32(v0, v1), calign);
    a1 = _mm_sll_epi32(v1, calign);
  } else {
    // Halving left + right for mid dropped its low bit. Sum and difference have the same parity,
    // so side's low bit restores it: left 5, right 2 are stored as mid 3, side 3, and mid becomes
    // 7.
    const __m128i mid = _mm_or_si128(_mm_slli_epi32(v0, 1), _mm_and_si128(v1, _mm_set1_epi32(1)));
    // Both results are even, so the halving is exact: (7 + 3) / 2 = 5 and (7 - 3) / 2 = 2. The
    // shift must be arithmetic to keep negative samples negative.
    a0 = _mm_sll_epi32(_mm_srai_epi32(_mm_add_epi32(mid, v1), 1), calign);
    a1 = _mm_sll_epi32(_mm_srai_epi32(_mm_sub_epi32(mid, v1), 1), calign);
  }
}

// The target attribute has to match pair4's, or the compiler may refuse to inline it in a 32-bit
// build without SSE2 enabled.
template <int Assign>
[[gnu::target("sse2")]] void stereo_s16(const kflac_stereo_job& job, std::int16_t* out) {
  const __m128i cw0 = _mm_cvtsi32_si128(static_cast<int>(job.w0));
  const __m128i cw1 = _mm_cvtsi32_si128(static_cast<int>(job.w1));
  const __m128i calign = _mm_cvtsi32_si128(static_cast<int>(job.align));
  const __m128i high = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
  std::uint32_t i = 0;
  // Written as i + 4 because job.n - 4 would wrap for fewer than four frames. With n = 10 this
  // loop handles frames 0 to 7 and the next one 8 and 9.
  for (; i + 4 <= job.n; i += 4) {
    __m128i a0, a1;
    pair4<Assign>(job, i, cw0, cw1, calign, a0, a1);
    // Each 32-bit lane becomes one interleaved pair: the top half of a0 in the
    // low 16 bits, the top half of a1 in the high 16 bits.
    const __m128i pairs = _mm_or_si128(_mm_srli_epi32(a0, 16), _mm_and_si128(a1, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), pairs);
  }
  for (; i < job.n; ++i) {
    std::uint32_t a0, a1;
    kflac__stereo_pair<Assign>(job.s0[i], job.s1[i], job.w0, job.w1, job.align, a0, a1);
    out[2 * i] = kflac__to_s16(a0);
    out[2 * i + 1] = kflac__to_s16(a1);
  }
}

template <int Assign>
[[gnu::target("sse2")]] void stereo_f32(const kflac_stereo_job& job, float* out) {
  const __m128i cw0 = _mm_cvtsi32_si128(static_cast<int>(job.w0));
  const __m128i cw1 = _mm_cvtsi32_si128(static_cast<int>(job.w1));
  const __m128i calign = _mm_cvtsi32_si128(static_cast<int>(job.align));
  // Scales the signed 32-bit range to [-1, 1): 0x40000000 becomes 0.5 and 0x80000000 becomes -1.
  // Left-aligned samples of up to 24 bits convert to float exactly.
  const __m128 scale = _mm_set1_ps(0x1p-31f);
  std::uint32_t i = 0;
  for (; i + 4 <= job.n; i += 4) {
    __m128i a0, a1;
    pair4<Assign>(job, i, cw0, cw1, calign, a0, a1);
    const __m128 f0 = _mm_mul_ps(_mm_cvtepi32_ps(a0), scale);
    const __m128 f1 = _mm_mul_ps(_mm_cvtepi32_ps(a1), scale);
    // The low unpack interleaves frames 0 and 1, the high one frames 2 and 3.
    _mm_storeu_ps(out + 2 * i, _mm_unpacklo_ps(f0, f1));
    _mm_storeu_ps(out + 2 * i + 4, _mm_unpackhi_ps(f0, f1));
  }
  for (; i < job.n; ++i) {
    std::uint32_t a0, a1;
    kflac__stereo_pair<Assign>(job.s0[i], job.s1[i], job.w0, job.w1, job.align, a0, a1);
    out[2 * i] = kflac__to_f32(a0);
    out[2 * i + 1] = kflac__to_f32(a1);
  }
}

}  // namespace

// The assignment is resolved once per call, so the sample loops carry no branch on it. Unlisted
// values decode as independent channels.
void kflac__stereo_s16_sse2(int assignment, const kflac_stereo_job& job, std::int16_t* out) {
  switch (assignment) {
    case kflac_left_side:
      return stereo_s16<kflac_left_side>(job, out);
    case kflac_side_right:
      return stereo_s16<kflac_side_right>(job, out);
    case kflac_mid_side:
      return stereo_s16<kflac_mid_side>(job, out);
    default:
      return stereo_s16<kflac_independent>(job, out);
  }
}

void kflac__stereo_f32_sse2(int assignment, const kflac_stereo_job& job, float* out) {
  switch (assignment) {
    case kflac_left_side:
      return stereo_f32<kflac_left_side>(job, out);
    case kflac_side_right:
      return stereo_f32<kflac_side_right>(job, out);
    case kflac_mid_side:
      return stereo_f32<kflac_mid_side>(job, out);
    default:
      return stereo_f32<kflac_independent>(job, out);
  }
}
#endif
