// Output stage shared by the scalar and SSE2 converters: how a decoded stereo
// pair becomes two left-aligned 32-bit values, and how those become 16-bit or
// float samples.
//
// Every output value comes from A = v * 2^(32 - B) in wrapping 32-bit
// arithmetic (v the sample with its wasted bits, B the bits per sample). For
// B <= 31 only the low B + 1 bits of a sum or difference reach A, so 32-bit
// wrapping arithmetic gives the same A as exact arithmetic.
#pragma once

#include <cstdint>

inline std::int16_t kflac__to_s16(std::uint32_t a) { return static_cast<std::int16_t>(static_cast<std::int32_t>(a) >> 16); }
inline float kflac__to_f32(std::uint32_t a) { return static_cast<float>(static_cast<std::int32_t>(a)) * 0x1p-31f; }

// Channel assignments of a two-channel frame (RFC 9639, section 9.1.3).
enum : int { kflac_independent = 1, kflac_left_side = 8, kflac_side_right = 9, kflac_mid_side = 10 };

// One PCM frame of a stereo pair: s0, s1 without wasted bits, w0, w1 their
// wasted bits, align = 32 - B.
template <int Assign>
[[gnu::always_inline]] inline void kflac__stereo_pair(std::int32_t s0, std::int32_t s1, std::uint32_t w0,
                                                      std::uint32_t w1, std::uint32_t align, std::uint32_t& a0,
                                                      std::uint32_t& a1) {
  const std::uint32_t v0 = static_cast<std::uint32_t>(s0) << w0;
  const std::uint32_t v1 = static_cast<std::uint32_t>(s1) << w1;
  if constexpr (Assign == kflac_independent) {
    a0 = v0 << align;
    a1 = v1 << align;
  } else if constexpr (Assign == kflac_left_side) {
    a0 = v0 << align;
    a1 = (v0 - v1) << align;
  } else if constexpr (Assign == kflac_side_right) {
    a0 = (v0 + v1) << align;
    a1 = v1 << align;
  } else {
    // mid was coded without its lowest bit, which equals the side's.
    const std::uint32_t mid = (v0 << 1) | (v1 & 1);
    a0 = static_cast<std::uint32_t>(static_cast<std::int32_t>(mid + v1) >> 1) << align;
    a1 = static_cast<std::uint32_t>(static_cast<std::int32_t>(mid - v1) >> 1) << align;
  }
}

struct kflac_stereo_job {
  const std::int32_t* s0;
  const std::int32_t* s1;
  std::uint32_t w0, w1, align;
  std::uint32_t n;
};

// SSE2 converters for B <= 24 (x86/flac_output_sse2.cpp); four PCM frames per step.
void kflac__stereo_s16_sse2(int assignment, const kflac_stereo_job& job, std::int16_t* out);
void kflac__stereo_f32_sse2(int assignment, const kflac_stereo_job& job, float* out);
