// The sequences section of a compressed block (RFC 8878 section 3.1.1.3.2):
// sequence count, table modes (predefined, or FSE tables chosen by an
// estimated cost at the higher levels), table headers and the backward
// bitstream of codes, extra bits and states. kzstd_enc_block joins it to the
// literals section.
#include <array>
#include <bit>
#include <cstring>

#include "kzstd_enc.h"
#include "kzstd_tables.h"

namespace {

enum : uint32_t { code_ll = 0, code_ml = 1, code_of = 2 };

// Internal code indices in section order: literal lengths, offsets, match lengths.
constexpr uint32_t order[3] = {code_ll, code_of, code_ml};
constexpr uint32_t nsym_of[3] = {36, 53, 29};
constexpr uint32_t log_max[3] = {9, 9, 8};
constexpr uint32_t default_log[3] = {6, 6, 5};
constexpr const int16_t* predef[3] = {kzstd_detail::ll_default, kzstd_detail::ml_default, kzstd_detail::of_default};
// Sixteenths of a bit saved by the four bits after a probability's leading one.
constexpr uint32_t frac[16] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};

constexpr uint32_t max_sequences = 32511;  // the largest count of the 2-byte form
constexpr uint64_t infinite = ~uint64_t{0};

// Largest code whose baseline does not exceed v, found by bisection.
template <std::size_t N>
constexpr uint32_t bisect(const uint32_t (&base)[N], uint32_t v) {
  uint32_t lo = 0, hi = N - 1;
  while (lo < hi) {
    const uint32_t mid = (lo + hi + 1) / 2;
    if (base[mid] <= v) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Short lengths are looked up; longer ones take one code per power of two,
// which is where the tables' baselines become powers of two.
constexpr auto ll_small = [] {
  std::array<uint8_t, 64> t{};
  for (uint32_t v = 0; v < 64; ++v) t[v] = static_cast<uint8_t>(bisect(kzstd_ll_base, v));
  return t;
}();
constexpr auto ml_small = [] {
  std::array<uint8_t, 128> t{};
  for (uint32_t v = 0; v < 128; ++v) t[v] = static_cast<uint8_t>(bisect(kzstd_ml_base, v + 3));
  return t;
}();

inline uint32_t ll_code(uint32_t ll) {
  return ll < 64 ? ll_small[ll] : static_cast<uint32_t>(std::bit_width(ll)) - 1 + 19;
}
inline uint32_t ml_code(uint32_t ml) {
  const uint32_t v = ml - 3;
  return v < 128 ? ml_small[v] : static_cast<uint32_t>(std::bit_width(v)) - 1 + 36;
}
inline uint32_t of_code(uint32_t offset_value) { return static_cast<uint32_t>(std::bit_width(offset_value)) - 1; }

static_assert(bisect(kzstd_ll_base, 64) == 25 && bisect(kzstd_ll_base, 65535) == 34 &&
              bisect(kzstd_ll_base, 131072) == 35);
static_assert(bisect(kzstd_ml_base, 131) == 43 && bisect(kzstd_ml_base, 65538) == 51 &&
              bisect(kzstd_ml_base, 131074) == 52);
// The shortcut agrees with the bisection at every baseline past the tables
// and just below it.
consteval bool codes_agree() {
  for (uint32_t c = 25; c < 36; ++c) {
    for (uint32_t v : {kzstd_ll_base[c], kzstd_ll_base[c] - 1, kzstd_ll_base[c] + 1}) {
      if (v >= 64 && static_cast<uint32_t>(std::bit_width(v)) - 1 + 19 != bisect(kzstd_ll_base, v)) return false;
    }
  }
  for (uint32_t c = 43; c < 53; ++c) {
    for (uint32_t v : {kzstd_ml_base[c], kzstd_ml_base[c] - 1, kzstd_ml_base[c] + 1}) {
      if (v >= 131 && static_cast<uint32_t>(std::bit_width(v - 3)) - 1 + 36 != bisect(kzstd_ml_base, v)) return false;
    }
  }
  return true;
}
static_assert(codes_agree());

// Cost in sixteenths of a bit of a symbol with normalized probability q at log L.
inline uint32_t cost(int32_t q, uint32_t log) {
  const uint32_t v = static_cast<uint32_t>(q);
  const uint32_t t = static_cast<uint32_t>(std::bit_width(v)) - 1;
  const uint32_t next4 = t >= 4 ? (v >> (t - 4)) & 15 : (v << (4 - t)) & 15;
  return 16 * log - 16 * t - frac[next4];
}

uint64_t table_cost(const uint32_t* counts, uint32_t symbols, const int16_t* norm, uint32_t log) {
  uint64_t sum = 0;
  for (uint32_t s = 0; s < symbols; ++s) {
    if (counts[s] == 0) continue;
    if (norm[s] < 1) return infinite;
    sum += uint64_t{counts[s]} * cost(norm[s], log);
  }
  return sum;
}

// Predefined table of code i, built once per call.
bool default_table(kzstd_enc_scratch* s, uint32_t i) {
  if (s->table_is_default[i]) return true;
  if (kzstd_fse_build_ct(&s->tables[i], predef[i], nsym_of[i], default_log[i]) != 0) return false;
  s->table_is_default[i] = 1;
  return true;
}

// Chooses the table of code i (mode 0 predefined, 2 FSE) and writes an FSE
// header to dst. Returns the mode; *used gets the header's size.
uint32_t choose_table(kzstd_enc_scratch* s, uint32_t i, uint32_t seq_count, uint8_t* dst, uint64_t room,
                      uint64_t* used) {
  *used = 0;
  const uint32_t* counts = s->seq_counts[i];
  uint32_t symbols = 0;
  for (uint32_t k = 0; k < nsym_of[i]; ++k)
    if (counts[k]) symbols = k + 1;
  const uint64_t predefined_cost = table_cost(counts, symbols, predef[i], default_log[i]);
  uint32_t log = 5;
  if (seq_count > 32) {
    log = 6;
    while ((1u << log) < seq_count && log < log_max[i]) ++log;
  }
  int16_t* norm = s->normalized[i];
  if (!kzstd_fse_normalize(counts, symbols, seq_count, log, norm)) return 0;
  const uint64_t fse_cost =
      table_cost(counts, symbols, norm, log) + (uint64_t{symbols} * (log + 1) / 8 + 2) * 128;
  if (fse_cost >= predefined_cost) return 0;
  const uint64_t n = kzstd_fse_write_counts(dst, room, norm, symbols, log);
  if (n == 0) return 0;
  s->table_is_default[i] = 0;  // overwritten even when the build fails
  if (kzstd_fse_build_ct(&s->tables[i], norm, symbols, log) != 0) return 0;
  *used = n;
  return 2;
}

struct Codes {
  uint32_t ll, ml, of;
};

inline Codes codes_of(const kzstd_seq& q) {
  return {ll_code(q.lit_len), ml_code(q.match_len), of_code(q.offset_value)};
}

// Extra bits of the literal length, match length and offset, in that order,
// with a flush between so that at most 56 bits are held.
inline void extra_bits(kzstd_fbits& w, const kzstd_seq& q, const Codes& c) {
  kzstd_fbits_put(w, q.lit_len - kzstd_ll_base[c.ll], kzstd_ll_bits[c.ll]);
  kzstd_fbits_flush(w);
  kzstd_fbits_put(w, q.match_len - kzstd_ml_base[c.ml], kzstd_ml_bits[c.ml]);
  kzstd_fbits_put(w, q.offset_value - (1u << c.of), c.of);
  kzstd_fbits_flush(w);
}

// The sequences section; returns its size or 0 when the block must be raw.
uint64_t sequences_section(kzstd_enc_scratch* s, const kzstd_seq* seqs, uint32_t n, int level, uint8_t* dst,
                           uint64_t room) {
  if (n > max_sequences) return 0;
  uint64_t at = 0;
  const uint64_t count_bytes = n < 128 ? 1 : 2;
  if (room < count_bytes + 1) return 0;
  if (n < 128) {
    dst[at++] = static_cast<uint8_t>(n);
  } else {
    dst[at++] = static_cast<uint8_t>((n >> 8) + 128);
    dst[at++] = static_cast<uint8_t>(n & 255);
  }
  uint8_t* mode_byte = dst + at++;
  uint32_t modes[3] = {0, 0, 0};
  if (level >= 5) {
    std::memset(s->seq_counts, 0, sizeof s->seq_counts);
    for (uint32_t k = 0; k < n; ++k) {
      const Codes c = codes_of(seqs[k]);
      ++s->seq_counts[code_ll][c.ll];
      ++s->seq_counts[code_ml][c.ml];
      ++s->seq_counts[code_of][c.of];
    }
    for (uint32_t i : order) {
      uint64_t used = 0;
      modes[i] = choose_table(s, i, n, dst + at, room - at, &used);
      at += used;
    }
  }
  for (uint32_t i = 0; i < 3; ++i)
    if (modes[i] == 0 && !default_table(s, i)) return 0;
  *mode_byte = static_cast<uint8_t>(modes[code_ll] << 6 | modes[code_of] << 4 | modes[code_ml] << 2);

  // Written forwards, read backwards: the last sequence's states come first
  // here, the first sequence's states are flushed last.
  kzstd_fbits w;
  kzstd_fbits_init(w, dst + at, room - at);
  kzstd_fse_cstate ll, ml, of;
  Codes c = codes_of(seqs[n - 1]);
  kzstd_fse_init_state(ll, &s->tables[code_ll], c.ll);
  kzstd_fse_init_state(ml, &s->tables[code_ml], c.ml);
  kzstd_fse_init_state(of, &s->tables[code_of], c.of);
  extra_bits(w, seqs[n - 1], c);
  for (uint32_t k = n - 1; k-- > 0;) {
    c = codes_of(seqs[k]);
    kzstd_fse_encode(w, of, c.of);
    kzstd_fse_encode(w, ml, c.ml);
    kzstd_fse_encode(w, ll, c.ll);
    extra_bits(w, seqs[k], c);
  }
  kzstd_fse_flush(w, ml);
  kzstd_fse_flush(w, of);
  kzstd_fse_flush(w, ll);
  const uint64_t stream = kzstd_fbits_close(w, dst + at);
  if (stream == 0) return 0;
  return at + stream;
}

}  // namespace

void kzstd_enc_scratch_init(kzstd_enc_scratch* s) {
  for (int32_t& d : s->table_is_default) d = 0;
}

uint64_t kzstd_enc_block(kzstd_enc_scratch* s, const kzstd_seq* seqs, uint32_t seq_count,
                         const uint8_t* literals, uint32_t literal_count, int level, uint8_t* dst,
                         uint64_t room) {
  const uint64_t lit = kzstd_enc_literals(s, literals, literal_count, dst, room);
  if (lit == 0) return 0;
  const uint64_t seq = sequences_section(s, seqs, seq_count, level, dst + lit, room - lit);
  if (seq == 0) return 0;
  return lit + seq;
}
