// Adler-32 over 256- or 512-bit vectors, written once over the vector width W
// (32 or 64 bytes). For a block of bytes x0..x(W-1) entered with sums (a, b):
//   a' = a + sum(x),   b' = b + W*a + (W*x0 + (W-1)*x1 + ... + 1*x(W-1)).
// Over n blocks the W*a terms add up to W*n*a0 plus W times the running byte
// total at the start of each block, so the loop keeps three accumulators:
//   sums     the byte totals (PSADBW against zero: one 64-bit sum per 8 bytes);
//   totals   the sum of `sums` as it stood before each block;
//   weighted the weighted sums. PMADDUBSW multiplies each 32-byte half of a
//            block by 32..1 and adds neighbouring products into 16-bit pair
//            sums, at most 255 * (32 + 31) each, so two blocks' pair sums
//            still fit in 16 bits and one PMADDWD against ones widens both.
//            In a 64-byte block the first half's true weights are 64..33:
//            the missing 32 * (its bytes) is taken at the end of the chunk
//            from `sums`, whose first four 64-bit lanes hold those bytes.
// They are folded into a and b (64-bit) and reduced modulo 65521 once per
// chunk of kChunkBlocks blocks, far fewer reductions than the 5552-byte
// chunks of the scalar method: per 32-bit lane, after n blocks `totals` is at
// most 2040 * n^2 / 2 and `weighted` at most n * 2 * 255 * 63, both below
// 2^31 for n = 1024.
//
// Each instantiation lives in a file compiled for its instruction set (see
// CMakeLists.txt): the template's vector operations must be inlined into code
// built for that set.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "../deflate_constants.h"

namespace flate {
namespace {

constexpr std::size_t kChunkBlocks = 1024;

// 64 bytes of ones then 64 of zeros: loaded from offset 64 - k, a mask that
// keeps the first k bytes of a block.
alignas(64) constexpr std::uint8_t kPrefixMask[128] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// V provides, for its vector type V::T of V::kBytes bytes: zero, load, and2,
// add16, add32, sad (byte sums per 8 bytes), pair_sums (PMADDUBSW against
// 32..1 per half), widen (PMADDWD against ones), hsum (the sum of all 32-bit
// lanes, as a 64-bit value) and extra_weight (the weight the halves' shared
// 32..1 leaves out, from the byte sums).
template <class V>
[[gnu::always_inline]] inline std::uint32_t adler32_wide(std::uint32_t adler, const std::uint8_t* data,
                                                         std::size_t length) {
  using T = typename V::T;
  constexpr std::size_t W = V::kBytes;
  std::uint64_t a = adler & 0xFFFF;
  std::uint64_t b = adler >> 16;
  // Blocks that straddle two cache lines cost two loads each, which shows as
  // soon as the data comes from L2 or further: the first k bytes up to the next
  // W-byte boundary are taken as one short block. Loaded as a whole block with
  // the bytes from k on masked to zero, the weights W..1 give
  // sum((W - i) * x_i) = sum((k - i) * x_i) + (W - k) * sum(x_i) for i < k.
  if (length >= 4 * W) {
    const std::size_t k = (W - reinterpret_cast<std::uintptr_t>(data) % W) % W;
    if (k != 0) {
      const T v = V::and2(V::load(data), V::load(kPrefixMask + 64 - k));
      const T s = V::sad(v);
      const std::uint64_t sum = V::hsum(s);
      b += k * a + V::hsum(V::widen(V::pair_sums(v))) + V::extra_weight(s) - (W - k) * sum;
      a += sum;
      data += k;
      length -= k;
    }
  }
  while (length >= W) {
    std::size_t blocks = length / W < kChunkBlocks ? length / W : kChunkBlocks;
    length -= blocks * W;
    b += W * blocks * a;
    // Two blocks per step.
    T sums = V::zero(), totals = V::zero(), weighted = V::zero();
    for (; blocks >= 2; blocks -= 2, data += 2 * W) {
      const T v0 = V::load(data);
      const T v1 = V::load(data + W);
      totals = V::add32(totals, sums);
      sums = V::add32(sums, V::sad(v0));
      totals = V::add32(totals, sums);
      sums = V::add32(sums, V::sad(v1));
      // Two blocks' pair sums fit in 16 bits: one widening for both.
      weighted = V::add32(weighted, V::widen(V::add16(V::pair_sums(v0), V::pair_sums(v1))));
    }
    if (blocks > 0) {
      const T v0 = V::load(data);
      totals = V::add32(totals, sums);
      sums = V::add32(sums, V::sad(v0));
      weighted = V::add32(weighted, V::widen(V::pair_sums(v0)));
      data += W;
    }
    a += V::hsum(sums);
    b += W * V::hsum(totals) + V::hsum(weighted) + V::extra_weight(sums);
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
  // Fewer than W bytes: too few for a block, few enough for plain sums.
  for (; length > 0; --length) {
    a += *data++;
    b += a;
  }
  return static_cast<std::uint32_t>((b % kAdlerBase) << 16 | (a % kAdlerBase));
}

}  // namespace
}  // namespace flate
