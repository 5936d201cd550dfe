// CRC folding over 256- or 512-bit vectors (VPCLMULQDQ), written once over
// the vector width and over the CRC: the reflected CRC-32 and the MSB-first
// CRC-16/CCITT. A VPCLMULQDQ instruction does one 64x64-bit carry-less
// product in every 128-bit lane, so a vector of W bytes is W/16 independent
// 128-bit lanes of the method in crc32_pclmul.cpp (or crc16_pclmul.cpp, whose
// blocks are byte-reversed lane by lane with VPSHUFB), each folded by the same
// constants broadcast to all lanes.
//
// Layout of the work, for a span of n bytes:
//   - four vector accumulators (4 * W bytes) are folded forward by 4 * W bytes
//     per step: eight products in flight hide the multiplier's latency;
//   - they are merged into one, which then takes the remaining whole vectors;
//   - the lanes of that vector are folded onto its last lane (lane i of L is
//     (L - 1 - i) * 128 bits ahead of the end), giving one 128-bit remainder;
//   - the CRC's own 128-bit end takes the rest: for the CRC-32, 16-byte steps,
//     the last 1-15 bytes folded in (below) and the reduction of
//     crc32_pclmul.cpp; for the CRC-16, 16-byte steps and two short table runs.
// Spans shorter than four vectors go straight to the 128-bit steps.
//
// The last partial block of the CRC-32, r = 1..15 bytes, is not run through a
// byte loop: the remainder's first r bytes are folded over the final 16
// bytes, which are the remainder's other 16 - r bytes followed by the r new
// ones (one unaligned load ending at the end of the span, two byte shuffles).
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

// The CRC-32's 128-bit end: x is the remainder so far, `length` bytes follow.
inline uint32_t finish_128(__m128i x, const uint8_t* data, uint64_t length) {
  const __m128i k128 = fold_pair_128(crc32_fold_pair(128));
  for (; length >= 16; data += 16, length -= 16) x = _mm_xor_si128(fold_128(x, k128), load_128(data));
  if (length > 0) x = fold_partial_128(x, data + length, length, k128);
  return reduce_128(x);
}

// What the wide template needs of each CRC: its fold constants, its 128-bit
// blocks (as loaded, or byte-reversed), the first block with the incoming
// register in place, the table method for short spans, and its 128-bit end.
struct Crc32Reflected {
  using Reg = uint32_t;
  static consteval FoldPair pair(uint32_t bits) { return crc32_fold_pair(bits); }
  static Reg tables(Reg reg, const uint8_t* data, uint64_t length) { return crc32_slice_by_8(reg, data, length); }
  // The register stands for the message so far: XORed into the first four
  // bytes, it continues that division with the new ones.
  static __m128i register_block(Reg reg) { return _mm_cvtsi32_si128(static_cast<int>(reg)); }
  static __m128i load_block(const uint8_t* p) { return load_128(p); }
  template <class V>
  static typename V::T load_wide(const uint8_t* p) {
    return V::load(p);
  }
  static Reg finish(__m128i x, const uint8_t* data, uint64_t length) { return finish_128(x, data, length); }
};

struct Crc16MsbFirst {
  using Reg = uint16_t;
  static consteval FoldPair pair(uint32_t bits) { return crc16_fold_pair(bits); }
  static Reg tables(Reg reg, const uint8_t* data, uint64_t length) { return crc16_ccitt_slice_by_8(reg, data, length); }
  static __m128i register_block(Reg reg) { return crc16_register_block(reg); }
  static __m128i load_block(const uint8_t* p) { return load_reversed(p); }
  // VPSHUFB reverses each 128-bit lane on its own, as the lanes are folded.
  template <class V>
  static typename V::T load_wide(const uint8_t* p) {
    return V::shuffle_bytes(V::load(p), V::broadcast(byte_reverse_mask()));
  }
  static Reg finish(__m128i x, const uint8_t* data, uint64_t length) { return crc16_finish_128(x, data, length); }
};

// V provides, for its vector type V::T of V::kBytes bytes: load, xor2, xor3,
// clmul_lo/clmul_hi (the 0x00 and 0x11 products in every lane), a byte
// shuffle within each lane, broadcast of a 128-bit constant, a 128-bit value
// zero-extended to a vector, and lane extraction.
template <class V>
[[gnu::always_inline]] inline typename V::T fold_wide_xor(typename V::T x, typename V::T k, typename V::T next) {
  return V::xor3(V::clmul_lo(x, k), V::clmul_hi(x, k), next);
}

// Folds every lane of x onto the last one: lane i moves forward by
// (kLanes - 1 - i) * 128 bits. The products are independent of each other.
template <class V, class Crc>
[[gnu::always_inline]] inline __m128i merge_lanes(typename V::T x) {
  constexpr uint32_t kLanes = V::kBytes / 16;
  __m128i sum = V::template lane<kLanes - 1>(x);
  sum = _mm_xor_si128(sum, fold_128(V::template lane<kLanes - 2>(x), fold_pair_128(Crc::pair(128))));
  if constexpr (kLanes == 4) {
    sum = _mm_xor_si128(sum, fold_128(V::template lane<kLanes - 3>(x), fold_pair_128(Crc::pair(256))));
    sum = _mm_xor_si128(sum, fold_128(V::template lane<kLanes - 4>(x), fold_pair_128(Crc::pair(384))));
  }
  return sum;
}

template <class V, class Crc>
[[gnu::always_inline]] inline typename Crc::Reg crc_fold_wide(typename Crc::Reg reg, const uint8_t* data,
                                                              uint64_t length) {
  using T = typename V::T;
  constexpr uint64_t W = V::kBytes;
  static_assert(W == 32 || W == 64);
  if (length < 16) return Crc::tables(reg, data, length);
  if (length < 4 * W) {
    return Crc::finish(_mm_xor_si128(Crc::load_block(data), Crc::register_block(reg)), data + 16, length - 16);
  }

  const T k4w = V::broadcast(fold_pair_128(Crc::pair(4 * V::kBytes * 8)));
  const T kw = V::broadcast(fold_pair_128(Crc::pair(V::kBytes * 8)));

  T x0 = V::xor2(Crc::template load_wide<V>(data), V::from_128(Crc::register_block(reg)));
  T x1 = Crc::template load_wide<V>(data + W);
  T x2 = Crc::template load_wide<V>(data + 2 * W);
  T x3 = Crc::template load_wide<V>(data + 3 * W);
  data += 4 * W;
  length -= 4 * W;
  for (; length >= 4 * W; data += 4 * W, length -= 4 * W) {
    x0 = fold_wide_xor<V>(x0, k4w, Crc::template load_wide<V>(data));
    x1 = fold_wide_xor<V>(x1, k4w, Crc::template load_wide<V>(data + W));
    x2 = fold_wide_xor<V>(x2, k4w, Crc::template load_wide<V>(data + 2 * W));
    x3 = fold_wide_xor<V>(x3, k4w, Crc::template load_wide<V>(data + 3 * W));
  }
  T x = fold_wide_xor<V>(x0, kw, x1);
  x = fold_wide_xor<V>(x, kw, x2);
  x = fold_wide_xor<V>(x, kw, x3);
  for (; length >= W; data += W, length -= W) x = fold_wide_xor<V>(x, kw, Crc::template load_wide<V>(data));
  return Crc::finish(merge_lanes<V, Crc>(x), data, length);
}

}  // namespace
}  // namespace crc_internal
