// CRC-32 by carry-less multiplication (PCLMULQDQ), after the folding method of
// Gopal et al., "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ
// Instruction" (Intel, 2009), for the bit-reflected polynomial 0xEDB88320.
//
// The message is a polynomial over GF(2); its CRC is M(x) * x^32 mod P(x). A
// 128-bit block H * x^64 + L sitting d bits ahead of the rest of the message
// can be replaced by H * (x^(d+64) mod P) + L * (x^d mod P), a 96-bit value
// that is congruent modulo P: "folding" moves the block forward by d bits at
// the cost of two 64x33-bit carry-less products, which the CPU computes in a
// few cycles, independently of the table lookups of the byte-wise methods.
// Four accumulators folded 512 bits at a time keep four multiplications in
// flight; at the end they are merged, the 128-bit remainder is reduced to 64
// and then 32 bits, and a Barrett reduction yields the CRC register.
//
// In the reflected domain bit 0 holds the highest power, and a carry-less
// product of two reflected values comes out one bit low; the constants (see
// crc_fold_constants.h) are the reflected remainders shifted left by one:
//   k1 = x^(4*128+32) mod P, k2 = x^(4*128-32) mod P   (fold by 512 bits)
//   k3 = x^(128+32) mod P,   k4 = x^(128-32) mod P     (fold by 128 bits)
//   k5 = x^64 mod P                                    (64 to 32 bits)
//   mu = floor(x^64 / P), P' = P                       (Barrett reduction)
// This path needs nothing beyond PCLMULQDQ and SSE2.
#include "../crc32_internal.h"
#include "crc_fold128.h"

namespace crc_internal {

[[gnu::target("pclmul,sse2")]] uint32_t crc32_pclmul(uint32_t reg, const uint8_t* data, uint64_t length) {
  if (length < kPclmulMinLength) return crc32_slice_by_8(reg, data, length);

  const __m128i k1k2 = fold_pair_128(crc32_fold_pair(512));
  const __m128i k3k4 = fold_pair_128(crc32_fold_pair(128));

  // The register stands for the message so far: XORing it into the first four
  // bytes continues that division with the new bytes.
  __m128i x0 = _mm_xor_si128(load_128(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load_128(data + 16);
  __m128i x2 = load_128(data + 32);
  __m128i x3 = load_128(data + 48);
  data += 64;
  length -= 64;

  for (; length >= 64; data += 64, length -= 64) {
    x0 = _mm_xor_si128(fold_128(x0, k1k2), load_128(data));
    x1 = _mm_xor_si128(fold_128(x1, k1k2), load_128(data + 16));
    x2 = _mm_xor_si128(fold_128(x2, k1k2), load_128(data + 32));
    x3 = _mm_xor_si128(fold_128(x3, k1k2), load_128(data + 48));
  }

  __m128i x = _mm_xor_si128(fold_128(x0, k3k4), x1);
  x = _mm_xor_si128(fold_128(x, k3k4), x2);
  x = _mm_xor_si128(fold_128(x, k3k4), x3);
  for (; length >= 16; data += 16, length -= 16) x = _mm_xor_si128(fold_128(x, k3k4), load_128(data));

  reg = reduce_128(x);
  return length > 0 ? crc32_slice_by_8(reg, data, length) : reg;
}

}  // namespace crc_internal
