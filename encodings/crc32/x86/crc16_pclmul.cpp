// CRC-16/CCITT (MSB first, polynomial 0x1021) by carry-less multiplication.
//
// The folding method of the reflected CRC-32 path (crc32_pclmul.cpp) works for
// an MSB-first CRC once each 16-byte block is byte-reversed (PSHUFB): memory
// byte 0 then sits in bits 120-127 with its most significant bit as bit 127,
// so the 128-bit integer is the block's polynomial with the first message bit
// as the highest power, and no bit reflection is involved. A lane H*x^64 + L
// is folded forward by d bits into H*(x^(d+64) mod P) + L*(x^d mod P): two
// products of a 64-bit half with a 16-bit constant (crc_fold_constants.h).
//
// The CRC of a message M with initial register c is (M + c*x^(8n-16)) * x^16
// mod P, so c is XORed into the top 16 bits of the first block. At the end the
// 128-bit remainder R stands for the whole message: its CRC is R * x^16 mod P,
// which is exactly the table-driven CRC of R's 16 bytes (in message order)
// from a zero register. The table method then carries on over the last 1-15
// bytes. Those two short table runs are the whole reduction: no Barrett step.
#include "../crc32_internal.h"
#include "crc_fold128.h"

namespace crc_internal {
namespace {

// Loads 16 bytes and reverses their order.
[[gnu::target("ssse3"), gnu::always_inline]] inline __m128i load_reversed(const uint8_t* p, __m128i reverse) {
  return _mm_shuffle_epi8(load_128(p), reverse);
}

}  // namespace

[[gnu::target("pclmul,ssse3")]] uint16_t crc16_ccitt_pclmul(uint16_t reg, const uint8_t* data, uint64_t length) {
  if (length < kPclmulMinLength) return crc16_ccitt_slice_by_8(reg, data, length);

  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i k512 = fold_pair_128(crc16_fold_pair(512));
  const __m128i k128 = fold_pair_128(crc16_fold_pair(128));

  // Four lanes 512 bits apart, folded 64 bytes at a time, keep four
  // independent pairs of products in flight.
  __m128i x0 = _mm_xor_si128(load_reversed(data, reverse), _mm_slli_si128(_mm_cvtsi32_si128(reg), 14));
  __m128i x1 = load_reversed(data + 16, reverse);
  __m128i x2 = load_reversed(data + 32, reverse);
  __m128i x3 = load_reversed(data + 48, reverse);
  data += 64;
  length -= 64;
  for (; length >= 64; data += 64, length -= 64) {
    x0 = _mm_xor_si128(fold_128(x0, k512), load_reversed(data, reverse));
    x1 = _mm_xor_si128(fold_128(x1, k512), load_reversed(data + 16, reverse));
    x2 = _mm_xor_si128(fold_128(x2, k512), load_reversed(data + 32, reverse));
    x3 = _mm_xor_si128(fold_128(x3, k512), load_reversed(data + 48, reverse));
  }
  __m128i x = _mm_xor_si128(fold_128(x0, k128), x1);
  x = _mm_xor_si128(fold_128(x, k128), x2);
  x = _mm_xor_si128(fold_128(x, k128), x3);
  for (; length >= 16; data += 16, length -= 16) x = _mm_xor_si128(fold_128(x, k128), load_reversed(data, reverse));

  alignas(16) uint8_t remainder[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(remainder), _mm_shuffle_epi8(x, reverse));
  reg = crc16_ccitt_slice_by_8(0, remainder, 16);
  return crc16_ccitt_slice_by_8(reg, data, length);
}

}  // namespace crc_internal
