// The match finder and the tokenizers, written once over a hash policy and
// instantiated twice: with the portable shift hash (deflate_tokenize.cpp) and
// with the CRC32C hash (x86/deflate_tokenize_sse42.cpp). The bodies are
// force-inlined so each instantiation is one tight function.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "deflate_encoder.h"

namespace flate::enc {

[[gnu::always_inline]] inline std::uint32_t load_u32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The three bytes at p, spread over 15 bits by shifts: b0 << 10 ^ b1 << 5 ^ b2.
struct ShiftHash {
  [[gnu::always_inline]] static std::uint32_t hash(const std::uint8_t* p) {
    return ((std::uint32_t{p[0]} << 10) ^ (std::uint32_t{p[1]} << 5) ^ p[2]) & kHashMask;
  }
};

// Index of the first differing byte of a and b, at most `limit`; 8 bytes per
// step. Both ranges lie inside the buffer.
[[gnu::always_inline]] inline std::uint32_t match_length(const std::uint8_t* a, const std::uint8_t* b,
                                                         std::uint32_t limit) {
  std::uint32_t n = 0;
  while (n + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (x != y) return n + static_cast<std::uint32_t>(std::countr_zero(x ^ y) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

template <class Hash>
struct Matcher {
  std::uint8_t* buf;
  std::uint32_t* head;
  std::uint16_t* link;
  const LevelParams& p;
  std::uint32_t bias;  // head value of position 0

  explicit Matcher(kdeflate& e) : buf(e.buffer), head(e.head), link(e.link), p(e.params), bias(e.head_base + 1) {}

  // kd_insert: makes `pos` the newest position with its hash and links it to
  // the previous one: the link of `pos` holds the distance back to it, or
  // kNoLink when there is none within a window. Returns whether there is one.
  // Links are indexed by position + 1, the form in which the chain walk holds
  // a candidate. Distances keep the links at 16 bits (half the cache lines a
  // chain walk touches) and unchanged when the buffer slides.
  //
  // A head value is the position + 1 + head_base; entries older than the
  // stream or the buffer give a distance beyond a window or a candidate
  // before the buffer start, which the chain walk never takes.
  [[gnu::always_inline]] bool insert(std::uint32_t pos) {
    const std::uint32_t h = Hash::hash(buf + pos);
    const std::uint32_t value = pos + bias;
    const std::uint32_t gap = value - head[h];
    head[h] = value;
    const bool found = gap <= kWindowSize;
    link[(pos + 1) & kWindowMask] = static_cast<std::uint16_t>(found ? gap : kNoLink);
    return found;
  }

  // Inserts the positions [from, to) that have 3 bytes before `end`.
  [[gnu::always_inline]] void insert_range(std::uint32_t from, std::uint32_t to, std::uint32_t end) {
    to = std::min(to, end - (kMinMatch - 1));
    for (std::uint32_t q = from; q < to; ++q) insert(q);
  }

  // kd_longest_match: the longest match at `pos` (just inserted) over at most
  // `avail` bytes that is longer than `beat`; 0 when none is, else the length
  // (3 or more) with its distance in `distance`.
  //
  // The walk runs on candidates in their stored form, position + 1; those
  // below `lowest` are more than a window back or before the buffer start. A candidate exactly a window
  // back shares its link slot with `pos`, whose link leads further back than
  // a window from there: the walk ends after it. A step is taken only while
  // it stays at or above `lowest`; kNoLink is too long a step from anywhere.
  [[gnu::always_inline]] std::uint32_t longest_match(std::uint32_t pos, std::uint32_t avail, std::uint32_t beat,
                                                     std::uint32_t& distance) const {
    if (avail <= beat) return 0;
    std::uint32_t chain = beat >= p.good_length ? p.chain_limit >> 2 : p.chain_limit;
    const std::uint32_t nice = std::min<std::uint32_t>(p.nice_length, avail);
    const std::uint32_t lowest = pos >= kWindowSize ? pos + 1 - kWindowSize : 1;
    const std::uint8_t* cur = buf + pos;
    std::uint32_t best = beat;
    // A candidate can only be longer if it also matches the bytes up to and
    // including index `best`; comparing the four that end there (the first
    // three while best is 2) first skips most candidates without a full
    // comparison. The loads stay inside the buffer and its slack.
    std::uint32_t at = 0, mask = 0;
    std::uint32_t want = 0;
    const auto aim = [&] {
      at = best >= 3 ? best - 3 : 0;
      mask = best >= 3 ? ~0u : 0xFFFFFFu;
      want = load_u32(cur + at) & mask;
    };
    aim();
    std::uint32_t gap = link[(pos + 1) & kWindowMask];
    if (pos + 1 < lowest + gap || chain == 0) return 0;
    std::uint32_t next = pos + 1 - gap;
    do {
      const std::uint8_t* m = buf + next - 1;
      if ((load_u32(m + at) & mask) == want) [[unlikely]] {
        const std::uint32_t len = match_length(cur, m, avail);
        if (len > best) {
          best = len;
          distance = pos + 1 - next;
          if (len >= nice) break;
          aim();
        }
      }
      gap = link[next & kWindowMask];
      if (next < lowest + gap) break;
      next -= gap;
    } while (--chain != 0);
    return best > beat && best >= kMinMatch ? best : 0;
  }
};

// Token recording with the statistics that code construction needs.
struct TokenSink {
  Token* tokens;
  std::uint32_t* litlen_freq;
  std::uint32_t* dist_freq;
  std::uint32_t count;

  explicit TokenSink(kdeflate& e)
      : tokens(e.tokens), litlen_freq(e.s.litlen_freq), dist_freq(e.s.dist_freq), count(e.s.token_count) {}

  [[gnu::always_inline]] void literal(std::uint8_t byte) {
    tokens[count++] = Token{0, byte};
    ++litlen_freq[byte];
  }
  [[gnu::always_inline]] void match(std::uint32_t length, std::uint32_t distance) {
    tokens[count++] = Token{static_cast<std::uint16_t>(distance), static_cast<std::uint16_t>(length)};
    ++litlen_freq[kFirstLengthSymbol + kSymbols.length_symbol[length]];
    ++dist_freq[distance_symbol(distance)];
  }
};

// Greedy (levels 1 to 3): the longest match at each position is taken. The
// positions inside a match are inserted too: all of them for matches up to
// 32 bytes, only the next 7 for longer ones, which are rare and would cost
// the most to insert.
template <class Hash>
[[gnu::always_inline]] inline void tokenize_greedy(kdeflate& e, std::uint32_t limit) {
  Matcher<Hash> m(e);
  TokenSink sink(e);
  const std::uint32_t end = e.s.buffered;
  std::uint32_t pos = e.s.pos;
  while (pos < limit && sink.count <= kTokenLimit) {
    const std::uint32_t avail = end - pos;
    if (avail >= kMinMatch && m.insert(pos)) {
      std::uint32_t distance = 0;
      const std::uint32_t len = m.longest_match(pos, std::min(avail, kMaxMatch), kMinMatch - 1, distance);
      if (len != 0) {
        sink.match(len, distance);
        m.insert_range(pos + 1, len <= 32 ? pos + len : pos + 8, end);
        pos += len;
        continue;
      }
    }
    sink.literal(m.buf[pos]);
    ++pos;
  }
  e.s.pos = pos;
  e.s.token_count = sink.count;
}

// Lazy (levels 4 to 9): a match is held for one position to see whether the
// next position starts a longer one, in which case the held position becomes
// a literal. Matches reaching the nice length or beyond the lazy limit are
// taken at once.
template <class Hash>
[[gnu::always_inline]] inline void tokenize_lazy(kdeflate& e, std::uint32_t limit) {
  Matcher<Hash> m(e);
  TokenSink sink(e);
  Stream& s = e.s;
  const std::uint32_t end = s.buffered;
  std::uint32_t pos = s.pos;
  bool pending = s.pending;
  std::uint32_t pending_length = s.pending_length, pending_distance = s.pending_distance;
  while (pos < limit && sink.count <= kTokenLimit) {
    const std::uint32_t avail = end - pos;
    if (avail < kMinMatch) {
      // The input has ended: no match can start here.
      if (pending) {
        sink.match(pending_length, pending_distance);
        pos += pending_length - 1;
        pending = false;
      } else {
        sink.literal(m.buf[pos]);
        ++pos;
      }
      continue;
    }
    m.insert(pos);
    std::uint32_t distance = 0;
    const std::uint32_t len =
        m.longest_match(pos, std::min(avail, kMaxMatch), pending ? pending_length : kMinMatch - 1, distance);
    if (pending) {
      if (len == 0) {
        // The held match (at pos - 1) stands; pos is already inserted.
        sink.match(pending_length, pending_distance);
        const std::uint32_t after = pos - 1 + pending_length;
        m.insert_range(pos + 1, after, end);
        pos = after;
        pending = false;
      } else {
        sink.literal(m.buf[pos - 1]);
        pending_length = len;
        pending_distance = distance;
        ++pos;
      }
    } else if (len != 0) {
      if (len >= m.p.nice_length || len > m.p.lazy_limit) {
        sink.match(len, distance);
        m.insert_range(pos + 1, pos + len, end);
        pos += len;
      } else {
        pending = true;
        pending_length = len;
        pending_distance = distance;
        ++pos;
      }
    } else {
      sink.literal(m.buf[pos]);
      ++pos;
    }
  }
  s.pos = pos;
  s.token_count = sink.count;
  s.pending = pending;
  s.pending_length = static_cast<std::uint16_t>(pending_length);
  s.pending_distance = static_cast<std::uint16_t>(pending_distance);
}

// Records the held match (at pos - 1) and inserts the positions it covers,
// pos included, which the tokenizer had not reached.
template <class Hash>
[[gnu::always_inline]] inline void record_pending(kdeflate& e) {
  Stream& s = e.s;
  Matcher<Hash> m(e);
  TokenSink sink(e);
  sink.match(s.pending_length, s.pending_distance);
  const std::uint32_t after = s.pos - 1 + s.pending_length;
  m.insert_range(s.pos, after, s.buffered);
  s.pos = after;
  s.token_count = sink.count;
  s.pending = false;
}

}  // namespace flate::enc
