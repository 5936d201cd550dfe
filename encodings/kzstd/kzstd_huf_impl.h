// Huffman-coded literals (RFC 8878 sections 3.1.1.3.1 and 4.2): the tree
// description with its weights, the decoding table, and the one- and
// four-stream decoders. Written once; kzstd_baseline.cpp and
// x86/kzstd_bmi2.cpp instantiate it for their instruction sets.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "kzstd_bits.h"
#include "kzstd_fse.h"
#include "kzstd_internal.h"

namespace kzstd_detail {

// Decodes the FSE-compressed weights of a tree description: two states share
// one table and alternate; when an update runs past the stream's end, the
// other state's symbol is the last weight (RFC 8878 4.2.1.2).
KZSTD_INLINE int huf_fse_weights(kzstd_workspace* ws, const uint8_t* data, uint64_t size,
                                 uint8_t* weights, uint32_t* count) {
  uint32_t log = 0;
  uint64_t header = 0;
  int rc = kzstd_fse_read_counts(ws->weight_counts, 11, 6, data, size, &log, &header);
  if (rc != 0) return rc;
  if (kzstd_fse_build(ws->weight_storage, ws->weight_counts, 12, log) != 0) return -2;
  ws->weight_table = {ws->weight_storage, log};
  const kzstd_fse_entry* t = ws->weight_storage;
  kzstd_rbits r;
  if (kzstd_rbits_init(r, data + header, size - header) != 0) return -2;
  uint32_t s1 = static_cast<uint32_t>(kzstd_read_checked(r, log));
  uint32_t s2 = static_cast<uint32_t>(kzstd_read_checked(r, log));
  uint32_t n = 0;
  // While 8 bytes are still unloaded no read can run past the stream, and
  // four updates of at most 6 bits fit in one refill.
  while (r.remaining >= 8 && n + 4 <= 255) {
    kzstd_refill_fast(r);
    for (int k = 0; k < 2; ++k) {
      weights[n++] = t[s1].symbol;
      s1 = t[s1].baseline + static_cast<uint32_t>(kzstd_read(r, t[s1].bits));
      weights[n++] = t[s2].symbol;
      s2 = t[s2].baseline + static_cast<uint32_t>(kzstd_read(r, t[s2].bits));
    }
  }
  // Then one weight at a time: emits the symbol of state `a` and advances
  // it; 1 to go on, 0 when the update ran past the stream's end (then `b`'s
  // symbol is the last weight), -2 past 255 weights.
  auto step = [&](uint32_t& a, uint32_t b) {
    if (n >= 255) return -2;
    weights[n++] = t[a].symbol;
    a = t[a].baseline + static_cast<uint32_t>(kzstd_read_checked(r, t[a].bits));
    if (!r.exhausted) return 1;
    if (n >= 255) return -2;
    weights[n++] = t[b].symbol;
    return 0;
  };
  for (;;) {
    rc = step(s1, s2);
    if (rc == 1) rc = step(s2, s1);
    if (rc != 1) break;
  }
  if (rc != 0) return rc;
  *count = n;
  return 0;
}

// Fills `count` 16-bit entries (a power of two) with the same value.
KZSTD_INLINE void huf_fill(uint16_t* e, uint32_t count, uint16_t value) {
  if (count < 4) {
    for (uint32_t i = 0; i < count; ++i) e[i] = value;
    return;
  }
  const uint64_t v4 = value * 0x0001000100010001ull;
  if (count == 4) {
    std::memcpy(e, &v4, 8);
    return;
  }
  for (uint32_t i = 0; i < count; i += 8) {
    std::memcpy(e + i, &v4, 8);
    std::memcpy(e + i + 4, &v4, 8);
  }
}

template <int Build>
KZSTD_INLINE int huf_read_body(kzstd_workspace* ws, const uint8_t* data, uint64_t size,
                               uint64_t* consumed) {
  if (size == 0) return -1;
  uint8_t weights[256];
  uint32_t n = 0;  // weights given; the last symbol's weight is implied
  uint64_t used = 0;
  const uint32_t h = data[0];
  if (h >= 128) {
    n = h - 127;
    used = 1 + (h - 126) / 2;
    if (size < used) return -1;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t b = data[1 + i / 2];
      weights[i] = (i & 1) ? (b & 15) : (b >> 4);
    }
  } else {
    if (h == 0 || size < uint64_t{h} + 1) return -1;
    const int rc = huf_fse_weights(ws, data + 1, h, weights, &n);
    if (rc != 0) return rc;
    used = uint64_t{h} + 1;
  }
  // Symbols are counted and sorted in four lanes of q consecutive symbols,
  // each with its own counters, so that increments of one counter do not
  // queue behind each other. The lanes cover the implied last symbol too;
  // the padding has weight 0 and takes no entries.
  const uint32_t q = (n + 4) / 4;
  std::memset(weights + n, 0, 4 * q - n);
  uint32_t lane_count[4][16] = {};
  for (uint32_t i = 0; i < q; ++i)
    for (uint32_t l = 0; l < 4; ++l) ++lane_count[l][weights[l * q + i]];
  uint32_t rank_count[16];
  uint32_t total = 0;
  for (uint32_t w = 0; w < 16; ++w) {
    rank_count[w] = lane_count[0][w] + lane_count[1][w] + lane_count[2][w] + lane_count[3][w];
    if (w > 11 && rank_count[w]) return -2;
    if (w) total += rank_count[w] << (w - 1);
  }
  if (total == 0) return -2;
  const uint32_t max_bits = static_cast<uint32_t>(std::bit_width(total));
  if (max_bits > 11) return -2;
  const uint32_t rest = (1u << max_bits) - total;
  if (rest & (rest - 1)) return -2;  // not a power of two
  const uint32_t last = static_cast<uint32_t>(std::countr_zero(rest)) + 1;
  weights[n] = static_cast<uint8_t>(last);
  --lane_count[n / q][0];
  ++lane_count[n / q][last];
  ++rank_count[last];
  // Lowest weight (longest code) first, symbols in order within a weight:
  // sort the symbols by weight (weight 0 last, out of the way), then fill one
  // weight class at a time, where every symbol takes the same number of
  // entries.
  uint32_t next[4][16];
  uint32_t at = 0;
  for (uint32_t w = 1; w <= 12; ++w) {
    const uint32_t c = w == 12 ? 0 : w;
    for (uint32_t l = 0; l < 4; ++l) {
      next[l][c] = at;
      at += lane_count[l][c];
    }
  }
  uint8_t sorted[256];
  for (uint32_t i = 0; i < q; ++i)
    for (uint32_t l = 0; l < 4; ++l) {
      const uint32_t sym = l * q + i;
      sorted[next[l][weights[sym]]++] = static_cast<uint8_t>(sym);
    }
  // The table is indexed by 11 bits whatever the longest code: a code of
  // length n takes 2^(11 - n) entries, so the decoders shift by a constant.
  uint16_t* e = ws->huf.entries;
  const uint8_t* sym = sorted;
  const uint32_t scale = kzstd_huf_index_bits - max_bits;
  for (uint32_t w = 1; w <= 11; ++w) {
    const uint32_t count = rank_count[w];
    const uint32_t bits = max_bits + 1 - w;
    const uint32_t span = 1u << (w - 1 + scale);
    if (span == 1) {
      for (uint32_t i = 0; i < count; ++i) e[i] = static_cast<uint16_t>(sym[i] << 8 | bits);
    } else if (span == 2) {
      for (uint32_t i = 0; i < count; ++i) huf_fill(e + 2 * i, 2, static_cast<uint16_t>(sym[i] << 8 | bits));
    } else {
      for (uint32_t i = 0; i < count; ++i) huf_fill(e + i * span, span, static_cast<uint16_t>(sym[i] << 8 | bits));
    }
    e += count * span;
    sym += count;
  }
  ws->huf.max_bits = max_bits;
  *consumed = used;
  return 0;
}

// One stream, four symbols per refill while the container has room.
KZSTD_INLINE int huf_decode_1x(const kzstd_huf_table& table, const uint8_t* src, uint64_t size,
                               uint8_t* dst, uint64_t regenerated) {
  kzstd_rbits r;
  if (kzstd_rbits_init(r, src, size) != 0) return -2;
  const uint16_t* dt = table.entries;
  const uint32_t bits = table.max_bits;
  constexpr uint32_t shift = 64 - kzstd_huf_index_bits;
  uint64_t i = 0;
  for (;;) {
    kzstd_refill(r);
    if (r.valid < 4 * bits || i + 4 > regenerated) break;
    for (int k = 0; k < 4; ++k) {
      const uint32_t e = dt[r.bits >> shift];
      dst[i++] = static_cast<uint8_t>(e >> 8);
      kzstd_skip(r, e & 0xFF);
    }
  }
  while (i < regenerated) {
    if (r.valid < bits) kzstd_refill(r);
    const uint32_t e = dt[r.bits >> shift];
    dst[i++] = static_cast<uint8_t>(e >> 8);
    kzstd_skip_checked(r, e & 0xFF);
  }
  return kzstd_rbits_finished(r) ? 0 : -2;
}

// Decodes five symbols from a reader known to hold at least 5 x max_bits bits.
// Shift counts use the whole entry: shifts take their count modulo 64, and
// code lengths are below 64, so the symbol byte above does not matter.
KZSTD_INLINE void huf_five(const uint16_t* dt, uint32_t shift, kzstd_rbits& r, uint8_t* out) {
  for (int k = 0; k < 5; ++k) {
    const uint32_t e = dt[r.bits >> shift];
    out[k] = static_cast<uint8_t>(e >> 8);
    r.bits <<= (e & 63);
    r.valid -= e & 0xFF;
  }
}

}  // namespace kzstd_detail

// Converts a stream of the four-stream fast loop (the 8 bytes at `ip` with
// the bits consumed from them counted by the marker bit's position) into a
// careful reader at the same bit.
KZSTD_INLINE void kzstd_fast_handoff(kzstd_rbits& r, const uint8_t* begin, const uint8_t* ip,
                                     uint64_t container) {
  const uint32_t used = static_cast<uint32_t>(std::countr_zero(container));
  r.start = begin;
  r.remaining = static_cast<uint64_t>(ip - begin);
  r.bits = kzstd_rd64le(ip) << used;
  r.valid = 64 - used;
  r.exhausted = 0;
}

namespace kzstd_detail {

KZSTD_INLINE int huf_decode_4x(const kzstd_huf_table& table, const uint8_t* src, uint64_t size,
                               uint8_t* dst, uint64_t regenerated) {
  if (size <= 5) return -1;
  const uint64_t s1 = kzstd_rd16le(src), s2 = kzstd_rd16le(src + 2), s3 = kzstd_rd16le(src + 4);
  if (6 + s1 + s2 + s3 > size) return -2;
  const uint8_t* begin[4] = {src + 6, src + 6 + s1, src + 6 + s1 + s2, src + 6 + s1 + s2 + s3};
  const uint8_t* end[4] = {begin[1], begin[2], begin[3], src + size};
  kzstd_rbits r[4];
  for (int k = 0; k < 4; ++k)
    if (kzstd_rbits_init(r[k], begin[k], static_cast<uint64_t>(end[k] - begin[k])) != 0) return -2;

  const uint16_t* dt = table.entries;
  const uint32_t bits = table.max_bits;
  constexpr uint32_t shift = 64 - kzstd_huf_index_bits;
  const uint64_t seg = (regenerated + 3) / 4;
  uint8_t* op[4];
  uint8_t* oend[4];
  for (int k = 0; k < 4; ++k) {
    op[k] = dst + std::min<uint64_t>(k * seg, regenerated);
    oend[k] = dst + std::min<uint64_t>((k + 1) * seg, regenerated);
  }
  // Each pass takes five symbols from every stream and stores them one byte
  // at a time (the compiler writes the symbol byte of the table entry
  // directly, cheaper than assembling an 8-byte word); the pass count stays
  // 4 symbols short of each range, which also leaves room for whole-word
  // stores.
  uint64_t passes = regenerated >= 17 ? (seg - 4) / 5 : 0;

  bool all_long = true;
  for (int k = 0; k < 4; ++k) all_long = all_long && end[k] - begin[k] >= 8;
  if (passes > 0 && all_long) {
    // Phase 1: each container keeps a marker bit just below its unread bits,
    // so the bits consumed since the last load are its trailing zero count
    // and a refill is one unaligned load, with no separate counter.
    // The four streams are spelled out as separate locals, and their outputs
    // share one cursor (stream k writes seg * k bytes further on), so that
    // containers, load addresses and cursor all stay in registers.
    const uint8_t *ip0 = end[0] - 8, *ip1 = end[1] - 8, *ip2 = end[2] - 8, *ip3 = end[3] - 8;
    auto first = [&](int k) { return (kzstd_rd64le(end[k] - 8) | 1) << (std::countl_zero(end[k][-1]) + 1); };
    uint64_t c0 = first(0), c1 = first(1), c2 = first(2), c3 = first(3);
    uint8_t* o = op[0];
    // Five symbols from one stream, then its refill: the marker bit keeps
    // the container non-zero, and its trailing zeros count the bits used.
    auto pass = [dt](uint64_t& ck, const uint8_t*& ipk, uint8_t* out) {
      for (int j = 0; j < 5; ++j) {
        const uint32_t e = dt[ck >> shift];
        out[j] = static_cast<uint8_t>(e >> 8);
        ck <<= (e & 63);
      }
      const uint32_t used = static_cast<uint32_t>(__builtin_ctzll(ck));
      ipk -= used >> 3;
      ck = (kzstd_rd64le(ipk) | 1) << (used & 7);
    };
    for (;;) {
      // A pass consumes at most 55 bits, so a refill moves back at most 7
      // bytes: this many passes cannot step before any stream's start.
      uint64_t safe = passes;
      safe = std::min<uint64_t>(safe, static_cast<uint64_t>(ip0 - begin[0]) / 7);
      safe = std::min<uint64_t>(safe, static_cast<uint64_t>(ip1 - begin[1]) / 7);
      safe = std::min<uint64_t>(safe, static_cast<uint64_t>(ip2 - begin[2]) / 7);
      safe = std::min<uint64_t>(safe, static_cast<uint64_t>(ip3 - begin[3]) / 7);
      if (safe == 0) break;
      passes -= safe;
      for (uint8_t* const stop = o + 5 * safe; o != stop; o += 5) {
        pass(c0, ip0, o);
        pass(c1, ip1, o + seg);
        pass(c2, ip2, o + 2 * seg);
        pass(c3, ip3, o + 2 * seg + seg);
      }
    }
    const uint64_t done = static_cast<uint64_t>(o - op[0]);
    for (int k = 0; k < 4; ++k) op[k] += done;
    kzstd_fast_handoff(r[0], begin[0], ip0, c0);
    kzstd_fast_handoff(r[1], begin[1], ip1, c1);
    kzstd_fast_handoff(r[2], begin[2], ip2, c2);
    kzstd_fast_handoff(r[3], begin[3], ip3, c3);
  }
  // Phase 2: the remaining passes with careful readers.
  while (passes > 0) {
    bool room = true;
    for (int k = 0; k < 4; ++k) {
      kzstd_refill(r[k]);
      room = room && r[k].valid >= 5 * bits;
    }
    if (!room) break;
    for (int k = 0; k < 4; ++k) {
      huf_five(dt, shift, r[k], op[k]);
      op[k] += 5;
    }
    --passes;
  }
  // Phase 3: the rest of each range, one symbol at a time.
  for (int k = 0; k < 4; ++k) {
    kzstd_rbits& rk = r[k];
    for (uint8_t* o = op[k]; o < oend[k]; ++o) {
      if (rk.valid < bits) kzstd_refill(rk);
      const uint32_t e = dt[rk.bits >> shift];
      *o = static_cast<uint8_t>(e >> 8);
      kzstd_skip_checked(rk, e & 0xFF);
    }
    if (!kzstd_rbits_finished(rk)) return -2;
  }
  return 0;
}

template <int Build>
KZSTD_INLINE int huf_decode_body(kzstd_workspace* ws, const uint8_t* data, uint64_t size,
                                 uint8_t* dst, uint64_t regenerated, bool four_streams) {
  return four_streams ? huf_decode_4x(ws->huf, data, size, dst, regenerated)
                      : huf_decode_1x(ws->huf, data, size, dst, regenerated);
}

}  // namespace kzstd_detail
