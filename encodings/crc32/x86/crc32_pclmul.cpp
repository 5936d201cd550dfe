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
// product of two reflected values comes out one bit low; the constants below
// are the reflected remainders shifted left by one to compensate:
//   k1 = x^(4*128+32) mod P, k2 = x^(4*128-32) mod P   (fold by 512 bits)
//   k3 = x^(128+32) mod P,   k4 = x^(128-32) mod P     (fold by 128 bits)
//   k5 = x^64 mod P                                    (64 to 32 bits)
//   mu = floor(x^64 / P), P' = P                       (Barrett reduction)
#include <immintrin.h>

#include "../crc32_internal.h"

namespace crc_internal {
namespace {

constexpr long long kK1 = 0x154442BD4;
constexpr long long kK2 = 0x1C6E41596;
constexpr long long kK3 = 0x1751997D0;
constexpr long long kK4 = 0x0CCAA009E;
constexpr long long kK5 = 0x163CD6124;
constexpr long long kMu = 0x1F7011641;
constexpr long long kPoly = 0x1DB710641;

// fold(x, k) = clmul(low half of x, low constant) ^ clmul(high half of x, high constant).
[[gnu::target("pclmul,sse2"), gnu::always_inline]] inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

[[gnu::target("sse2"), gnu::always_inline]] inline __m128i load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

[[gnu::target("pclmul,sse2")]] uint32_t crc32_pclmul(uint32_t reg, const uint8_t* data, uint64_t length) {
  if (length < kPclmulMinLength) return crc32_slice_by_8(reg, data, length);

  const __m128i k1k2 = _mm_set_epi64x(kK2, kK1);
  const __m128i k3k4 = _mm_set_epi64x(kK4, kK3);
  const __m128i k5 = _mm_set_epi64x(0, kK5);
  const __m128i barrett = _mm_set_epi64x(kPoly, kMu);
  const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);

  // The register stands for the message so far: XORing it into the first four
  // bytes continues that division with the new bytes.
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i x1 = load(data + 16);
  __m128i x2 = load(data + 32);
  __m128i x3 = load(data + 48);
  data += 64;
  length -= 64;

  for (; length >= 64; data += 64, length -= 64) {
    x0 = _mm_xor_si128(fold(x0, k1k2), load(data));
    x1 = _mm_xor_si128(fold(x1, k1k2), load(data + 16));
    x2 = _mm_xor_si128(fold(x2, k1k2), load(data + 32));
    x3 = _mm_xor_si128(fold(x3, k1k2), load(data + 48));
  }

  __m128i x = _mm_xor_si128(fold(x0, k3k4), x1);
  x = _mm_xor_si128(fold(x, k3k4), x2);
  x = _mm_xor_si128(fold(x, k3k4), x3);
  for (; length >= 16; data += 16, length -= 16) x = _mm_xor_si128(fold(x, k3k4), load(data));

  // 128 to 64 bits: the low half moves 64 bits ahead onto the high half.
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k3k4, 0x10));
  // 64 to 32 bits.
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  // Barrett: the quotient estimate t = floor(x / P) times P, subtracted from x,
  // leaves the 32-bit remainder in bits 32-63.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x00);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x10);
  reg = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(x, t), 4)));

  return length > 0 ? crc32_slice_by_8(reg, data, length) : reg;
}

}  // namespace crc_internal
