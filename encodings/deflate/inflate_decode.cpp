// Decoding of Huffman-coded block data (RFC 1951 section 3.2.5): a fast loop
// that runs while worst-case margins of input and output hold, and a careful
// one-symbol-at-a-time path that saves every partial result in the handle.
#include <algorithm>
#include <cstddef>

#include "inflate_fast_loop.h"
#include "inflate_internal.h"

namespace flate {

namespace {

// Ring index of the byte `back` bytes before out[0]: the ring ends with
// out[0 .. saved_pos), so that byte sits saved_pos + back before window_write.
inline std::uint32_t ring_index(const Stream& s, std::uint64_t back) {
  return (s.window_write - static_cast<std::uint32_t>(s.saved_pos) - static_cast<std::uint32_t>(back)) &
         (kWindowSize - 1);
}

}  // namespace

// Kept out of line: the fast loop reaches it only for matches that start
// before the current output span.
[[gnu::noinline]] void copy_window_match(const Stream& s, const std::uint8_t* window, std::uint8_t* out,
                                         std::uint64_t pos, std::uint32_t distance, std::uint32_t length) {
  const std::uint64_t back = distance - pos;
  const std::uint32_t index = ring_index(s, back);
  const std::uint32_t from_window = back < length ? static_cast<std::uint32_t>(back) : length;
  const std::uint32_t first = std::min(from_window, kWindowSize - index);
  std::memcpy(out, window + index, first);
  std::memcpy(out + first, window, from_window - first);
  // The rest continues from out[0] (= out - pos) on, possibly overlapping.
  const std::uint8_t* const span = out - pos;
  for (std::uint32_t i = from_window; i < length; ++i) out[i] = span[i - from_window];
}

[[gnu::noinline]] FastExit fast_loop(Stream& s, Cursor& c, const std::uint8_t* window) {
  return fast_loop_body<false, false>(s, c, window);
}

[[gnu::noinline]] FastExit fast_loop_exact(Stream& s, Cursor& c, const std::uint8_t* window) {
  return fast_loop_body<true, false>(s, c, window);
}

namespace {

// Reads one symbol carefully: 1 with the entry and its code bits consumed,
// 0 when more input is needed (nothing consumed), -1 when no code matches.
int read_symbol(const HuffmanTable& table, Cursor& c, std::uint32_t& entry) {
  c.fill();
  const std::uint32_t e = lookup(table, c.bits);
  if (entry_length(e) > c.count) return 0;
  if (e == kEntryNoCode) return -1;
  c.drop(entry_length(e));
  entry = e;
  return 1;
}

// Base plus extra bits of a length or distance entry whose code is consumed;
// false (nothing consumed) when the extra bits have not all arrived.
bool read_value(Cursor& c, std::uint32_t entry, std::uint32_t& value) {
  const unsigned extra = entry_total_bits(entry) - entry_length(entry);
  if (!c.need(extra)) return false;
  value = entry_value(entry) + c.take(extra);
  return true;
}

// Continues a pending match: from the window ring while its source lies
// before out[0], then from the output itself.
void copy_pending_match(Stream& s, Cursor& c, const std::uint8_t* window) {
  while (s.match_length > 0 && c.out != c.out_end) {
    const std::uint64_t pos = c.out_pos();
    const std::uint64_t room = c.out_left();
    std::uint64_t n = 0;
    if (s.match_distance > pos) {
      const std::uint64_t back = s.match_distance - pos;
      const std::uint32_t index = ring_index(s, back);
      n = std::min<std::uint64_t>({s.match_length, room, back, kWindowSize - index});
      std::memcpy(c.out, window + index, n);
    } else {
      const std::uint8_t* src = c.out - s.match_distance;
      n = std::min<std::uint64_t>(s.match_length, room);
      if (s.match_distance >= n) {
        std::memcpy(c.out, src, n);
      } else {
        for (std::uint64_t i = 0; i < n; ++i) c.out[i] = src[i];
      }
    }
    c.out += n;
    s.match_length -= static_cast<std::uint32_t>(n);
  }
}

}  // namespace

Step run_huffman_data(kinflate& d, Cursor& c, const std::uint8_t* window) {
  Stream& s = d.s;
  for (;;) {
    if (s.literal_pending) {
      if (c.out == c.out_end) return Step::kNeedMore;
      *c.out++ = s.literal;
      s.literal_pending = false;
    }
    if (s.match_pending) {
      copy_pending_match(s, c, window);
      if (s.match_length > 0) return Step::kNeedMore;
      s.match_pending = false;
    }
    if (s.step == SymbolStep::kLitLen && c.in_left() >= kFastInMargin && c.out != c.out_end) {
      FastExit why = FastExit::kMargin;
      if (c.out_left() >= kFastOutMargin) {
        why = inflate_bmi_active() ? fast_loop_bmi(s, c, window) : fast_loop(s, c, window);
      }
      if (why == FastExit::kMargin && c.in_left() >= kFastInMargin && c.out != c.out_end) {
        why = fast_loop_exact(s, c, window);
      }
      switch (why) {
        case FastExit::kBlockEnd:
          finish_block(d);
          return Step::kContinue;
        case FastExit::kError:
          return Step::kError;
        case FastExit::kPending:
          continue;
        case FastExit::kMargin:
          break;
      }
    }
    // One symbol at a time, every partial result saved.
    std::uint32_t entry = 0;
    switch (s.step) {
      case SymbolStep::kLitLen: {
        const int r = read_symbol(s.tables->litlen, c, entry);
        if (r == 0) return Step::kNeedMore;
        if (r < 0) return Step::kError;
        if (entry & kEntryLiteral) {
          if (c.out == c.out_end) {
            s.literal = static_cast<std::uint8_t>(entry >> 16);
            s.literal_pending = true;
            return Step::kNeedMore;
          }
          *c.out++ = static_cast<std::uint8_t>(entry >> 16);
          continue;
        }
        if (entry & kEntryEndOfBlock) {
          finish_block(d);
          return Step::kContinue;
        }
        if (entry & kEntryInvalid) return Step::kError;
        s.length_entry = entry;
        s.step = SymbolStep::kLengthBits;
        [[fallthrough]];
      }
      case SymbolStep::kLengthBits: {
        if (!read_value(c, s.length_entry, s.length)) return Step::kNeedMore;
        s.step = SymbolStep::kDistance;
        [[fallthrough]];
      }
      case SymbolStep::kDistance: {
        const int r = read_symbol(s.tables->dist, c, entry);
        if (r == 0) return Step::kNeedMore;
        if (r < 0 || (entry & kEntryInvalid)) return Step::kError;
        s.distance_entry = entry;
        s.step = SymbolStep::kDistanceBits;
        [[fallthrough]];
      }
      case SymbolStep::kDistanceBits: {
        std::uint32_t distance = 0;
        if (!read_value(c, s.distance_entry, distance)) return Step::kNeedMore;
        s.step = SymbolStep::kLitLen;
        if (distance > c.out_pos() + s.history) return Step::kError;
        s.match_pending = true;
        s.match_length = s.length;
        s.match_distance = distance;
        break;
      }
    }
  }
}

}  // namespace flate
