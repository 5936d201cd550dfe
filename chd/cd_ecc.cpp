// CD-ROM sector sync and P/Q parity regeneration (ECMA-130 annex A).
//
// Both codes have the parity-check matrix rows (1 ... 1) and
// (alpha^(n+1) ... alpha 1) over a vector of n data bytes x_0 .. x_(n-1)
// followed by the two parity bytes p0, p1. With S0 = sum x_m and
// S1 = sum x_m alpha^(n+1-m), the checks read p0 + p1 = S0 and
// alpha p0 + p1 = S1, so
//   p0 = (S0 + S1) / (alpha + 1) = sum x_m (1 + alpha + ... + alpha^(n-m)),
//   p1 = S0 + p0.
// The division needs no table: with B_k = x_0 + ... + x_(k-1), the running
// value P_(k+1) = alpha P_k + B_(k+1) (P_0 = 0) equals
// sum_(m<=k) x_m (1 + ... + alpha^(k-m)), so one more step without input
// after the last byte, alpha P_n + B_n, is p0, and p1 = B_n + p0 = alpha P_n.
// Each byte thus costs one XOR into B and one multiplication by alpha plus
// an XOR for P, for sixteen or thirty-two vectors at once in SSE2 or AVX2
// registers; multiplication by alpha is a shift with a conditional XOR of
// the reduction 0x1D (what kchd_ecc_fwd tabulates), or a single GF(2) affine
// transform where the processor has GFNI. The variant is chosen once from
// the processor's features; all give the same bytes.
#include "cd_ecc.h"

#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

#include "features_cpu.h"
#define KCHD_ECC_X86 1
#endif

namespace {

constexpr std::uint32_t kSyncBytes = 12;
constexpr std::uint32_t kHeaderOffset = 12;
constexpr std::uint32_t kModeOffset = 15;
constexpr std::uint8_t kSync[kSyncBytes] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Offsets below are relative to the header (byte 12): the coded area of 2340
// bytes, 1170 words of two bytes (one per byte plane). Rows of 43 words.
constexpr std::uint32_t kRowBytes = 86;
constexpr std::uint32_t kPDataRows = 24;              // rows 0..23: header, data, EDC
constexpr std::uint32_t kP0 = 2064;                   // P parity: rows 24 and 25
constexpr std::uint32_t kP1 = kP0 + kRowBytes;        // 2150
constexpr std::uint32_t kQRows = 26;                  // data and P parity rows
constexpr std::uint32_t kQWords = 43;                 // one word per column
constexpr std::uint32_t kQRing = kQRows * kRowBytes;  // 2236: the Q diagonals wrap here
constexpr std::uint32_t kQ0 = kQRing;                 // Q parity: 52 bytes, then 52 more
constexpr std::uint32_t kQ1 = kQ0 + 2 * kQRows;       // 2288
constexpr std::uint32_t kAreaBytes = kQ1 + 2 * kQRows;

using V16 = std::uint8_t __attribute__((vector_size(16)));
using S16 = std::int8_t __attribute__((vector_size(16)));
using V32 = std::uint8_t __attribute__((vector_size(32)));
using S32 = std::int8_t __attribute__((vector_size(32)));
using W16 = std::uint16_t __attribute__((vector_size(16)));
using W32 = std::uint16_t __attribute__((vector_size(32)));

// Each kind of vector arithmetic below multiplies a vector by alpha^k in
// place. The 32-byte vectors only ever live inside the AVX2 variants, where
// every helper is inlined: the calling convention both compilers warn about
// never applies. Only references cross from target-less helpers into
// functions with a target of their own, which keeps clang's call checks
// satisfied.
#pragma GCC diagnostic ignored "-Wpsabi"

// Shift left, XOR 0x1D where the top bit fell out, k times. Four operations
// each time, so these variants step one byte at a time (kBlock 1). With an
// addend, it joins the shifted value first, leaving three operations on the
// longest path.
template <class Vector, class Signed>
struct Shift {
  using V = Vector;
  static constexpr std::uint32_t kBlock = 1;
  template <std::uint32_t kPower>
  [[gnu::always_inline]] static void mul(V& v) {
    for (std::uint32_t i = 0; i < kPower; ++i) {
      const V high = reinterpret_cast<V>(reinterpret_cast<Signed>(v) < 0);
      v = (v + v) ^ (high & 0x1D);
    }
  }
  template <std::uint32_t kPower>
  [[gnu::always_inline]] static void mul_add(V& v, const V& add) {
    mul<kPower - 1>(v);
    const V high = reinterpret_cast<V>(reinterpret_cast<Signed>(v) < 0);
    v = ((v + v) ^ add) ^ (high & 0x1D);
  }
};
using Shift16 = Shift<V16, S16>;
using Shift32 = Shift<V32, S32>;

#ifdef KCHD_ECC_X86
// Multiplication by alpha^k as an 8x8 bit matrix for GF2P8AFFINEQB, which
// sets bit i of each result byte to the parity of (x AND matrix byte 7 - i).
// One operation for any power: these variants take two bytes per step
// (kBlock 2), which halves the dependency chain through P.
constexpr long long alpha_power_matrix(std::uint32_t power) {
  std::uint64_t m = 0;
  for (unsigned in = 0; in < 8; ++in) {
    std::uint8_t column = static_cast<std::uint8_t>(1u << in);
    for (std::uint32_t i = 0; i < power; ++i) column = kchd_ecc_fwd[column];
    for (unsigned out = 0; out < 8; ++out)
      if ((column >> out) & 1) m |= std::uint64_t{1} << (8 * (7 - out) + in);
  }
  return static_cast<long long>(m);
}

struct Gfni16 {
  using V = V16;
  static constexpr std::uint32_t kBlock = 2;
  template <std::uint32_t kPower>
  [[gnu::target("gfni")]] static void mul(V& v) {
    if constexpr (kPower != 0)
      v = reinterpret_cast<V>(
          _mm_gf2p8affine_epi64_epi8(reinterpret_cast<__m128i>(v), _mm_set1_epi64x(alpha_power_matrix(kPower)), 0));
  }
  template <std::uint32_t kPower>
  [[gnu::always_inline]] static void mul_add(V& v, const V& add) {
    mul<kPower>(v);
    v ^= add;
  }
};

struct Gfni32 {
  using V = V32;
  static constexpr std::uint32_t kBlock = 2;
  template <std::uint32_t kPower>
  [[gnu::target("avx2,gfni")]] static void mul(V& v) {
    if constexpr (kPower != 0)
      v = reinterpret_cast<V>(_mm256_gf2p8affine_epi64_epi8(reinterpret_cast<__m256i>(v),
                                                            _mm256_set1_epi64x(alpha_power_matrix(kPower)), 0));
  }
  template <std::uint32_t kPower>
  [[gnu::always_inline]] static void mul_add(V& v, const V& add) {
    mul<kPower>(v);
    v ^= add;
  }
};
#endif

// 0x00 x 32, 0xFF x 32, 0x00 x 32: a window into it is a lane mask.
constexpr auto kRamp = [] {
  std::array<std::uint8_t, 96> r{};
  for (unsigned i = 32; i < 64; ++i) r[i] = 0xFF;
  return r;
}();
// 0x00 x 32, 0xFF x 2, 0x00 x 32: one word's mask.
constexpr auto kWordMask = [] {
  std::array<std::uint8_t, 66> r{};
  r[32] = r[33] = 0xFF;
  return r;
}();

template <class Ops>
struct Coder {
  using V = typename Ops::V;
  static constexpr std::uint32_t kBytes = sizeof(V);
  static constexpr std::int32_t kWords = kBytes / 2;

  [[gnu::always_inline]] static V load(const std::uint8_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  [[gnu::always_inline]] static void store(std::uint8_t* p, V v) { std::memcpy(p, &v, sizeof v); }
  // Bytes k .. kBytes-1 set; k in 0..32.
  [[gnu::always_inline]] static V bytes_from(std::int32_t k) { return load(kRamp.data() + 32 - k); }
  // Bytes 0 .. k-1 set; k in 0..32.
  [[gnu::always_inline]] static V bytes_below(std::int32_t k) { return load(kRamp.data() + 64 - k); }
  // Bytes 2j and 2j + 1 set; j in 0..kWords-1.
  [[gnu::always_inline]] static V word_at(std::int32_t j) { return load(kWordMask.data() + 32 - 2 * j); }

  template <std::uint32_t kPower>
  [[gnu::always_inline]] static V times(V v) {
    Ops::template mul<kPower>(v);
    return v;
  }

  // One byte of every vector: B += x, P = alpha P + B.
  [[gnu::always_inline]] static void step(V& p, V& b, V x) {
    b ^= x;
    Ops::template mul_add<1>(p, b);
  }

  // k bytes at once: with B_i = B + x_1 + .. + x_i,
  // P = alpha^k P + alpha^(k-1) B_1 + .. + alpha B_(k-1) + B_k; the chain
  // through P is one multiplication and one XOR long.
  template <std::uint32_t kSteps, std::uint32_t kDone = 0>
  [[gnu::always_inline]] static V b_terms(V& b, const V* x) {
    b ^= x[kDone];
    const V term = times<kSteps - 1 - kDone>(b);
    if constexpr (kDone + 1 == kSteps) {
      return term;
    } else {
      return term ^ b_terms<kSteps, kDone + 1>(b, x);
    }
  }
  [[gnu::always_inline]] static void block(V& p, V& b, const V (&x)[Ops::kBlock]) {
    const V terms = b_terms<Ops::kBlock>(b, x);
    Ops::template mul_add<Ops::kBlock>(p, terms);
  }

  // Steps t = from .. to - 1 of every vector, in blocks while they fill;
  // input(i, t, x) sets x to vector i's bytes of step t. (The vector goes
  // by reference: should a lambda stay a call, as in unoptimised builds, no
  // vector crosses between code with and without AVX by value.)
  template <std::uint32_t kVectors, class Input>
  [[gnu::always_inline]] static void run(V (&p)[kVectors], V (&b)[kVectors], std::int32_t from, std::int32_t to,
                                         Input input) {
    std::int32_t t = from;
    for (; t + std::int32_t{Ops::kBlock} <= to; t += Ops::kBlock) {
      for (std::uint32_t i = 0; i < kVectors; ++i) {
        V x[Ops::kBlock];
        for (std::uint32_t k = 0; k < Ops::kBlock; ++k) input(i, t + static_cast<std::int32_t>(k), x[k]);
        block(p[i], b[i], x);
      }
    }
    for (; t < to; ++t)
      for (std::uint32_t i = 0; i < kVectors; ++i) {
        V x;
        input(i, t, x);
        step(p[i], b[i], x);
      }
  }

  // Words in reverse order, the two bytes of each kept in place: a shuffle
  // of 16-bit lanes, which SSE2 has (PSHUFD, PSHUFLW, PSHUFHW).
  using Words = std::conditional_t<kBytes == 16, W16, W32>;
  template <std::size_t... kIndex>
  [[gnu::always_inline]] static V reverse_words(V v, std::index_sequence<kIndex...>) {
    const Words w = reinterpret_cast<Words>(v);
    return reinterpret_cast<V>(__builtin_shufflevector(w, w, (kWords - 1 - kIndex)...));
  }

  // P: the 86 byte columns of rows 0..23, each vector covering kBytes
  // columns of a row; lanes past a row's end read the next row's first
  // bytes and are dropped when the parity rows are stored in order.
  static constexpr std::uint32_t kPVectors = (kRowBytes + kBytes - 1) / kBytes;
  static_assert((kPDataRows - 1) * kRowBytes + kPVectors * kBytes <= kAreaBytes, "P reads stay in the area");
  static_assert(kP1 + kPVectors * kBytes <= kAreaBytes, "P stores stay in the parity rows and Q parity");

  [[gnu::always_inline]] static void compute_p(std::uint8_t* area, V header_clear) {
    V p[kPVectors];
    V b[kPVectors];
    for (std::uint32_t v = 0; v < kPVectors; ++v) {
      b[v] = load(area + v * kBytes);
      p[v] = b[v];
    }
    b[0] &= ~header_clear;
    p[0] = b[0];
    run(p, b, 1, kPDataRows, [&](std::uint32_t v, std::int32_t row, V& x) {
      x = load(area + static_cast<std::uint32_t>(row) * kRowBytes + v * kBytes);
    });
    // p0 = alpha P + B and p1 = B + p0 = alpha P; p1 is stored after every p0
    // vector so that it overwrites their tails.
    for (std::uint32_t v = 0; v < kPVectors; ++v) {
      p[v] = times<1>(p[v]);
      store(area + kP0 + v * kBytes, p[v] ^ b[v]);
    }
    for (std::uint32_t v = 0; v < kPVectors; ++v) store(area + kP1 + v * kBytes, p[v]);
  }

  // Q: the diagonal of word Nq (both byte planes) takes its m-th word from
  // column m, row (Nq + m) mod 26. Vector i follows the kWords diagonals
  // K, K-1, .., K-kWords+1 (K = top[i]) in lanes 0, 1, ..: at time t it loads
  // the kWords words of row (K + t) mod 26 from column t on, so lane j meets
  // column t + j of its diagonal K - j; every step advances each lane one
  // column. Lane j sees column 0 at t = -j (zeros before that leave P and B
  // at zero), its last word at t = 42 - j and takes its closing step, with
  // no input, at t = 43 - j, when its p0 is copied out. Loads stay in the
  // row's words or run into the next row's, whose lanes are cleared.
  static constexpr std::uint32_t kQVectors = (kQRows + kWords - 1) / kWords;
  static constexpr std::int32_t top(std::uint32_t i) {
    const std::int32_t k = kWords * static_cast<std::int32_t>(i + 1) - 1;
    return k < std::int32_t{kQRows} ? k : std::int32_t{kQRows} - 1;
  }
  static_assert((kQRows - 1) * kRowBytes + 2 * kQWords + kBytes <= kAreaBytes, "Q reads stay in the area");

  // Steps from .. to - 1 of Q in stretches between row wraps; body(from, to)
  // runs one stretch, then off[] follows the rows that wrapped.
  template <class Body>
  [[gnu::always_inline]] static void stretches(std::int32_t (&off)[kQVectors], std::int32_t from, std::int32_t to,
                                               Body body) {
    for (std::int32_t t = from; t < to;) {
      std::int32_t stop = to;
      for (std::uint32_t i = 0; i < kQVectors; ++i) {
        const std::int32_t wrap = t + std::int32_t{kQRows} - (top(i) + t) % std::int32_t{kQRows};
        if (wrap < stop) stop = wrap;
      }
      body(t, stop);
      for (std::uint32_t i = 0; i < kQVectors; ++i)
        if ((top(i) + stop) % std::int32_t{kQRows} == 0) off[i] -= std::int32_t{kQRing};
      t = stop;
    }
  }

  [[gnu::always_inline]] static void compute_q(std::uint8_t* area, V header_clear) {
    constexpr std::int32_t kFirst = 1 - kWords;
    constexpr std::int32_t kTrail = std::int32_t{kQWords} + 1 - kWords;
    constexpr std::int32_t kRows = kQRows;
    V p[kQVectors] = {};
    V b[kQVectors] = {};
    // Row K + t starts at 86 (K + t) and its column t at 88 t + 86 K; past
    // each wrap of the row (t = 26 - K, 52 - K) the address is 2236 less.
    // off[i] holds 86 K less those wraps.
    std::int32_t off[kQVectors];
    for (std::uint32_t i = 0; i < kQVectors; ++i) off[i] = std::int32_t{kRowBytes} * top(i);
    auto address = [&](std::uint32_t i, std::int32_t t) { return area + (2 + std::int32_t{kRowBytes}) * t + off[i]; };
    // t = 1 - kWords: only the top lane holds data (column 0). Vector 0 is at
    // row 0 then, where a load would start before the frame: its one word
    // is the header's first, moved into place.
    {
      const std::uint8_t keep = static_cast<std::uint8_t>(~header_clear[0]);
      V x{};
      x[kBytes - 2] = area[0] & keep;
      x[kBytes - 1] = area[1] & keep;
      step(p[0], b[0], x);
      for (std::uint32_t i = 1; i < kQVectors; ++i)
        step(p[i], b[i], load(address(i, kFirst)) & bytes_from(2 * (kWords - 1)));
    }
    // t < 0: lanes before column 0 are cleared (no row wraps yet). t = 1: the
    // last vector (K = 25) reaches row 0, which starts with the header.
    static_assert(top(kQVectors - 1) == kRows - 1, "the last vector wraps at t = 1");
    stretches(off, kFirst + 1, 2, [&](std::int32_t from, std::int32_t to) {
      run(p, b, from, to, [&](std::uint32_t i, std::int32_t t, V& x) {
        x = load(address(i, t));
        if (t < 0) x &= bytes_from(-2 * t);
        if (t == 1 && i == kQVectors - 1) x &= ~(header_clear & bytes_below(2));
      });
    });
    stretches(off, 2, kTrail, [&](std::int32_t from, std::int32_t to) {
      run(p, b, from, to, [&](std::uint32_t i, std::int32_t t, V& x) { x = load(address(i, t)); });
    });
    // The last kWords steps: lanes past column 42 get no input, and the lane
    // that takes its closing step is copied out; the lanes after it run on
    // unused.
    V p0[kQVectors] = {};
    stretches(off, kTrail, std::int32_t{kQWords} + 1, [&](std::int32_t from, std::int32_t to) {
      for (std::int32_t t = from; t < to; ++t) {
        const V input = bytes_below(2 * (std::int32_t{kQWords} - t));
        const V closing = word_at(std::int32_t{kQWords} - t);
        for (std::uint32_t i = 0; i < kQVectors; ++i) {
          step(p[i], b[i], load(address(i, t)) & input);
          p0[i] |= p[i] & closing;
        }
      }
    });
    // Lane j holds diagonal K - j: reversed, the words run up from K - kWords + 1.
    for (std::uint32_t i = 0; i < kQVectors; ++i) {
      const std::uint32_t at = 2 * static_cast<std::uint32_t>(top(i) - kWords + 1);
      store(area + kQ0 + at, reverse_words(p0[i], std::make_index_sequence<kWords>()));
      store(area + kQ1 + at, reverse_words(p0[i] ^ b[i], std::make_index_sequence<kWords>()));
    }
  }

  [[gnu::always_inline]] static void regenerate(std::uint8_t* frame) {
    std::memcpy(frame, kSync, kSyncBytes);
    // Mode 2 (XA) sectors carry parity computed over a zero header, so that
    // the parity does not depend on the sector address: the header bytes
    // are cleared in the loaded vectors, never in the frame.
    const std::uint8_t clear = frame[kModeOffset] == 2 ? 0xFF : 0x00;
    const V header_clear = bytes_below(4) & clear;
    std::uint8_t* area = frame + kHeaderOffset;
    compute_p(area, header_clear);
    compute_q(area, header_clear);  // after P: the Q diagonals run through the P parity
  }
};

// The variants, each compiled for the instructions it may use. Everything
// is inlined into them (flatten), so the multiplications, which carry their
// own instruction sets, end up inside a function that has those sets.
[[gnu::flatten]] void regenerate_baseline(std::uint8_t* frame) { Coder<Shift16>::regenerate(frame); }

#ifdef KCHD_ECC_X86
[[gnu::target("gfni"), gnu::flatten]] void regenerate_gfni(std::uint8_t* frame) { Coder<Gfni16>::regenerate(frame); }
[[gnu::target("avx2"), gnu::flatten]] void regenerate_avx2(std::uint8_t* frame) { Coder<Shift32>::regenerate(frame); }
[[gnu::target("avx2,gfni"), gnu::flatten]] void regenerate_avx2_gfni(std::uint8_t* frame) {
  Coder<Gfni32>::regenerate(frame);
}

// GFNI is not part of the shared feature mask: CPUID leaf 7, ECX bit 8. Its
// SSE encoding needs no more operating-system support than SSE2.
bool has_gfni() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (c & bit_GFNI) != 0;
}

bool has_avx2() {
  const std::uint64_t f = cpu_features_get();
  return (f & CPU_FEATURE_AVX) != 0 && (f & CPU_FEATURE_AVX2) != 0;  // AVX: the OS saves YMM state
}
#endif

struct Variant {
  kchd_ecc_fn fn;
  const char* name;
  bool (*usable)();
};

constexpr bool always() { return true; }

// Slowest first; dispatch takes the last one the processor runs.
constexpr Variant kVariants[] = {
    {regenerate_baseline, "baseline", always},
#ifdef KCHD_ECC_X86
    {regenerate_gfni, "gfni", has_gfni},
    {regenerate_avx2, "avx2", has_avx2},
    {regenerate_avx2_gfni, "avx2+gfni", [] { return has_avx2() && has_gfni(); }},
#endif
};
constexpr std::uint32_t kVariantCount = sizeof kVariants / sizeof kVariants[0];

kchd_ecc_fn select_variant() {
  for (std::uint32_t i = kVariantCount; i-- > 0;)
    if (kVariants[i].usable()) return kVariants[i].fn;
  return regenerate_baseline;
}

}  // namespace

void kchd_ecc_regenerate(std::uint8_t* frame) {
  static const kchd_ecc_fn chosen = select_variant();  // once per process, thread-safe
  chosen(frame);
}

kchd_ecc_fn kchd_ecc_variant(std::uint32_t index, const char** name) {
  if (index >= kVariantCount) return nullptr;
  if (name != nullptr) *name = kVariants[index].name;
  return kVariants[index].usable() ? kVariants[index].fn : nullptr;
}
