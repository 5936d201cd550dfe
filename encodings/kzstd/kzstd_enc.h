// Internal records and entry points of the Zstandard encoder: the match
// finder's sequences, the forward bit writer of the entropy streams, FSE
// compression tables and the per-call scratch area of the block coder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "kzstd_bits.h"
#include "kzstd_internal.h"

// One sequence of a block: `lit_len` literals, then `match_len` bytes copied
// from `offset_value` back, in RFC 8878 terms: 1 to 3 name a repeat offset,
// anything larger is the distance plus 3.
struct kzstd_seq {
  uint32_t lit_len;
  uint32_t match_len;
  uint32_t offset_value;
};

// Length of the common prefix of a and b, at most `limit` bytes.
uint32_t kzstd_match_len(const uint8_t* a, const uint8_t* b, uint32_t limit);

// Offset value for a match at `distance` after `lit_len` literals, updating
// the repeat history (three offsets, most recent first) as a decoder will.
uint32_t kzstd_enc_offset(uint32_t* history, uint32_t distance, uint32_t lit_len);

// Little-endian field of `bytes` bytes (headers and size fields).
KZSTD_INLINE void kzstd_put_le(uint8_t* p, uint64_t v, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Forward bit writer, least significant bit first. Zstandard's entropy streams
// are read backwards, so the value appended last is the one read first.
struct kzstd_wbits {
  uint8_t* dst;
  uint64_t capacity;
  uint64_t written;
  uint64_t acc;
  uint32_t count;  // bits held in acc
  uint32_t overflow;
};

KZSTD_INLINE void kzstd_wbits_init(kzstd_wbits& w, uint8_t* dst, uint64_t capacity) {
  w = {dst, capacity, 0, 0, 0, 0};
}

// Appends the low n bits of value (n <= 32) and stores 4 bytes once 32 or
// more bits are held.
KZSTD_INLINE void kzstd_wbits_add(kzstd_wbits& w, uint64_t value, uint32_t n) {
  w.acc |= (value & ((uint64_t{1} << n) - 1)) << w.count;
  w.count += n;
  if (w.count >= 32) {
    if (w.capacity - w.written >= 4) {
      const uint32_t low = static_cast<uint32_t>(w.acc);
      std::memcpy(w.dst + w.written, &low, 4);
      w.written += 4;
    } else {
      w.overflow = 1;
    }
    w.acc >>= 32;
    w.count -= 32;
  }
}

// Appends the end mark (one 1 bit) and the bits still held. Returns the
// stream's size, or 0 when it did not fit.
uint64_t kzstd_wbits_close(kzstd_wbits& w);

// The same bit order for the hot loops, flushed by the caller: up to 56 bits
// may be appended between flushes (so at most 63 are held, fewer than 8
// whole bytes), and a flush stores whole bytes, 8 at a time while that much
// room is left. Its bytes equal kzstd_wbits' for the
// same bits, including where the room runs out.
struct kzstd_fbits {
  uint8_t* p;
  uint8_t* end;
  uint64_t acc;
  uint32_t count;
  uint32_t overflow;
};

KZSTD_INLINE void kzstd_fbits_init(kzstd_fbits& w, uint8_t* dst, uint64_t capacity) {
  w = {dst, dst + capacity, 0, 0, 0};
}

// Appends a value that has no bits at or above n.
KZSTD_INLINE void kzstd_fbits_put(kzstd_fbits& w, uint64_t value, uint32_t n) {
  w.acc |= value << w.count;
  w.count += n;
}

KZSTD_INLINE void kzstd_fbits_flush(kzstd_fbits& w) {
  const uint32_t bytes = w.count >> 3;
  if (w.end - w.p >= 8) [[likely]] {
    std::memcpy(w.p, &w.acc, 8);
  } else {
    for (uint32_t i = 0; i < bytes; ++i) {
      if (w.p + i >= w.end) {
        w.overflow = 1;
        break;
      }
      w.p[i] = static_cast<uint8_t>(w.acc >> (8 * i));
    }
    if (w.overflow) w.p = w.end - bytes;  // stays in range; the stream is discarded
  }
  w.p += bytes;
  w.acc >>= 8 * bytes;
  w.count &= 7;
}

// Appends the end mark and the bits still held; returns the stream's size
// from `start`, or 0 when it did not fit.
KZSTD_INLINE uint64_t kzstd_fbits_close(kzstd_fbits& w, const uint8_t* start) {
  kzstd_fbits_put(w, 1, 1);
  kzstd_fbits_flush(w);
  if (w.count > 0) {
    if (w.p >= w.end) w.overflow = 1;
    else *w.p++ = static_cast<uint8_t>(w.acc);
  }
  return w.overflow ? 0 : static_cast<uint64_t>(w.p - start);
}

// FSE compression table (tANS encoder): next states by symbol and the two
// per-symbol transforms that give the bit count and the state range.
struct kzstd_fse_ctable {
  uint16_t states[512];
  struct {
    int32_t delta_bits;
    int32_t delta_find;
  } symbol[256];
  uint32_t log;
};

// Encoder state over one compression table.
struct kzstd_fse_cstate {
  uint32_t value;
  const kzstd_fse_ctable* table;
};

// The state a symbol starts in: its smallest, so that the decoder's first
// update of it reads at least one bit.
KZSTD_INLINE void kzstd_fse_init_state(kzstd_fse_cstate& s, const kzstd_fse_ctable* t, uint32_t symbol) {
  const int32_t delta = t->symbol[symbol].delta_bits;
  const uint32_t b = static_cast<uint32_t>(delta + 32768) >> 16;
  const uint32_t value = static_cast<uint32_t>((static_cast<int32_t>(b << 16) - delta)) >> b;
  s.value = t->states[static_cast<int32_t>(value) + t->symbol[symbol].delta_find];
  s.table = t;
}

KZSTD_INLINE void kzstd_fse_encode(kzstd_wbits& w, kzstd_fse_cstate& s, uint32_t symbol) {
  const auto& tr = s.table->symbol[symbol];
  const uint32_t n = (s.value + static_cast<uint32_t>(tr.delta_bits)) >> 16;
  kzstd_wbits_add(w, s.value, n);
  s.value = s.table->states[static_cast<int32_t>(s.value >> n) + tr.delta_find];
}

// Masks of the low n bits, n from 0 to 16: one load instead of building one.
inline constexpr uint16_t kzstd_low_bits[17] = {0,     1,     3,     7,     15,    31,    63,    127,   255,
                                                 511,   1023,  2047,  4095,  8191,  16383, 32767, 65535};

KZSTD_INLINE void kzstd_fse_encode(kzstd_fbits& w, kzstd_fse_cstate& s, uint32_t symbol) {
  const auto& tr = s.table->symbol[symbol];
  const uint32_t n = (s.value + static_cast<uint32_t>(tr.delta_bits)) >> 16;
  kzstd_fbits_put(w, s.value & kzstd_low_bits[n], n);
  s.value = s.table->states[static_cast<int32_t>(s.value >> n) + tr.delta_find];
}

KZSTD_INLINE void kzstd_fse_flush(kzstd_fbits& w, const kzstd_fse_cstate& s) {
  kzstd_fbits_put(w, s.value & ((1u << s.table->log) - 1), s.table->log);
}

KZSTD_INLINE void kzstd_fse_flush(kzstd_wbits& w, const kzstd_fse_cstate& s) {
  kzstd_wbits_add(w, s.value, s.table->log);
}

// Normalizes `total` occurrences to 2^log (kzstd_enc_fse.cpp). Returns
// non-zero on success, 0 when one symbol would take the whole table.
int kzstd_fse_normalize(const uint32_t* counts, uint32_t symbols, uint32_t total, uint32_t log,
                        int16_t* normalized);
// Builds the compression table of normalized counts (-1: below one). Returns
// 0, or -2 when the counts do not spread over the table.
int kzstd_fse_build_ct(kzstd_fse_ctable* ct, const int16_t* normalized, uint32_t symbols, uint32_t log);
// Writes the table header of RFC 8878 section 4.1.1. Returns its size, or 0
// when it does not fit or the counts do not add up to the table.
uint64_t kzstd_fse_write_counts(uint8_t* dst, uint64_t room, const int16_t* normalized, uint32_t symbols,
                                uint32_t log);

// Writes one Huffman stream of `count` literals; returns its size or 0.
uint64_t kzstd_huf_write_stream(uint8_t* dst, uint64_t room, const uint8_t* literals, uint64_t count,
                                const uint16_t* codes, const uint8_t* lengths);

// Working memory of the block coder, reused by every block of a call.
struct kzstd_enc_scratch {
  struct free_deleter {
    void operator()(void* p) const { std::free(p); }
  };
  kzstd_fse_ctable tables[4];  // literal length, match length, offset, Huffman weights
  int32_t table_is_default[3]; // tables[i] currently holds the predefined distribution
  // Decodes the tree descriptions written, as a check. The decoder's
  // workspace carries a whole block of literals that the check never uses, so
  // it is allocated apart, the first time a description needs checking.
  std::unique_ptr<kzstd_workspace, free_deleter> check;
  uint32_t literal_counts[256];
  uint8_t sorted[256];         // Huffman tree construction
  uint32_t node_count[512];
  uint16_t parent[512];
  uint8_t code_len[256];
  uint16_t code[256];
  uint8_t weight[256];
  uint32_t seq_counts[3][256];
  int16_t normalized[3][256];
};

// Prepares a freshly allocated scratch area.
void kzstd_enc_scratch_init(kzstd_enc_scratch* s);

// Codes the body of a compressed block (literals and sequences sections) into
// dst, at most `room` bytes. Returns its size, or 0 when the block has to be
// stored raw.
uint64_t kzstd_enc_block(kzstd_enc_scratch* s, const kzstd_seq* seqs, uint32_t seq_count,
                         const uint8_t* literals, uint32_t literal_count, int level, uint8_t* dst,
                         uint64_t room);

// Literals section alone (kzstd_enc_literals.cpp); returns its size, or 0
// when even raw literals do not fit.
uint64_t kzstd_enc_literals(kzstd_enc_scratch* s, const uint8_t* literals, uint32_t count, uint8_t* dst,
                            uint64_t room);

// Hash and chain tables of the match finder, 2^log entries each. A hash entry
// holds the newest position with that hash plus 1 (0: empty); the chain entry
// of a position (masked to the table) the previous one with the same hash.
struct kzstd_match_tables {
  uint32_t* hash;
  uint32_t* chain;
  uint32_t log;
};

// Finds the sequences of the block [block_start, block_end) of src
// (kzstd_enc_match.cpp): at most (block size / 4) + 1 of them go to seqs, the
// literals they skip to lits (block size bytes), and the repeat history is
// updated as the decoder will. Returns the number of sequences.
uint32_t kzstd_find_matches(const kzstd_match_tables& t, const uint8_t* src, uint32_t block_start,
                            uint32_t block_end, int level, uint32_t* rep, kzstd_seq* seqs, uint8_t* lits,
                            uint32_t* lit_count);
