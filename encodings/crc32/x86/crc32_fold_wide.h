// CRC-32 folding over 256- or 512-bit vectors (VPCLMULQDQ), written once over
// the vector width. A VPCLMULQDQ instruction does one 64x64-bit carry-less
// product in every 128-bit lane, so a vector of W bytes is W/16 independent
// 128-bit lanes of the method in crc32_pclmul.cpp, each folded by the same
// constants broadcast to all lanes.
//
// Layout of the work, for a span of n bytes:
//   - four vector accumulators (4 * W bytes) are folded forward by 4 * W bytes
//     per step: eight products in flight hide the multiplier's latency;
//   - they are merged into one, which then takes the remaining whole vectors;
//   - the lanes of that vector are folded onto its last lane (lane i of L is
//     (L - 1 - i) * 128 bits ahead of the end), giving one 128-bit remainder;
//   - 16-byte steps take the remaining whole 16-byte blocks;
//   - a last partial block of r = 1..15 bytes is not run through a byte loop:
//     the remainder's first r bytes are folded over the final 16 bytes, which
//     are the remainder's other 16 - r bytes followed by the r new ones (one
//     unaligned load ending at the end of the span, two byte shuffles);
//   - the 128-bit remainder is reduced to the register as in crc32_pclmul.cpp.
// Spans shorter than four vectors go straight to the 128-bit steps.
//
// Each instantiation lives in a file compiled for its instruction set (see
// CMakeLists.txt): the template's vector operations must be inlined into code
// built for that set.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "../crc32_internal.h"
#include "crc_fold128.h"

namespace crc_internal {
namespace {

// pshufb indices for shifting a 16-byte value by r bytes: 16 entries that zero
// a byte (high bit set), the identity, and 16 more zeroing entries. Loading at
// offset r gives "shift up by 16 - r bytes"; at offset 16 + r, "shift down by r".
alignas(16) constexpr uint8_t kShiftTable[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// Appends the last r (1..15) bytes of the span, which end at `end`, to the
// remainder x. The span holds at least 16 bytes before `end`, so the load of
// the 16 bytes ending there stays inside it.
inline __m128i fold_partial_128(__m128i x, const uint8_t* end, uint64_t r, __m128i k128) {
  const __m128i up = load_128(kShiftTable + r);         // bytes 0..r-1 of x to the top
  const __m128i down = load_128(kShiftTable + 16 + r);  // bytes r..15 of x to the bottom
  const __m128i head = _mm_shuffle_epi8(x, up);
  // The bottom 16 - r bytes from x, the top r (where `down` zeroes) from the data.
  const __m128i tail = _mm_blendv_epi8(_mm_shuffle_epi8(x, down), load_128(end - 16), down);
  return _mm_xor_si128(fold_128(head, k128), tail);
}

// The 128-bit steps: x is the remainder so far, `length` bytes follow.
inline uint32_t finish_128(__m128i x, const uint8_t* data, uint64_t length) {
  const __m128i k128 = fold_pair_128(crc32_fold_pair(128));
  for (; length >= 16; data += 16, length -= 16) x = _mm_xor_si128(fold_128(x, k128), load_128(data));
  if (length > 0) x = fold_partial_128(x, data + length, length, k128);
  return reduce_128(x);
}

// A span of 16 bytes or more, 16 bytes at a time.
inline uint32_t crc32_fold_128_only(uint32_t reg, const uint8_t* data, uint64_t length) {
  const __m128i x = _mm_xor_si128(load_128(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
  return finish_128(x, data + 16, length - 16);
}

// V provides, for its vector type V::T of V::kBytes bytes: load, xor2, xor3,
// clmul_lo/clmul_hi (the 0x00 and 0x11 products in every lane), broadcast of a
// 128-bit constant, a vector holding a 32-bit value in its lowest bits, and
// lane extraction.
template <class V>
[[gnu::always_inline]] inline typename V::T fold_wide_xor(typename V::T x, typename V::T k, typename V::T next) {
  return V::xor3(V::clmul_lo(x, k), V::clmul_hi(x, k), next);
}

// Folds every lane of x onto the last one: lane i moves forward by
// (kLanes - 1 - i) * 128 bits. The products are independent of each other.
template <class V>
[[gnu::always_inline]] inline __m128i merge_lanes(typename V::T x) {
  constexpr uint32_t kLanes = V::kBytes / 16;
  __m128i sum = V::template lane<kLanes - 1>(x);
  sum = _mm_xor_si128(sum, fold_128(V::template lane<kLanes - 2>(x), fold_pair_128(crc32_fold_pair(128))));
  if constexpr (kLanes == 4) {
    sum = _mm_xor_si128(sum, fold_128(V::template lane<kLanes - 3>(x), fold_pair_128(crc32_fold_pair(256))));
    sum = _mm_xor_si128(sum, fold_128(V::template lane<kLanes - 4>(x), fold_pair_128(crc32_fold_pair(384))));
  }
  return sum;
}

template <class V>
[[gnu::always_inline]] inline uint32_t crc32_fold_wide(uint32_t reg, const uint8_t* data, uint64_t length) {
  using T = typename V::T;
  constexpr uint64_t W = V::kBytes;
  static_assert(W == 32 || W == 64);
  if (length < 16) return crc32_slice_by_8(reg, data, length);
  if (length < 4 * W) return crc32_fold_128_only(reg, data, length);

  const T k4w = V::broadcast(fold_pair_128(crc32_fold_pair(4 * V::kBytes * 8)));
  const T kw = V::broadcast(fold_pair_128(crc32_fold_pair(V::kBytes * 8)));

  T x0 = V::xor2(V::load(data), V::from_low32(reg));
  T x1 = V::load(data + W);
  T x2 = V::load(data + 2 * W);
  T x3 = V::load(data + 3 * W);
  data += 4 * W;
  length -= 4 * W;
  for (; length >= 4 * W; data += 4 * W, length -= 4 * W) {
    x0 = fold_wide_xor<V>(x0, k4w, V::load(data));
    x1 = fold_wide_xor<V>(x1, k4w, V::load(data + W));
    x2 = fold_wide_xor<V>(x2, k4w, V::load(data + 2 * W));
    x3 = fold_wide_xor<V>(x3, k4w, V::load(data + 3 * W));
  }
  T x = fold_wide_xor<V>(x0, kw, x1);
  x = fold_wide_xor<V>(x, kw, x2);
  x = fold_wide_xor<V>(x, kw, x3);
  for (; length >= W; data += W, length -= W) x = fold_wide_xor<V>(x, kw, V::load(data));
  return finish_128(merge_lanes<V>(x), data, length);
}

}  // namespace
}  // namespace crc_internal
