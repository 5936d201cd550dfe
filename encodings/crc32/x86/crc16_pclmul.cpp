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
// mod P, so c is XORed into the top 16 bits of the first block. The 128-bit
// remainder is finished by two short table runs (crc16_finish_128 in
// crc_fold128.h).
#include "../crc32_internal.h"
#include "crc_fold128.h"

namespace crc_internal {

[[gnu::target("pclmul,ssse3")]] uint16_t crc16_ccitt_pclmul(uint16_t reg, const uint8_t* data, uint64_t length) {
  if (length < kPclmulMinLength) return crc16_ccitt_slice_by_8(reg, data, length);

  const __m128i k512 = fold_pair_128(crc16_fold_pair(512));
  const __m128i k128 = fold_pair_128(crc16_fold_pair(128));

  // Four lanes 512 bits apart, folded 64 bytes at a time, keep four
  // independent pairs of products in flight.
  __m128i x0 = _mm_xor_si128(load_reversed(data), crc16_register_block(reg));
  __m128i x1 = load_reversed(data + 16);
  __m128i x2 = load_reversed(data + 32);
  __m128i x3 = load_reversed(data + 48);
  data += 64;
  length -= 64;
  for (; length >= 64; data += 64, length -= 64) {
    x0 = _mm_xor_si128(fold_128(x0, k512), load_reversed(data));
    x1 = _mm_xor_si128(fold_128(x1, k512), load_reversed(data + 16));
    x2 = _mm_xor_si128(fold_128(x2, k512), load_reversed(data + 32));
    x3 = _mm_xor_si128(fold_128(x3, k512), load_reversed(data + 48));
  }
  __m128i x = _mm_xor_si128(fold_128(x0, k128), x1);
  x = _mm_xor_si128(fold_128(x, k128), x2);
  x = _mm_xor_si128(fold_128(x, k128), x3);
  return crc16_finish_128(x, data, length);
}

}  // namespace crc_internal
