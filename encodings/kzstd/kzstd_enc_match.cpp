// Match finding for the encoder: a hash chain over 4-byte prefixes with a
// bounded search depth, a check of the most recent repeat offset at the next
// position, optional lazy evaluation one byte ahead, and acceleration over
// stretches without matches. Produces one block's sequences and literals.
#include <bit>
#include <cstring>

#include "kzstd_enc.h"

namespace {

// Offsets are coded by the position of their highest bit, and the offset
// codes stop at 28: distance + 3 must stay below 2^29.
constexpr uint32_t max_distance = (1u << 29) - 4;

constexpr uint32_t lazy_limit = 32;   // matches this long are taken without looking ahead
constexpr uint32_t good_enough = 64;  // a match this long ends a chain walk

KZSTD_INLINE uint32_t common_prefix(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t i = 0;
  while (i + 8 <= limit) {
    const uint64_t x = kzstd_rd64le(a + i) ^ kzstd_rd64le(b + i);
    if (x != 0) return i + static_cast<uint32_t>(std::countr_zero(x)) / 8;
    i += 8;
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

KZSTD_INLINE uint32_t hash4(uint32_t v, uint32_t log) { return (v * 0x9E3779B1u) >> (32 - log); }

struct Finder {
  const uint8_t* src;
  uint32_t* hash;
  uint32_t* chain;
  uint32_t log;
  uint32_t mask;
  uint32_t depth;
  uint32_t block_start;
  uint32_t block_end;
};

// Oldest position a match at p may refer to: the block's start when matches
// stay inside their block, else as far as an offset code reaches.
template <bool Wide>
KZSTD_INLINE uint32_t lowest(const Finder& f, uint32_t p) {
  if constexpr (Wide) return p > max_distance ? p - max_distance : 0;
  else return f.block_start;
}

KZSTD_INLINE void insert(const Finder& f, uint32_t q) {
  const uint32_t h = hash4(kzstd_rd32le(f.src + q), f.log);
  f.chain[q & f.mask] = f.hash[h];
  f.hash[h] = q + 1;
}

// Next older candidate in a chain, as a position: the chain entry minus 1,
// which is all ones where the chain ends.
KZSTD_INLINE uint32_t older(const Finder& f, uint32_t c) {
  return f.chain[c & f.mask] - 1;
}

// Whether a walk goes on from c (a candidate, or the position searched for)
// to `next`: the chain continues (its end reads as all ones), the link is
// older than c (a slot that a newer position has reused is not) and not
// older than `low`. One unsigned comparison covers all three.
KZSTD_INLINE bool walk_on(uint32_t next, uint32_t c, uint32_t low) { return next - low < c - low; }

// Whether a match at p + 1 is clearly better than one of length `best` at p.
template <bool Wide>
KZSTD_INLINE bool better_next(const Finder& f, uint32_t p, uint32_t best) {
  const uint32_t q = p + 1;
  const uint32_t low = lowest<Wide>(f, q);
  const uint32_t limit = f.block_end - q;
  // Both ways to win, 64 bytes or more or best + 2 or more, need best + 2
  // bytes (best is below 32): a candidate whose four bytes ending at offset
  // best + 1 differ from those at p + 1 is passed over without measuring it.
  // Every indexed position lies before p + 1.
  if (best + 1 >= limit) return false;
  const uint32_t probe = best - 2;
  const uint32_t want = kzstd_rd32le(f.src + q + probe);
  uint32_t c = f.hash[hash4(kzstd_rd32le(f.src + q), f.log)] - 1;
  if (!walk_on(c, q, low)) return false;
  for (uint32_t left = f.depth;;) {
    const uint32_t next = older(f, c);  // loaded first: the walk waits on it
    if (kzstd_rd32le(f.src + c + probe) == want && common_prefix(f.src + q, f.src + c, limit) > best + 1)
      return true;
    if (--left == 0 || !walk_on(next, c, low)) return false;
    c = next;
  }
}

template <bool Lazy, bool Wide>
uint32_t find_block(const Finder& f, uint32_t* rep, kzstd_seq* seqs, uint8_t* lits, uint32_t* lit_count) {
  const uint8_t* const src = f.src;
  const uint32_t be = f.block_end;
  uint32_t n = 0, nl = 0, anchor = f.block_start, misses = 0;
  auto emit = [&](uint32_t at, uint32_t len, uint32_t distance) {
    const uint32_t ll = at - anchor;
    // Short runs of literals are the common case: one 16-byte move when
    // both sides have room for it (the match follows them in the block,
    // and the literal buffer is as long as the block).
    if (ll <= 16 && be - at >= 16) {
      std::memcpy(lits + nl, src + anchor, 16);
    } else {
      std::memcpy(lits + nl, src + anchor, ll);
    }
    nl += ll;
    seqs[n++] = {ll, len, kzstd_enc_offset(rep, distance, ll)};
    anchor = at + len;
    misses = 0;
  };
  // Positions are compared as distances to the block's end, which cannot
  // wrap even for a block that ends just below 4 GiB.
  uint32_t p = f.block_start;
  while (be - p >= 4) {
    const uint32_t cur = kzstd_rd32le(src + p);
    // The most recent offset, tried one byte ahead so that the literal
    // before it keeps the cheapest repeat code.
    uint32_t g = 0;
    const uint32_t r = rep[0];
    if (be - p >= 5 && r <= p + 1 - lowest<Wide>(f, p + 1) &&
        kzstd_rd32le(src + p + 1) == kzstd_rd32le(src + p + 1 - r)) {
      g = common_prefix(src + p + 1, src + p + 1 - r, be - p - 1);
    }
    const uint32_t h = hash4(cur, f.log);
    // The next position's bucket is needed next, whatever happens here.
    if (be - p >= 5) __builtin_prefetch(f.hash + hash4(kzstd_rd32le(src + p + 1), f.log));
    uint32_t cand = f.hash[h];
    f.chain[p & f.mask] = cand;
    f.hash[h] = p + 1;

    uint32_t best = 0, best_pos = 0;
    const uint32_t low = lowest<Wide>(f, p);
    const uint32_t limit = be - p;
    if (walk_on(cand - 1, p, low)) {
      // Only a candidate that can beat the best so far is measured: one
      // that agrees with p on the four bytes ending at offset best (the
      // first four while there is no best).
      uint32_t probe = 0;
      uint32_t want = cur;
      uint32_t c = cand - 1u;
      for (uint32_t left = f.depth;;) {
        const uint32_t next = older(f, c);  // loaded first: the walk waits on it
        if (kzstd_rd32le(src + c + probe) == want) {
          const uint32_t len = common_prefix(src + p, src + c, limit);
          if (len > best) {
            best = len;
            best_pos = c;
            if (len >= good_enough || len == limit) break;
            probe = len - 3;
            want = kzstd_rd32le(src + p + probe);
          }
        }
        if (--left == 0 || !walk_on(next, c, low)) break;
        c = next;
      }
    }

    if (g != 0 && best <= g + 1) {
      emit(p + 1, g, r);
      p = anchor;
      continue;
    }
    if (best < 4) best = 0;
    if constexpr (Lazy) {
      if (best != 0 && best < lazy_limit && be - p >= 5 && better_next<Wide>(f, p, best)) {
        ++p;
        continue;
      }
    }
    if constexpr (Wide) {
      // A short match at a new, far distance can cost more than its literals.
      if (best != 0 && best < 8) {
        const uint32_t d = p - best_pos;
        if (d != rep[0] && d != rep[1] && d != rep[2]) {
          const uint32_t m = static_cast<uint32_t>(std::bit_width(d + 3)) - 1;
          if (8 * best < m + 20) best = 0;
        }
      }
    }
    if (best != 0) {
      emit(p, best, p - best_pos);
      // Index the first few positions inside the match.
      const uint32_t stop = p + (best - 1 < 4 ? best - 1 : 4);
      for (uint32_t q = p + 1; q <= stop && be - q >= 5; ++q) insert(f, q);
      p = anchor;
      continue;
    }
    ++misses;
    const uint32_t step = 1 + misses / 64;
    p = be - p > step ? p + step : be;
  }
  std::memcpy(lits + nl, src + anchor, be - anchor);
  *lit_count = nl + (be - anchor);
  return n;
}

}  // namespace

uint32_t kzstd_match_len(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  return common_prefix(a, b, limit);
}

uint32_t kzstd_enc_offset(uint32_t* h, uint32_t distance, uint32_t lit_len) {
  auto to_front = [h](uint32_t d) {
    h[2] = h[1];
    h[1] = h[0];
    h[0] = d;
  };
  // After a literal the three repeats are coded 1 to 3; right after a match
  // the first repeat cannot recur, so the codes shift by one and 3 names
  // the first repeat minus one (RFC 8878 3.1.2.5).
  if (lit_len != 0) {
    if (distance == h[0]) return 1;
    if (distance == h[1]) {
      h[1] = h[0];
      h[0] = distance;
      return 2;
    }
    if (distance == h[2]) {
      to_front(distance);
      return 3;
    }
  } else {
    if (distance == h[1]) {
      h[1] = h[0];
      h[0] = distance;
      return 1;
    }
    if (distance == h[2]) {
      to_front(distance);
      return 2;
    }
    if (distance == h[0] - 1) {
      to_front(distance);
      return 3;
    }
  }
  to_front(distance);
  return distance + 3;
}

uint32_t kzstd_find_matches(const kzstd_match_tables& t, const uint8_t* src, uint32_t block_start,
                            uint32_t block_end, int level, uint32_t* rep, kzstd_seq* seqs, uint8_t* lits,
                            uint32_t* lit_count) {
  const uint32_t depth = level <= 1 ? 2 : level == 2 ? 4 : level == 3 ? 8 : level <= 5 ? 24 : level <= 7 ? 64 : 192;
  const Finder f{src, t.hash, t.chain, t.log, (1u << t.log) - 1, depth, block_start, block_end};
  if (level >= 5) return find_block<true, true>(f, rep, seqs, lits, lit_count);
  if (level >= 3) return find_block<true, false>(f, rep, seqs, lits, lit_count);
  return find_block<false, false>(f, rep, seqs, lits, lit_count);
}
