// Folding constants of the carry-less-multiply CRC paths, computed by the
// compiler from the polynomials instead of being copied in as magic numbers.
//
// Folding moves a block of the message forward by d bits: the block's value B
// stands for B * x^d further on, and modulo P that is B * (x^d mod P). Every
// constant the folding loops need is therefore some x^n mod P, which the
// functions below compute by plain shift-and-reduce, one bit per step.
#pragma once

#include <cstdint>

namespace crc_internal {

// x^n mod P for an MSB-first polynomial P of `width` bits, given without its
// leading x^width term (0x04C11DB7 for CRC-32, 0x1021 for CRC-16/CCITT).
constexpr uint64_t xpow_mod(uint32_t n, uint64_t poly, int width) {
  const uint64_t top = uint64_t{1} << width;
  uint64_t r = 1;
  for (uint32_t i = 0; i < n; ++i) {
    r <<= 1;
    if ((r & top) != 0) r ^= top | poly;
  }
  return r;
}

constexpr uint64_t reflect_bits(uint64_t v, int width) {
  uint64_t r = 0;
  for (int i = 0; i < width; ++i) r |= ((v >> i) & 1u) << (width - 1 - i);
  return r;
}

// Reflected CRC-32 (bit 0 is the highest power). A carry-less product of two
// reflected values comes out one bit low, so the reflected remainder is stored
// shifted left by one: a 33-bit constant.
consteval uint64_t crc32_fold_constant(uint32_t n) { return reflect_bits(xpow_mod(n, 0x04C11DB7u, 32), 32) << 1; }

// A pair for folding 128-bit lanes forward by `bits` bits: the low 64 bits of a
// lane (the earlier bytes, the higher powers) are multiplied by the low
// constant, the high 64 bits by the high constant. The +-32 accounts for the
// 32-bit register the reduction finally leaves.
struct FoldPair {
  uint64_t lo;
  uint64_t hi;
};
consteval FoldPair crc32_fold_pair(uint32_t bits) { return {crc32_fold_constant(bits + 32), crc32_fold_constant(bits - 32)}; }

// The published constants of the 128-bit method (fold by 512 and by 128 bits,
// 64-to-32 reduction) come out of the same formula.
static_assert(crc32_fold_pair(512).lo == 0x154442BD4 && crc32_fold_pair(512).hi == 0x1C6E41596);
static_assert(crc32_fold_pair(128).lo == 0x1751997D0 && crc32_fold_pair(128).hi == 0x0CCAA009E);
static_assert(crc32_fold_constant(64) == 0x163CD6124);

// CRC-16/CCITT is MSB first: vectors hold the message byte-reversed, so that
// bit 127 is the first (highest-degree) bit and no reflection is involved. A
// lane H * x^64 + L moved forward by d bits is H * (x^(d+64) mod P) + L * (x^d
// mod P); the products have at most 64 + 15 bits and fit in the lane.
consteval FoldPair crc16_fold_pair(uint32_t bits) { return {xpow_mod(bits, 0x1021, 16), xpow_mod(bits + 64, 0x1021, 16)}; }

static_assert(xpow_mod(16, 0x1021, 16) == 0x1021);

}  // namespace crc_internal
