// SHA-1 with the x86 SHA extensions. The state lives in two registers: ABCD
// (A in the top lane) and E (in the top lane of its own register). Each
// SHA1RNDS4 runs four rounds with the round function its immediate names (0 to
// 3 for rounds 0-19, 20-39, 40-59, 60-79); the E it needs is the A of four
// rounds before, rotated by 30, which SHA1NEXTE forms while adding the next
// four schedule words. The schedule W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^
// W[t-16]) is built four words at a time: SHA1MSG1 gives W[t-16] ^ W[t-14],
// a plain XOR adds W[t-8], and SHA1MSG2 adds W[t-3] and rotates, resolving the
// dependency of the last lane on the first.
#include <immintrin.h>

#include <utility>

#include "../sha1_internal.h"

namespace sha1_internal {
namespace {

struct State {
  __m128i abcd, e, previous;  // previous: ABCD before the last four rounds
  __m128i m[4];               // schedule words of the last four groups
};

// Group G: rounds 4G to 4G+3.
template <int G>
[[gnu::target("sha,sse4.1"), gnu::always_inline]] inline void group(State& s) {
  if constexpr (G >= 4) {
    __m128i& w = s.m[G % 4];
    w = _mm_sha1msg2_epu32(_mm_xor_si128(_mm_sha1msg1_epu32(w, s.m[(G + 1) % 4]), s.m[(G + 2) % 4]),
                           s.m[(G + 3) % 4]);
  }
  __m128i e;
  if constexpr (G == 0) {
    e = _mm_add_epi32(s.e, s.m[0]);
  } else {
    e = _mm_sha1nexte_epu32(s.previous, s.m[G % 4]);
  }
  s.previous = s.abcd;
  s.abcd = _mm_sha1rnds4_epu32(s.abcd, e, G / 5);
}

template <int... G>
[[gnu::target("sha,sse4.1"), gnu::always_inline]] inline void rounds(State& s, std::integer_sequence<int, G...>) {
  (group<G>(s), ...);
}

}  // namespace

[[gnu::target("sha,sse4.1")]] void sha1_blocks_shani(uint32_t h[5], const uint8_t* data, uint64_t blocks) {
  // Words are big-endian in the message and lane 3 holds the first of four.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  State s;
  s.abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
  s.e = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += 64) {
    const __m128i abcd_in = s.abcd, e_in = s.e;
    for (int i = 0; i < 4; ++i)
      s.m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), reverse);
    rounds(s, std::make_integer_sequence<int, 20>{});
    // The final E is the A of four rounds before the end, rotated: SHA1NEXTE
    // forms it and adds the E the block started with.
    s.e = _mm_sha1nexte_epu32(s.previous, e_in);
    s.abcd = _mm_add_epi32(s.abcd, abcd_in);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(s.abcd, 0x1B));
  h[4] = static_cast<uint32_t>(_mm_extract_epi32(s.e, 3));
}

}  // namespace sha1_internal
