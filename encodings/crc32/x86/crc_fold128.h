// 128-bit building blocks of the folding paths: the fold step shared by the
// CRC-32 and CRC-16 paths, and the ends of each CRC (the reduction of a
// reflected CRC-32 remainder, the 16-byte steps and table finish of the
// MSB-first CRC-16), shared by the PCLMULQDQ paths and the wider VPCLMULQDQ
// paths (which end in 128 bits).
// Internal linkage only: each including file gets its own copy, compiled for
// that file's instruction set.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "../crc32_internal.h"
#include "../crc_fold_constants.h"

namespace crc_internal {
namespace {

[[gnu::target("sse2"), gnu::always_inline]] inline __m128i fold_pair_128(FoldPair k) {
  return _mm_set_epi64x(static_cast<long long>(k.hi), static_cast<long long>(k.lo));
}

// fold(x, k) = clmul(low half of x, low constant) ^ clmul(high half of x, high constant).
[[gnu::target("pclmul,sse2"), gnu::always_inline]] inline __m128i fold_128(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

[[gnu::target("sse2"), gnu::always_inline]] inline __m128i load_128(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The CRC register of a 128-bit remainder x that ends the message:
// 128 to 64 bits (the low half moves 64 bits ahead onto the high half), 64 to
// 32 bits, then Barrett: the quotient estimate t = floor(x / P) times P,
// subtracted from x, leaves the 32-bit remainder in bits 32-63.
[[gnu::target("pclmul,sse2"), gnu::always_inline]] inline uint32_t reduce_128(__m128i x) {
  // Barrett reduction: mu = floor(x^64 / P) and P itself, both reflected (33 bits).
  constexpr long long kBarrettMu = 0x1F7011641;
  constexpr long long kBarrettPoly = 0x1DB710641;
  const __m128i k4 = _mm_set_epi64x(static_cast<long long>(crc32_fold_pair(128).hi), 0);
  const __m128i k5 = _mm_set_epi64x(0, static_cast<long long>(crc32_fold_constant(64)));
  const __m128i barrett = _mm_set_epi64x(kBarrettPoly, kBarrettMu);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k4, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x00);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x10);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x, t), 4)));
}

// The MSB-first CRC-16 works on byte-reversed blocks (see crc16_pclmul.cpp):
// memory byte 0 lands in bits 120-127, its first bit as bit 127.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i byte_reverse_mask() {
  return _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}

[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i load_reversed(const uint8_t* p) {
  return _mm_shuffle_epi8(load_128(p), byte_reverse_mask());
}

// The incoming CRC-16 register as a block to XOR into the first one: its 16
// bits go to the top, where the first message bits sit.
[[gnu::target("sse2"), gnu::always_inline]] inline __m128i crc16_register_block(uint16_t reg) {
  return _mm_slli_si128(_mm_cvtsi32_si128(reg), 14);
}

// The end of every CRC-16 folding path: x is the remainder so far, `length`
// bytes follow. Whole 16-byte blocks are folded in; the remainder R then
// stands for the message, and its CRC, R * x^16 mod P, is the table CRC of R's
// 16 bytes (in message order) from a zero register, which the tables carry on
// over the last 1-15 bytes. Those two short table runs are the whole
// reduction: no Barrett step.
[[gnu::target("pclmul,ssse3"), gnu::always_inline]] inline uint16_t crc16_finish_128(__m128i x, const uint8_t* data,
                                                                                     uint64_t length) {
  const __m128i k128 = fold_pair_128(crc16_fold_pair(128));
  for (; length >= 16; data += 16, length -= 16) x = _mm_xor_si128(fold_128(x, k128), load_reversed(data));
  alignas(16) uint8_t remainder[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(remainder), _mm_shuffle_epi8(x, byte_reverse_mask()));
  return crc16_ccitt_slice_by_8(crc16_ccitt_slice_by_8(0, remainder, 16), data, length);
}

}  // namespace
}  // namespace crc_internal
