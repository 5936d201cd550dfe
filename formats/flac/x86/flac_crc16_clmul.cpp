// The frame CRC-16 of FLAC (polynomial x^16 + x^15 + x^2 + 1, most significant
// bit first, RFC 9639 section 9.1.8) by carry-less multiplication, after the
// folding method of Gopal et al., "Fast CRC Computation for Generic Polynomials
// Using PCLMULQDQ Instruction" (Intel, 2009).
//
// The message is a polynomial over GF(2), first bit highest; its CRC is
// M(x) * x^16 mod P(x). A 128-bit block H * x^64 + L that stands d bits ahead
// of the message's end can be replaced by H * (x^(d+64) mod P) + L * (x^d mod P)
// d bits further on: a value below 2^80, congruent modulo P, that is XORed
// into the block there. Four accumulators fold 512 bits at a time, then merge;
// the last 128-bit block is congruent to the whole message, so its CRC, taken
// byte by byte from the table, is the message's. This CRC is not bit-reflected,
// so blocks are byte-reversed into 128-bit integers and products need no
// adjustment.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "../flac_crc16.h"

namespace {

// x^n mod P.
constexpr long long xpow_mod(unsigned n) {
  unsigned r = 1;
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x18005;
  }
  return r;
}

[[gnu::target("pclmul,ssse3"), gnu::always_inline]] inline __m128i load_be(const std::uint8_t* p) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// H * k_hi + L * k_lo for x = H * x^64 + L and k = (k_hi, k_lo).
[[gnu::target("pclmul,ssse3"), gnu::always_inline]] inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x11), _mm_clmulepi64_si128(x, k, 0x00));
}

}  // namespace

[[gnu::target("pclmul,ssse3")]] std::uint16_t kflac__crc16_clmul(std::uint16_t crc, const std::uint8_t* p,
                                                                 std::size_t n) {
  if (n < 64) return kflac__crc16_bytes(crc, p, n);
  const __m128i by512 = _mm_set_epi64x(xpow_mod(512 + 64), xpow_mod(512));
  const __m128i by128 = _mm_set_epi64x(xpow_mod(128 + 64), xpow_mod(128));
  // The register stands for the message so far: XORed into the first 16 bits,
  // the division goes on with the new bytes.
  __m128i x0 = _mm_xor_si128(load_be(p), _mm_set_epi64x(static_cast<long long>(crc) << 48, 0));
  __m128i x1 = load_be(p + 16);
  __m128i x2 = load_be(p + 32);
  __m128i x3 = load_be(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x0 = _mm_xor_si128(fold(x0, by512), load_be(p));
    x1 = _mm_xor_si128(fold(x1, by512), load_be(p + 16));
    x2 = _mm_xor_si128(fold(x2, by512), load_be(p + 32));
    x3 = _mm_xor_si128(fold(x3, by512), load_be(p + 48));
  }
  __m128i x = _mm_xor_si128(fold(x0, by128), x1);
  x = _mm_xor_si128(fold(x, by128), x2);
  x = _mm_xor_si128(fold(x, by128), x3);
  for (; n >= 16; p += 16, n -= 16) x = _mm_xor_si128(fold(x, by128), load_be(p));
  alignas(16) std::uint8_t last[16];
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_store_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(x, reverse));
  return kflac__crc16_bytes(kflac__crc16_bytes(0, last, 16), p, n);
}
#endif
