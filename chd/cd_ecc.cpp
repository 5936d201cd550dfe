// CD-ROM sector sync and P/Q parity regeneration (ECMA-130 annex A).
//
// Both codes have the parity-check matrix rows (1 ... 1) and
// (alpha^(n+1) ... alpha 1) over a vector of n data bytes followed by the two
// parity bytes p0, p1. With S0 = sum of the data and S1 = sum x_m alpha^(n+1-m)
// (m from 0), the checks read p0 + p1 = S0 and alpha p0 + p1 = S1, so
//   p0 = (S0 + S1) / (alpha + 1),  p1 = S0 + p0.
// Horner's rule a = alpha (a + x) over the data gives S1 / alpha; one more
// multiplication by alpha gives S1.
#include "cd_ecc.h"

#include <emmintrin.h>

#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr std::uint32_t kSyncBytes = 12;
constexpr std::uint32_t kHeaderOffset = 12;
constexpr std::uint32_t kHeaderBytes = 4;
constexpr std::uint32_t kModeOffset = 15;

// Offsets below are relative to the header (byte 12): the coded area.
constexpr std::uint32_t kRowBytes = 86;                 // one row: 43 words of 2 bytes
constexpr std::uint32_t kPDataRows = 24;                // rows 0..23: header, data, EDC
constexpr std::uint32_t kPParity = 2064;                // P parity: rows 24 and 25
constexpr std::uint32_t kQRows = 26;                    // data and P parity rows
constexpr std::uint32_t kQDiagonals = 2 * kQRows;       // one per row and byte plane
constexpr std::uint32_t kQLength = 43;                  // one byte per word column
constexpr std::uint32_t kQParity = kQRows * kRowBytes;  // 2236: 2 rows of 52 bytes

constexpr std::uint8_t kSync[kSyncBytes] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Sixteen independent sums at a time: generic vectors (SSE2 on baseline
// x86-64, other targets get their own lowering). alpha * v is done with a
// shift and a conditional XOR of the reduction, as kchd_ecc_fwd tabulates.
using Lanes = std::uint8_t __attribute__((vector_size(16)));
using SignedLanes = std::int8_t __attribute__((vector_size(16)));
constexpr std::uint32_t kLanes = sizeof(Lanes);

[[gnu::always_inline]] inline Lanes load(const std::uint8_t* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void store(std::uint8_t* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline Lanes mul_alpha(Lanes v) {
  const Lanes high = reinterpret_cast<Lanes>(reinterpret_cast<SignedLanes>(v) < 0);
  return (v + v) ^ (high & 0x1D);
}

// (Horner sums a, plain sums b) of `count` vectors -> their parity bytes
// p0 at out_a[i], p1 at out_b[i].
template <std::uint32_t kVectors>
void finish(const Lanes (&a)[kVectors], const Lanes (&b)[kVectors], std::uint32_t count, std::uint8_t* out_a,
            std::uint8_t* out_b) {
  std::uint8_t sa[kVectors * kLanes];
  std::uint8_t sb[kVectors * kLanes];
  for (std::uint32_t v = 0; v < kVectors; ++v) {
    store(sa + v * kLanes, a[v]);
    store(sb + v * kLanes, b[v]);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t p0 = kchd_ecc_bwd[kchd_ecc_fwd[sa[i]] ^ sb[i]];
    out_a[i] = p0;
    out_b[i] = static_cast<std::uint8_t>(sb[i] ^ p0);
  }
}

// P: columns j = 0..85 of the 24 data rows, all columns at once, row by row.
// Six vectors cover a row; the 10 lanes past its end read the next row's
// first bytes (inside the frame) and are discarded.
constexpr std::uint32_t kPVectors = (kRowBytes + kLanes - 1) / kLanes;
static_assert((kPDataRows - 1) * kRowBytes + kPVectors * kLanes <= kPParity + 2 * kRowBytes,
              "the last row's vectors stay inside the coded area");

void compute_p(std::uint8_t* area) {
  Lanes a[kPVectors] = {};
  Lanes b[kPVectors] = {};
  for (std::uint32_t row = 0; row < kPDataRows; ++row) {
    const std::uint8_t* x = area + row * kRowBytes;
    for (std::uint32_t v = 0; v < kPVectors; ++v) {
      const Lanes in = load(x + v * kLanes);
      a[v] = mul_alpha(a[v] ^ in);
      b[v] ^= in;
    }
  }
  finish(a, b, kRowBytes, area + kPParity, area + kPParity + kRowBytes);
}

// Q: diagonal d = 2 Nq + plane starts at word (d / 2) * 43 and steps 44
// words (one row down, one word right), wrapping within the 1118 words of
// data and P parity. Its m-th byte is therefore in word column m, at row
// (Nq + m) mod 26: the diagonals advance together one column at a time.
// Each step gathers word column m, rotated so that row (Nq + m) mod 26 lands
// at Nq, straight into vector registers (two bytes per 16-bit lane, SSE2
// PINSRW), and updates all 52 sums at once.
constexpr std::uint32_t kQVectors = (kQDiagonals + kLanes - 1) / kLanes;
constexpr std::uint32_t kWordsPerVector = kLanes / 2;

[[gnu::always_inline]] inline int load_word(const std::uint8_t* p) {
  std::uint16_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Words nq = first .. first + 7 of column m (rows rotated by m), as one vector;
// words past the 26 rows stay zero.
template <std::uint32_t kFirst, std::size_t... kIndex>
[[gnu::always_inline]] inline Lanes gather(const std::uint8_t* column, std::uint32_t first_row,
                                           std::index_sequence<kIndex...>) {
  __m128i v = _mm_setzero_si128();
  auto word = [&](std::uint32_t nq) {
    std::uint32_t row = first_row + nq;
    if (row >= kQRows) row -= kQRows;
    return load_word(column + row * kRowBytes);
  };
  ((v = kFirst + kIndex < kQRows ? _mm_insert_epi16(v, word(kFirst + kIndex), kIndex) : v), ...);
  return std::bit_cast<Lanes>(v);
}

template <std::size_t... kVector>
[[gnu::always_inline]] inline void q_step(const std::uint8_t* column, std::uint32_t first_row, Lanes (&a)[kQVectors],
                                          Lanes (&b)[kQVectors], std::index_sequence<kVector...>) {
  auto update = [&](std::size_t v, Lanes in) {
    a[v] = mul_alpha(a[v] ^ in);
    b[v] ^= in;
  };
  (update(kVector, gather<kVector * kWordsPerVector>(column, first_row, std::make_index_sequence<kWordsPerVector>())),
   ...);
}

void compute_q(std::uint8_t* area) {
  Lanes a[kQVectors] = {};
  Lanes b[kQVectors] = {};
  for (std::uint32_t m = 0; m < kQLength; ++m)
    q_step(area + 2 * m, m % kQRows, a, b, std::make_index_sequence<kQVectors>());
  finish(a, b, kQDiagonals, area + kQParity, area + kQParity + kQDiagonals);
}

}  // namespace

void kchd_ecc_regenerate(std::uint8_t* frame) {
  std::memcpy(frame, kSync, kSyncBytes);
  // Mode 2 (XA) sectors carry parity computed over a zero header, so that
  // the parity does not depend on the sector address.
  std::uint8_t header[kHeaderBytes] = {};
  const bool mode2 = frame[kModeOffset] == 2;
  if (mode2) {
    std::memcpy(header, frame + kHeaderOffset, kHeaderBytes);
    std::memset(frame + kHeaderOffset, 0, kHeaderBytes);
  }
  std::uint8_t* area = frame + kHeaderOffset;
  compute_p(area);
  compute_q(area);  // after P: the Q diagonals run through the P parity
  if (mode2) std::memcpy(frame + kHeaderOffset, header, kHeaderBytes);
}
