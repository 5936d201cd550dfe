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

template <int Build>
KZSTD_INLINE int seq_table_body(kzstd_fse_table* table, kzstd_fse_entry* storage, uint32_t mode,
                                uint32_t default_log, uint32_t max_symbol, uint32_t max_log,
                                const uint8_t* data, uint64_t size, uint64_t* consumed,
                                int32_t tables_valid, const kzstd_fse_entry* predefined) {
  switch (mode) {
    case 0:  // predefined distribution, copied so that every table in force
             // lies in the workspace at a fixed place
      std::memcpy(storage, predefined, sizeof(kzstd_fse_entry) << default_log);
      *table = {storage, default_log};
      *consumed = 0;
      return 0;
    case 1:  // RLE: one symbol, no bits
      if (size == 0) return -1;
      if (data[0] > max_symbol) return -2;
      storage[0] = {0, data[0], 0};
      *table = {storage, 0};
      *consumed = 1;
      return 0;
    case 2: {  // FSE table description
      if (size == 0) return -1;
      int16_t counts[64];
      uint32_t log = 0;
      const int rc = kzstd_fse_read_counts(counts, max_symbol, max_log, data, size, &log, consumed);
      if (rc != 0) return rc;
      if (kzstd_fse_build(storage, counts, max_symbol + 1, log) != 0) return -2;
      *table = {storage, log};
      return 0;
    }
    default:  // repeat the table of the previous block
      if (!tables_valid) return -2;
      *consumed = 0;
      return 0;
  }
}

// Literal-length and match-length codes packed as baseline | extra bits << 24,
// one load per code in the hot loop.
template <std::size_t N>
constexpr std::array<uint32_t, N> pack_codes(const uint32_t (&base)[N], const uint8_t (&bits)[N]) {
  std::array<uint32_t, N> t{};
  for (std::size_t i = 0; i < N; ++i) t[i] = base[i] | (uint32_t{bits[i]} << 24);
  return t;
}
inline constexpr auto ll_codes = pack_codes(kzstd_ll_base, kzstd_ll_bits);
inline constexpr auto ml_codes = pack_codes(kzstd_ml_base, kzstd_ml_bits);

struct seq_values {
  uint64_t lit_length;
  uint64_t match_length;
  uint32_t offset_value;
};

// Repeat-offset history, most recent first, kept in registers for a section.
struct seq_history {
  uint32_t r0, r1, r2;
};

// Resolves the offset field against the repeat-offset history (RFC 8878
// 3.1.1.5): values above 3 are new offsets; 1 to 3 pick a recent offset, one
// place further along when the literal length is 0 (where the fourth choice is
// the most recent offset minus one).
KZSTD_INLINE uint64_t seq_offset(uint32_t value, uint64_t lit_length, seq_history& h) {
  if (value > 3) {
    h.r2 = h.r1;
    h.r1 = h.r0;
    h.r0 = value - 3;
    return h.r0;
  }
  const uint32_t pick = value - 1 + (lit_length == 0);
  if (pick == 0) return h.r0;
  if (pick == 1) {
    const uint32_t o = h.r1;
    h.r1 = h.r0;
    h.r0 = o;
    return o;
  }
  const uint32_t o = pick == 2 ? h.r2 : h.r0 - 1;
  h.r2 = h.r1;
  h.r1 = h.r0;
  h.r0 = o;
  return o;
}

// Decoder state of one sequences section.
struct seq_state {
  kzstd_rbits r;
  const kzstd_fse_entry* ll;
  const kzstd_fse_entry* ml;
  const kzstd_fse_entry* of;
  uint32_t ll_state;
  uint32_t ml_state;
  uint32_t of_state;
};

// The same near the end of the stream, refilling before every field; the
// last sequence does not update the states.
KZSTD_INLINE seq_values seq_decode_careful(seq_state& st, bool update) {
  kzstd_rbits& r = st.r;
  const kzstd_fse_entry lle = st.ll[st.ll_state];
  const kzstd_fse_entry mle = st.ml[st.ml_state];
  const kzstd_fse_entry ofe = st.of[st.of_state];
  seq_values v;
  const uint32_t of_bits = ofe.symbol;
  v.offset_value = (1u << of_bits) + static_cast<uint32_t>(kzstd_read_checked(r, of_bits));
  v.match_length = kzstd_ml_base[mle.symbol] + kzstd_read_checked(r, kzstd_ml_bits[mle.symbol]);
  v.lit_length = kzstd_ll_base[lle.symbol] + kzstd_read_checked(r, kzstd_ll_bits[lle.symbol]);
  if (update) {
    st.ll_state = lle.baseline + static_cast<uint32_t>(kzstd_read_checked(r, lle.bits));
    st.ml_state = mle.baseline + static_cast<uint32_t>(kzstd_read_checked(r, mle.bits));
    st.of_state = ofe.baseline + static_cast<uint32_t>(kzstd_read_checked(r, ofe.bits));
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

KZSTD_INLINE uint32_t entry_bits(const kzstd_fse_entry* t, uint32_t state) {
  uint32_t e;
  std::memcpy(&e, t + state, 4);
  return e;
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
  int rc = kzstd_seq_table(&ws->ll_table, ws->ll_storage, (modes >> 6) & 3, 6, 35, 9, src + at,
                           size - at, &used, ws->tables_valid, kzstd_ll_predef.data());
  if (rc != 0) return rc;
  at += used;
  rc = kzstd_seq_table(&ws->of_table, ws->of_storage, (modes >> 4) & 3, 5, 31, 8, src + at,
                       size - at, &used, ws->tables_valid, kzstd_of_predef.data());
  if (rc != 0) return rc;
  at += used;
  rc = kzstd_seq_table(&ws->ml_table, ws->ml_storage, (modes >> 2) & 3, 6, 52, 9, src + at,
                       size - at, &used, ws->tables_valid, kzstd_ml_predef.data());
  if (rc != 0) return rc;
  at += used;
  ws->tables_valid = 1;

  seq_state st;
  if (kzstd_rbits_init(st.r, src + at, size - at) != 0) return -2;
  st.ll = ws->ll_table.entries;
  st.ml = ws->ml_table.entries;
  st.of = ws->of_table.entries;
  st.ll_state = static_cast<uint32_t>(kzstd_read_checked(st.r, ws->ll_table.log));
  st.of_state = static_cast<uint32_t>(kzstd_read_checked(st.r, ws->of_table.log));
  st.ml_state = static_cast<uint32_t>(kzstd_read_checked(st.r, ws->ml_table.log));

  const seq_output out{lits, lit_count, lit_capacity, dst, capacity};
  uint64_t p = *pos;  // decoded size so far
  uint64_t q = 0;     // next unused literal
  seq_history h{rep[0], rep[1], rep[2]};
  uint64_t n = 0;

  if (nseq > 1 && kzstd_bits_left(st.r) >= 128) {
    // Hot loop, with the reader in locals: `unread` counts the unread bits of the
    // stream (read from its high end), and `word` holds the 8 bytes starting
    // at bit `base`, loaded so that the unread top bit is in its last byte:
    // reading n bits is one shift and one mask, and a refill is one shift and
    // one load, giving at least 56 bits. While at least 128 bits are unread
    // the loads stay inside the stream; a sequence takes at most 89, and two
    // refills suffice: one before the sequence (offset and match length take
    // at most 47 bits), and one after those when the three extra-bit counts
    // exceed 30 (else the rest takes at most 56).
    const uint8_t* const begin = st.r.start;
    uint64_t unread = st.r.remaining * 8 + st.r.valid;
    uint64_t word = 0;
    uint64_t base = 0;
    uint32_t sll = st.ll_state, sml = st.ml_state, sof = st.of_state;
    // The tables in force always lie in the workspace's storage, so that one
    // register addresses all three.
    const kzstd_fse_entry* const llt = ws->ll_storage;
    const kzstd_fse_entry* const mlt = ws->ml_storage;
    const kzstd_fse_entry* const oft = ws->of_storage;
    // Cursors, and the highest addresses the wide copies, with their 64 bytes
    // of margin, may reach in the literals and in the output (0: never).
    // Addresses as integers, so that a limit may lie before its buffer.
    uint8_t* op = dst + p;
    const uint8_t* lp = lits;
    const uintptr_t dst_at = reinterpret_cast<uintptr_t>(dst);
    const uintptr_t lit_limit =
        lit_capacity >= 64 ? reinterpret_cast<uintptr_t>(lits) + std::min(lit_count, lit_capacity - 64) : 0;
    const uintptr_t out_limit = capacity >= 64 ? dst_at + (capacity - 64) : 0;
    auto refill = [&] {
      const uint64_t word_at = (unread >> 3) - 7;
      word = kzstd_rd64le(begin + word_at);
      base = word_at * 8;
    };
    auto read = [&](uint32_t nb) {
      unread -= nb;
      return low_bits<Build>(word >> (unread - base), nb);
    };
    for (uint64_t left = nseq - 1; left != 0 && unread >= 128; --left) {
      const uint32_t lle = entry_bits(llt, sll);
      const uint32_t mle = entry_bits(mlt, sml);
      const uint32_t ofe = entry_bits(oft, sof);
      const uint32_t llc = ll_codes[(lle >> 16) & 0xFF];
      const uint32_t mlc = ml_codes[(mle >> 16) & 0xFF];
      const uint32_t of_bits = (ofe >> 16) & 0xFF;
      const uint32_t ml_bits = mlc >> 24;
      const uint32_t ll_bits = llc >> 24;
      refill();
      // Offset codes above 1 are new offsets (values 4 and up); codes 0 and
      // 1 pick a repeat offset, which depends on whether the literal length
      // is 0, that is whether its code is 0.
      uint64_t o;
      if (of_bits > 1) [[likely]] {
        o = (1u << of_bits) + static_cast<uint32_t>(read(of_bits)) - 3;
        h.r2 = h.r1;
        h.r1 = h.r0;
        h.r0 = static_cast<uint32_t>(o);
      } else {
        const uint32_t value = 1 + of_bits + (of_bits ? static_cast<uint32_t>(read(1)) : 0);
        o = seq_offset(value, (llc & 0xFFFFFF), h);
      }
      // Most literal and match lengths have no extra bits: skip the read.
      uint64_t ml = mlc & 0xFFFFFF;
      if (ml_bits) ml += read(ml_bits);
      if (of_bits + ml_bits + ll_bits > 30) refill();
      uint64_t ll = llc & 0xFFFFFF;
      if (ll_bits) ll += read(ll_bits);
      sll = (lle & 0xFFFF) + static_cast<uint32_t>(read(lle >> 24));
      sml = (mle & 0xFFFF) + static_cast<uint32_t>(read(mle >> 24));
      sof = (ofe & 0xFFFF) + static_cast<uint32_t>(read(ofe >> 24));
      ++n;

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
    kzstd_rbits_seek(st.r, unread);
    st.ll_state = sll;
    st.ml_state = sml;
    st.of_state = sof;
    p = static_cast<uint64_t>(op - dst);
    q = static_cast<uint64_t>(lp - lits);
  }
  for (; n < nseq; ++n) {
    const seq_values v = seq_decode_careful(st, n + 1 < nseq);
    const uint64_t o = seq_offset(v.offset_value, v.lit_length, h);
    if (seq_execute_careful(out, p, q, v.lit_length, v.match_length, o) != 0) return -2;
    p += v.lit_length + v.match_length;
    q += v.lit_length;
  }
  rep[0] = h.r0;
  rep[1] = h.r1;
  rep[2] = h.r2;
  // Every bit of the stream must have been used, no more.
  if (!kzstd_rbits_finished(st.r)) return -2;
  const uint64_t rest = lit_count - q;
  if (rest > capacity - p) return -2;
  std::memcpy(dst + p, lits + q, rest);
  *pos = p + rest;
  return 0;
}

}  // namespace kzstd_detail
