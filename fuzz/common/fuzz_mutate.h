// Small pieces the structure-aware mutators share: libFuzzer's own byte
// mutator, a seeded generator, and big-endian field access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

// libFuzzer's byte mutator (the replay driver supplies a simple stand-in).
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

namespace fuzzmut {

using Bytes = std::vector<std::uint8_t>;

// KCHD_FUZZ_PLAIN=1 turns the structure-aware mutators off (every mutation is
// libFuzzer's own), to measure what they add.
inline bool plain_only() {
  static const bool plain = [] {
    const char* v = std::getenv("KCHD_FUZZ_PLAIN");
    return v && v[0] == '1';
  }();
  return plain;
}

// xorshift64*: the mutators must be deterministic for a given seed, so that
// libFuzzer can replay a mutation sequence.
struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
  std::uint64_t next() {
    s ^= s >> 12, s ^= s << 25, s ^= s >> 27;
    return s * 0x2545F4914F6CDD1Dull;
  }
  // Uniform-ish in [0, n); 0 when n is 0.
  std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
  bool one_in(std::uint64_t n) { return below(n) == 0; }
  template <typename T, std::size_t N>
  const T& pick(const T (&choices)[N]) { return choices[below(N)]; }
};

// xorshift64 for the harnesses' own choices (span sizes and the like), seeded
// from an input byte; the kept corpora were made with this exact sequence.
struct SpanRng {
  std::uint64_t s;
  explicit SpanRng(std::uint8_t seed) : s(0x9E3779B97F4A7C15ull ^ seed) {}
  std::uint32_t next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return static_cast<std::uint32_t>(s >> 32);
  }
};

// An "interesting" replacement for a numeric field: small values, powers of
// two and their neighbours, the old value nudged, or anything.
inline std::uint64_t interesting(Rng& rng, std::uint64_t old, int bits) {
  const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
  std::uint64_t v;
  switch (rng.below(6)) {
    case 0: v = rng.below(17); break;
    case 1: v = std::uint64_t{1} << rng.below(static_cast<std::uint64_t>(bits)); break;
    case 2: v = (std::uint64_t{1} << rng.below(static_cast<std::uint64_t>(bits))) - 1 + rng.below(3); break;
    case 3: v = old + 1 + rng.below(8); break;
    case 4: v = old - 1 - rng.below(8); break;
    default: v = rng.next(); break;
  }
  return v & mask;
}

inline std::uint64_t get_be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

inline void set_be(std::uint8_t* p, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

inline void append_be(Bytes& b, std::uint64_t v, int n) {
  b.resize(b.size() + static_cast<std::size_t>(n));
  set_be(b.data() + b.size() - n, v, n);
}

// libFuzzer's byte mutator over a whole vector, with room to grow by `extra`.
inline void mutate_bytes(Bytes& b, std::size_t extra) {
  const std::size_t size = b.size();
  b.resize(size + extra + 1);
  b.resize(LLVMFuzzerMutate(b.data(), size, size + extra));
}

}  // namespace fuzzmut
