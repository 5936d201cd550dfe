// The sequences section of a compressed block (RFC 8878 section 3.1.1.3.2):
// table modes, sequence decoding from the backward bitstream, repeat offsets
// and execution of each sequence into the flat output buffer. Written once;
// kzstd_baseline.cpp and x86/kzstd_bmi2.cpp instantiate it.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kzstd_bits.h"
#include "kzstd_copy.h"
#include "kzstd_fse.h"
#include "kzstd_internal.h"
#include "kzstd_tables.h"

namespace kzstd_detail {

// One table's mode (RFC 8878 3.1.1.3.2.1): predefined, RLE, an FSE table
// description, or the previous block's table. `sink` puts the chosen table
// in force in the layout its caller decodes with.
template <typename Sink>
KZSTD_INLINE int seq_table_mode(Sink& sink, uint32_t mode, uint32_t max_symbol, uint32_t max_log,
                                const uint8_t* data, uint64_t size, uint64_t* consumed, int32_t tables_valid) {
  switch (mode) {
    case 0:  // predefined distribution
      sink.predefined();
      *consumed = 0;
      return 0;
    case 1:  // RLE: one symbol, no bits
      if (size == 0) return -1;
      if (data[0] > max_symbol) return -2;
      sink.rle(data[0]);
      *consumed = 1;
      return 0;
    case 2: {  // FSE table description
      if (size == 0) return -1;
      int16_t counts[64];
      uint32_t log = 0;
      const int rc = kzstd_fse_read_counts(counts, max_symbol, max_log, data, size, &log, consumed);
      if (rc != 0) return rc;
      return sink.build(counts, max_symbol + 1, log) != 0 ? -2 : 0;
    }
    default:  // repeat the table of the previous block
      if (!tables_valid) return -2;
      *consumed = 0;
      return 0;
  }
}

// Tables in the plain entry layout, each built into its storage; the
// predefined one is copied there too, so that every table in force lies at a
// fixed place.
struct fse_sink {
  kzstd_fse_table* table;
  kzstd_fse_entry* storage;
  uint32_t default_log;
  const kzstd_fse_entry* predefined_entries;
  void predefined() {
    std::memcpy(storage, predefined_entries, sizeof(kzstd_fse_entry) << default_log);
    *table = {storage, default_log};
  }
  void rle(uint8_t symbol) {
    storage[0] = {0, symbol, 0};
    *table = {storage, 0};
  }
  int build(const int16_t* counts, uint32_t symbols, uint32_t log) {
    if (kzstd_fse_build(storage, counts, symbols, log) != 0) return -2;
    *table = {storage, log};
    return 0;
  }
};

template <int Build>
KZSTD_INLINE int seq_table_body(kzstd_fse_table* table, kzstd_fse_entry* storage, uint32_t mode,
                                uint32_t default_log, uint32_t max_symbol, uint32_t max_log,
                                const uint8_t* data, uint64_t size, uint64_t* consumed,
                                int32_t tables_valid, const kzstd_fse_entry* predefined) {
  fse_sink sink{table, storage, default_log, predefined};
  return seq_table_mode(sink, mode, max_symbol, max_log, data, size, consumed, tables_valid);
}

// The three sequence codes and what a code stands for: a literal or match
// length (baseline plus extra bits, from the code tables) or an offset value
// (code n: 2^n plus n extra bits).
enum class seq_code { literal_length, match_length, offset };

template <seq_code C>
constexpr kzstd_seq_entry resolve_entry(const kzstd_fse_entry& e) {
  uint32_t base = 0, extra = 0;
  if constexpr (C == seq_code::literal_length) {
    base = kzstd_ll_base[e.symbol];
    extra = kzstd_ll_bits[e.symbol];
  } else if constexpr (C == seq_code::match_length) {
    base = kzstd_ml_base[e.symbol];
    extra = kzstd_ml_bits[e.symbol];
  } else {
    base = uint32_t{1} << e.symbol;
    extra = e.symbol;
  }
  return {e.baseline, e.bits, static_cast<uint8_t>(extra), base};
}

template <seq_code C, std::size_t N>
constexpr std::array<kzstd_seq_entry, N> resolved(const std::array<kzstd_fse_entry, N>& t) {
  std::array<kzstd_seq_entry, N> out{};
  for (std::size_t u = 0; u < N; ++u) out[u] = resolve_entry<C>(t[u]);
  return out;
}
inline constexpr auto ll_seq_predef = resolved<seq_code::literal_length>(kzstd_ll_predef);
inline constexpr auto ml_seq_predef = resolved<seq_code::match_length>(kzstd_ml_predef);
inline constexpr auto of_seq_predef = resolved<seq_code::offset>(kzstd_of_predef);

// What each symbol of a code stands for, as a table entry with no state
// transition yet: building a state adds its next base and state bits.
template <seq_code C, std::size_t N>
constexpr std::array<uint64_t, N> symbol_words() {
  std::array<uint64_t, N> out{};
  for (std::size_t s = 0; s < N; ++s) {
    const kzstd_seq_entry e = resolve_entry<C>({0, static_cast<uint8_t>(s), 0});
    out[s] = uint64_t{e.value_base} << 32 | uint64_t{e.extra_bits} << 24;
  }
  return out;
}
inline constexpr auto ll_symbol_words = symbol_words<seq_code::literal_length, 36>();
inline constexpr auto ml_symbol_words = symbol_words<seq_code::match_length, 53>();
inline constexpr auto of_symbol_words = symbol_words<seq_code::offset, 32>();

// Tables for the sequence loop, built straight into its layout in the code's
// storage; the predefined ones are copied there, so that the loop finds all
// three tables at fixed places in the workspace.
template <seq_code C, std::size_t N, std::size_t S>
struct seq_sink {
  uint32_t* log_out;
  kzstd_seq_entry* storage;
  uint32_t default_log;
  const std::array<kzstd_seq_entry, N>& predefined_entries;
  const std::array<uint64_t, S>& symbol;
  void predefined() {
    std::memcpy(storage, predefined_entries.data(), sizeof predefined_entries);
    *log_out = default_log;
  }
  void rle(uint8_t s) {
    storage[0] = resolve_entry<C>({0, s, 0});
    *log_out = 0;
  }
  int build(const int16_t* counts, uint32_t symbols, uint32_t log) {
    kzstd_seq_entry* out = storage;
    const uint64_t* words = symbol.data();
    const int rc = kzstd_fse_spread(counts, symbols, log, [out, words](uint32_t u, uint32_t s, uint32_t nb, uint16_t base) {
      const uint64_t w = words[s] | uint64_t{nb} << 16 | base;
      std::memcpy(out + u, &w, 8);
    });
    if (rc != 0) return -2;
    *log_out = log;
    return 0;
  }
};

struct seq_values {
  uint64_t lit_length;
  uint64_t match_length;
  uint32_t offset_value;
};

// Repeat-offset history, most recent first, kept in registers for a section:
// the second and third offsets share one register (second in the low half),
// which leaves one more for the sequence loop.
struct seq_history {
  uint32_t r0;
  uint64_t r12;
  uint32_t r1() const { return static_cast<uint32_t>(r12); }
  uint32_t r2() const { return static_cast<uint32_t>(r12 >> 32); }
  // Makes `o` the most recent offset and pushes the others down.
  void push(uint32_t o) {
    r12 = r12 << 32 | r0;
    r0 = o;
  }
};

// Resolves the offset field against the repeat-offset history (RFC 8878
// 3.1.1.5): values above 3 are new offsets; 1 to 3 pick a recent offset, one
// place further along when the literal length is 0 (where the fourth choice is
// the most recent offset minus one).
KZSTD_INLINE uint64_t seq_offset(uint32_t value, uint64_t lit_length, seq_history& h) {
  if (value > 3) {
    h.push(value - 3);
    return h.r0;
  }
  const uint32_t pick = value - 1 + (lit_length == 0);
  if (pick == 0) return h.r0;
  if (pick == 1) {
    // Swap the first two.
    const uint32_t o = h.r1();
    h.r12 = (h.r12 & ~uint64_t{0xFFFFFFFF}) | h.r0;
    h.r0 = o;
    return o;
  }
  h.push(pick == 2 ? h.r2() : h.r0 - 1);
  return h.r0;
}

// Decoder state of one sequences section.
struct seq_state {
  kzstd_rbits r;
  const kzstd_seq_entry* ll;
  const kzstd_seq_entry* ml;
  const kzstd_seq_entry* of;
  uint32_t ll_state;
  uint32_t ml_state;
  uint32_t of_state;
};

// The same near the end of the stream, refilling before every field; the
// last sequence does not update the states.
KZSTD_INLINE seq_values seq_decode_careful(seq_state& st, bool update) {
  kzstd_rbits& r = st.r;
  const kzstd_seq_entry lle = st.ll[st.ll_state];
  const kzstd_seq_entry mle = st.ml[st.ml_state];
  const kzstd_seq_entry ofe = st.of[st.of_state];
  seq_values v;
  v.offset_value = ofe.value_base + static_cast<uint32_t>(kzstd_read_checked(r, ofe.extra_bits));
  v.match_length = mle.value_base + kzstd_read_checked(r, mle.extra_bits);
  v.lit_length = lle.value_base + kzstd_read_checked(r, lle.extra_bits);
  if (update) {
    st.ll_state = lle.next_base + static_cast<uint32_t>(kzstd_read_checked(r, lle.state_bits));
    st.ml_state = mle.next_base + static_cast<uint32_t>(kzstd_read_checked(r, mle.state_bits));
    st.of_state = ofe.next_base + static_cast<uint32_t>(kzstd_read_checked(r, ofe.state_bits));
  }
  return v;
}

// Output side of a sequences section.
struct seq_output {
  const uint8_t* lits;
  uint64_t lit_count;
  uint64_t lit_capacity;
  uint8_t* dst;
  uint64_t capacity;
};

}  // namespace kzstd_detail

// What the fast sequence loop starts from and hands back: the reader and
// states, the offset history, the tables, the output side, the decoded size
// and next literal, and the sequences done out of all.
struct kzstd_seq_run {
  kzstd_detail::seq_state st;
  kzstd_detail::seq_history h;
  const kzstd_seq_entry* tables;
  kzstd_detail::seq_output out;
  uint64_t p, q, n, nseq;
};

namespace kzstd_detail {

// Executes one sequence with every check: p is the decoded size so far and q
// the next unused literal. Wide copies need 64 bytes of room behind both the
// output and the literals; near either end the copies are exact.
[[gnu::noinline]] inline int seq_execute_careful(const seq_output& out, uint64_t p, uint64_t q, uint64_t ll,
                                                 uint64_t ml, uint64_t o) {
  if (o == 0 || o > p + ll) return -2;  // no dictionary: nothing before the output's start
  if (ll > out.lit_count - q) return -2;
  const uint64_t end = p + ll + ml;
  if (end > out.capacity) return -2;
  uint8_t* d = out.dst + p;
  const uint8_t* l = out.lits + q;
  if (q + ll + 64 > out.lit_capacity || p + ll + 64 > out.capacity)
    std::memcpy(d, l, ll);
  else
    kzstd_wild_copy(d, l, ll);
  uint8_t* m = d + ll;
  if (end + 64 > out.capacity) {
    const uint8_t* s = m - o;
    for (uint64_t i = 0; i < ml; ++i) m[i] = s[i];
  } else {
    kzstd_match_copy(m, o, ml);
  }
  return 0;
}

// Masks of the low n bits, n = 0 to 32.
inline constexpr auto low_mask = [] {
  std::array<uint64_t, 33> m{};
  for (uint32_t n = 0; n <= 32; ++n) m[n] = (uint64_t{1} << n) - 1;
  return m;
}();

// The low n bits of x: one BMI2 instruction in that build. It is written as
// assembly because the compiler does not form it from a mask expression and
// its intrinsic cannot be inlined into code built for baseline x86-64.
template <int Build>
KZSTD_INLINE uint64_t low_bits(uint64_t x, uint32_t n) {
  if constexpr (Build == 1) {
    uint64_t r;
    asm("bzhiq %q2, %1, %0" : "=r"(r) : "rm"(x), "r"(uint64_t{n}));
    return r;
  } else {
    return x & low_mask[n];
  }
}

// A table entry as one word, and its fields (kzstd_seq_entry's layout).
KZSTD_INLINE uint64_t seq_entry_word(const kzstd_seq_entry* t, uint32_t state) {
  uint64_t e;
  std::memcpy(&e, t + state, 8);
  return e;
}
KZSTD_INLINE uint32_t next_base(uint64_t e) { return static_cast<uint32_t>(e & 0xFFFF); }
KZSTD_INLINE uint64_t state_bits(uint64_t e) { return (e >> 16) & 0xFF; }
KZSTD_INLINE uint64_t extra_bits(uint64_t e) { return (e >> 24) & 0xFF; }
KZSTD_INLINE uint32_t value_base(uint64_t e) { return static_cast<uint32_t>(e >> 32); }
static_assert(std::endian::native == std::endian::little);

// The sequence loop while the bitstream is long, on its own so that it gets
// the registers to itself: decodes and executes sequences until one before
// the last or until fewer than 128 bits are left, and hands back where it
// stopped. Returns 0, or -2 when a sequence does not fit.
template <int Build>
KZSTD_INLINE int seq_fast_body(kzstd_seq_run& run) {
  seq_state& st = run.st;
  // Hot loop, with the reader in locals: `at_word` is the address of the 8
  // bytes being read and `bit` counts their unread bits (the low `bit` bits
  // of `word`). Reading n bits is one subtraction, one shift and one mask;
  // a refill moves `at_word` back by the whole bytes consumed and reloads,
  // which leaves 56 to 63 unread bits. While at least 128 bits of the
  // stream are unread the loads stay inside it; a sequence takes at most
  // 89, and two refills suffice: one before the sequence (offset and match
  // length take at most 47 bits), and one after those when the three
  // extra-bit counts exceed 30 (else the rest takes at most 56).
  // Addresses are kept as integers, so that no pointer is formed before
  // the stream.
  const uintptr_t begin = reinterpret_cast<uintptr_t>(st.r.start);
  const uint64_t unread = st.r.remaining * 8 + st.r.valid;
  uintptr_t at_word = begin + (unread >> 3) - 7;
  uint64_t bit = (unread & 7) + 56;
  uint64_t word = 0;
  uint32_t sll = st.ll_state, sml = st.ml_state, sof = st.of_state;
  const kzstd_seq_entry* const tables = run.tables;
  seq_history h = run.h;
  const seq_output& out = run.out;
  uint8_t* const dst = out.dst;
  const uint8_t* const lits = out.lits;
  const uint64_t lit_count = out.lit_count, lit_capacity = out.lit_capacity, capacity = out.capacity;
  // Cursors, and the highest addresses the wide copies, with their 64 bytes
  // of margin, may reach in the literals and in the output (0: never).
  // Addresses as integers, so that a limit may lie before its buffer.
  uint8_t* op = dst + run.p;
  const uint8_t* lp = lits + run.q;
  const uintptr_t dst_at = reinterpret_cast<uintptr_t>(dst);
  const uintptr_t lit_limit =
      lit_capacity >= 64 ? reinterpret_cast<uintptr_t>(lits) + std::min(lit_count, lit_capacity - 64) : 0;
  const uintptr_t out_limit = capacity >= 64 ? dst_at + (capacity - 64) : 0;
  auto refill = [&] {
    at_word = at_word + (bit >> 3) - 7;
    bit = (bit & 7) + 56;
  };
  auto read = [&](uint64_t nb) {
    bit -= nb;
    return low_bits<Build>(word >> bit, static_cast<uint32_t>(nb));
  };
  uint64_t left = run.nseq - 1;
  for (; left != 0; --left) {
    // After a refill, at least 128 bits are unread exactly when the word
    // starts 9 or more bytes into the stream.
    refill();
    if (at_word < begin + 9) break;
    word = kzstd_rd64le(reinterpret_cast<const uint8_t*>(at_word));
    // One load per state; fields taken out as they are needed keep the
    // three entries in three registers.
    const uint64_t lle = seq_entry_word(tables + kzstd_ll_at, sll);
    const uint64_t mle = seq_entry_word(tables + kzstd_ml_at, sml);
    const uint64_t ofe = seq_entry_word(tables + kzstd_of_at, sof);
    const uint64_t of_bits = extra_bits(ofe);
    // Offset codes above 1 are new offsets (values 4 and up); codes 0 and
    // 1 pick a repeat offset, which depends on whether the literal length
    // is 0, that is whether its code's baseline is 0.
    const uint32_t value = value_base(ofe) + static_cast<uint32_t>(read(of_bits));
    uint64_t o;
    if (of_bits > 1) [[likely]] {
      o = value - 3;
      h.push(static_cast<uint32_t>(o));
    } else {
      o = seq_offset(value, value_base(lle), h);
    }
    // Most literal and match lengths have no extra bits: skip the read.
    uint64_t ml = value_base(mle);
    if (extra_bits(mle)) ml += read(extra_bits(mle));
    if (of_bits + extra_bits(mle) + extra_bits(lle) > 30) {
      refill();
      word = kzstd_rd64le(reinterpret_cast<const uint8_t*>(at_word));
    }
    uint64_t ll = value_base(lle);
    if (extra_bits(lle)) ll += read(extra_bits(lle));
    sll = next_base(lle) + static_cast<uint32_t>(read(state_bits(lle)));
    sml = next_base(mle) + static_cast<uint32_t>(read(state_bits(mle)));
    sof = next_base(ofe) + static_cast<uint32_t>(read(state_bits(ofe)));

    const uintptr_t match_at = reinterpret_cast<uintptr_t>(op) + ll;
    if (reinterpret_cast<uintptr_t>(lp) + ll <= lit_limit && match_at + ml <= out_limit &&
        o - 1 < match_at - dst_at) [[likely]] {
      kzstd_wild_copy(op, lp, ll);
      kzstd_match_copy(op + ll, o, ml);
    } else if (seq_execute_careful(out, static_cast<uint64_t>(op - dst), static_cast<uint64_t>(lp - lits), ll,
                                   ml, o) != 0) {
      return -2;
    }
    op += ll + ml;
    lp += ll;
  }
  run.n = run.nseq - 1 - left;
  kzstd_rbits_seek(st.r, static_cast<uint64_t>(at_word - begin) * 8 + bit);
  st.ll_state = sll;
  st.ml_state = sml;
  st.of_state = sof;
  run.h = h;
  run.p = static_cast<uint64_t>(op - dst);
  run.q = static_cast<uint64_t>(lp - lits);
  return 0;
}

// Sequences section header, tables, then every sequence. The decoded size
// *pos advances by everything the block produced.
template <int Build>
KZSTD_INLINE int seq_decode_body(kzstd_workspace* ws, const uint8_t* src, uint64_t size,
                                 const uint8_t* lits, uint64_t lit_count, uint64_t lit_capacity,
                                 uint8_t* dst, uint64_t capacity, uint64_t* pos, uint32_t* rep) {
  if (size == 0) return -1;
  uint64_t nseq = src[0];
  uint64_t at = 1;
  if (nseq >= 128) {
    if (nseq == 255) {
      if (size < 3) return -1;
      nseq = kzstd_rd16le(src + 1) + 0x7F00;
      at = 3;
    } else {
      if (size < 2) return -1;
      nseq = ((nseq - 128) << 8) + src[1];
      at = 2;
    }
  }
  if (nseq == 0) {
    // Nothing may follow a zero count: a section with stray bytes is corrupt.
    if (at != size) return -2;
    if (lit_count > capacity - *pos) return -2;
    std::memcpy(dst + *pos, lits, lit_count);
    *pos += lit_count;
    return 0;
  }
  if (at >= size) return -1;
  const uint32_t modes = src[at++];
  uint64_t used = 0;
  seq_sink<seq_code::literal_length, 64, 36> ll_sink{&ws->ll_log, ws->seq_tables + kzstd_ll_at, 6, ll_seq_predef, ll_symbol_words};
  int rc = seq_table_mode(ll_sink, (modes >> 6) & 3, 35, 9, src + at, size - at, &used, ws->tables_valid);
  if (rc != 0) return rc;
  at += used;
  seq_sink<seq_code::offset, 32, 32> of_sink{&ws->of_log, ws->seq_tables + kzstd_of_at, 5, of_seq_predef, of_symbol_words};
  rc = seq_table_mode(of_sink, (modes >> 4) & 3, 31, 8, src + at, size - at, &used, ws->tables_valid);
  if (rc != 0) return rc;
  at += used;
  seq_sink<seq_code::match_length, 64, 53> ml_sink{&ws->ml_log, ws->seq_tables + kzstd_ml_at, 6, ml_seq_predef, ml_symbol_words};
  rc = seq_table_mode(ml_sink, (modes >> 2) & 3, 52, 9, src + at, size - at, &used, ws->tables_valid);
  if (rc != 0) return rc;
  at += used;
  ws->tables_valid = 1;

  seq_state st;
  if (kzstd_rbits_init(st.r, src + at, size - at) != 0) return -2;
  st.ll = ws->seq_tables + kzstd_ll_at;
  st.ml = ws->seq_tables + kzstd_ml_at;
  st.of = ws->seq_tables + kzstd_of_at;
  st.ll_state = static_cast<uint32_t>(kzstd_read_checked(st.r, ws->ll_log));
  st.of_state = static_cast<uint32_t>(kzstd_read_checked(st.r, ws->of_log));
  st.ml_state = static_cast<uint32_t>(kzstd_read_checked(st.r, ws->ml_log));

  const seq_output out{lits, lit_count, lit_capacity, dst, capacity};
  uint64_t p = *pos;  // decoded size so far
  uint64_t q = 0;     // next unused literal
  seq_history h{rep[0], uint64_t{rep[2]} << 32 | rep[1]};
  uint64_t n = 0;

  if (nseq > 1 && kzstd_bits_left(st.r) >= 128) {
    kzstd_seq_run run{st, h, ws->seq_tables, out, p, 0, 0, nseq};
    rc = Build == 1 ? kzstd_seq_fast_bmi2(&run) : kzstd_seq_fast_sse(&run);
    if (rc != 0) return rc;
    st = run.st;
    h = run.h;
    p = run.p;
    q = run.q;
    n = run.n;
  }
  for (; n < nseq; ++n) {
    const seq_values v = seq_decode_careful(st, n + 1 < nseq);
    const uint64_t o = seq_offset(v.offset_value, v.lit_length, h);
    if (seq_execute_careful(out, p, q, v.lit_length, v.match_length, o) != 0) return -2;
    p += v.lit_length + v.match_length;
    q += v.lit_length;
  }
  rep[0] = h.r0;
  rep[1] = h.r1();
  rep[2] = h.r2();
  // Every bit of the stream must have been used, no more.
  if (!kzstd_rbits_finished(st.r)) return -2;
  const uint64_t rest = lit_count - q;
  if (rest > capacity - p) return -2;
  std::memcpy(dst + p, lits + q, rest);
  *pos = p + rest;
  return 0;
}

}  // namespace kzstd_detail
