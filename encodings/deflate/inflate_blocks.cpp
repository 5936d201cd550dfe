// DEFLATE block headers (RFC 1951 section 3.2.3), stored blocks (3.2.4) and
// the code-length tables of dynamic blocks (3.2.7).
#include <algorithm>

#include "inflate_internal.h"

namespace flate {

void finish_block(kinflate& d) {
  Stream& s = d.s;
  if (!s.final_block) {
    s.state = StreamState::kBlockHeader;
    if (d.stop_at_block) s.stop_pending = true;
    return;
  }
  switch (s.wrapper) {
    case Wrapper::kZlib:
      s.state = StreamState::kZlibTrailer;
      break;
    case Wrapper::kGzip:
      s.state = StreamState::kGzipTrailer;
      break;
    default:
      s.state = StreamState::kEnd;
      break;
  }
}

// BFINAL (1 bit) and BTYPE (2 bits).
Step run_block_header(kinflate& d, Cursor& c) {
  Stream& s = d.s;
  if (d.stop_at_block) {
    if (!d.first_stop_done) {
      d.first_stop_done = true;
      return Step::kStop;
    }
    if (s.stop_pending) {
      s.stop_pending = false;
      return Step::kStop;
    }
  }
  if (!c.need(3)) return Step::kNeedMore;
  const unsigned header = c.take(3);
  s.final_block = (header & 1) != 0;
  switch (header >> 1) {
    case kBlockStored:
      s.state = StreamState::kStoredLength;
      break;
    case kBlockFixed:
      s.tables = &kFixedTables;
      s.step = SymbolStep::kLitLen;
      s.state = StreamState::kHuffmanData;
      break;
    case kBlockDynamic:
      s.hlit = -1;
      s.state = StreamState::kDynamicHeader;
      break;
    default:
      return Step::kError;  // BTYPE 3 is reserved
  }
  return Step::kContinue;
}

// Stored block: skip to a byte boundary, then LEN and NLEN (one's complement
// of LEN), 16 bits each, little-endian.
Step run_stored_length(Stream& s, Cursor& c) {
  c.align();
  if (!c.need(32)) return Step::kNeedMore;
  const std::uint32_t v = c.peek(32);
  if ((v & 0xFFFF) != ((v >> 16) ^ 0xFFFF)) return Step::kError;
  c.drop(32);
  s.stored_left = v & 0xFFFF;
  s.state = StreamState::kStoredCopy;
  return Step::kContinue;
}

// The LEN bytes: first the whole bytes still in the bit buffer, then block
// moves straight from input to output.
Step run_stored_copy(kinflate& d, Cursor& c) {
  Stream& s = d.s;
  while (s.stored_left > 0) {
    if (c.out == c.out_end) return Step::kNeedMore;
    if (c.count >= 8) {
      *c.out++ = static_cast<std::uint8_t>(c.take(8));
      --s.stored_left;
      continue;
    }
    if (c.count != 0) {  // not byte-aligned to the input (a start bit was given)
      if (!c.need(8)) return Step::kNeedMore;
      continue;
    }
    const std::uint64_t n = std::min<std::uint64_t>({s.stored_left, c.in_left(), c.out_left()});
    if (n == 0) return Step::kNeedMore;
    std::memcpy(c.out, c.in, n);
    c.out += n;
    c.in += n;
    s.stored_left -= static_cast<std::uint32_t>(n);
  }
  finish_block(d);
  return Step::kContinue;
}

namespace {

// Code-length symbols 16..18: extra bits and the base repeat count.
constexpr unsigned repeat_extra_bits(unsigned symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : 7; }
constexpr unsigned repeat_base(unsigned symbol) { return symbol == 18 ? 11 : 3; }

// Reads one code-length-code symbol carefully: 1 done, 0 more input, -1 error.
int read_codelen_symbol(const HuffmanTable& table, Cursor& c, unsigned& symbol) {
  if (c.in_left() >= 8) {
    c.refill_fast();
  } else {
    c.fill();
  }
  const std::uint32_t entry = table.entries[c.bits & table.mask];  // code-length codes need no subtable
  if (entry_length(entry) > c.count) return 0;
  if (entry == kEntryNoCode) return -1;
  c.drop(entry_length(entry));
  symbol = entry_value(entry);
  return 1;
}

// The code lengths while at least 8 input bytes remain: one word refill per
// symbol and everything in locals (the byte stores into `lengths` would
// otherwise make the compiler reload the handle's fields after each one).
// Stops at the end, at a code the table does not resolve (left to the careful
// path) or when the input margin runs out. False on a data error.
bool read_lengths_fast(const HuffmanTable& table, Cursor& c, std::uint8_t* lengths, std::uint32_t& read,
                       std::uint32_t total) {
  const std::uint32_t* const entries = table.entries;
  const std::uint64_t mask = table.mask;
  const std::uint8_t* in = c.in;
  std::uint64_t bits = c.bits;
  std::uint32_t count = c.count;
  std::uint32_t at = read;
  bool ok = true;
  while (at < total && c.in_end - in >= 8) {
    bits |= load_le64(in) << count;  // 56..63 bits, as Cursor::refill_fast
    in += (63 - count) >> 3;
    count |= 56;
    const std::uint32_t entry = entries[bits & mask];
    if (entry == kEntryNoCode) break;
    const unsigned len = entry_length(entry);
    const unsigned symbol = entry_value(entry);
    if (symbol < 16) {
      lengths[at++] = static_cast<std::uint8_t>(symbol);
      bits >>= len;
      count -= len;
      continue;
    }
    if (symbol == 16 && at == 0) {  // nothing to repeat
      ok = false;
      break;
    }
    const unsigned extra = repeat_extra_bits(symbol);
    const unsigned run = repeat_base(symbol) + static_cast<unsigned>((bits >> len) & ((1u << extra) - 1));
    bits >>= len + extra;
    count -= len + extra;
    if (run > total - at) {
      ok = false;
      break;
    }
    std::fill_n(lengths + at, run, symbol == 16 ? lengths[at - 1] : std::uint8_t{0});
    at += run;
  }
  c.in = in;
  c.count = count;
  c.bits = bits & ((std::uint64_t{1} << count) - 1);  // zeros above the count, as the careful path wants
  read = at;
  return ok;
}

}  // namespace

// HLIT, HDIST, HCLEN; the code-length code's lengths in kCodeLenOrder; then
// HLIT + HDIST code lengths coded with it, where 16 repeats the previous
// length 3..6 times, 17 gives 3..10 zeros and 18 gives 11..138 zeros. A run
// may cross from the literal/length lengths into the distance lengths.
Step run_dynamic_header(kinflate& d, Cursor& c) {
  Stream& s = d.s;
  if (s.hlit < 0) {
    if (!c.need(14)) return Step::kNeedMore;
    const std::uint32_t v = c.take(14);
    s.hlit = static_cast<std::int32_t>((v & 31) + 257);
    s.hdist = ((v >> 5) & 31) + 1;
    s.hclen = ((v >> 10) & 15) + 4;
    s.lengths_read = 0;
    s.pending_repeat = -1;
    s.codelen_code_built = false;
    std::fill(std::begin(s.codelen_lengths), std::end(s.codelen_lengths), std::uint8_t{0});
  }
  if (!s.codelen_code_built) {
    while (s.lengths_read < s.hclen) {
      if (!c.need(3)) return Step::kNeedMore;
      s.codelen_lengths[kCodeLenOrder[s.lengths_read++]] = static_cast<std::uint8_t>(c.take(3));
    }
    if (!build_huffman_table(d.codelen_table, s.codelen_lengths, kNumCodeLenSymbols, Alphabet::kCodeLen)) {
      return Step::kError;
    }
    s.codelen_code_built = true;
    s.lengths_read = 0;
  }
  const std::uint32_t total = static_cast<std::uint32_t>(s.hlit) + s.hdist;
  if (s.pending_repeat < 0 && !read_lengths_fast(d.codelen_table, c, s.lengths, s.lengths_read, total)) {
    return Step::kError;
  }
  while (s.lengths_read < total) {
    if (s.pending_repeat < 0) {
      unsigned symbol = 0;
      const int r = read_codelen_symbol(d.codelen_table, c, symbol);
      if (r == 0) return Step::kNeedMore;
      if (r < 0) return Step::kError;
      if (symbol < 16) {
        s.lengths[s.lengths_read++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      if (symbol == 16 && s.lengths_read == 0) return Step::kError;  // nothing to repeat
      s.pending_repeat = static_cast<std::int32_t>(symbol);
    }
    const unsigned symbol = static_cast<unsigned>(s.pending_repeat);
    const unsigned extra = repeat_extra_bits(symbol);
    if (!c.need(extra)) return Step::kNeedMore;
    const unsigned run = repeat_base(symbol) + c.take(extra);
    s.pending_repeat = -1;
    if (run > total - s.lengths_read) return Step::kError;
    const std::uint8_t value = symbol == 16 ? s.lengths[s.lengths_read - 1] : 0;
    std::fill_n(s.lengths + s.lengths_read, run, value);
    s.lengths_read += run;
  }
  const unsigned hlit = static_cast<unsigned>(s.hlit);
  if (!build_huffman_table(d.tables.litlen, s.lengths, hlit, Alphabet::kLitLen) ||
      !build_huffman_table(d.tables.dist, s.lengths + hlit, s.hdist, Alphabet::kDist)) {
    return Step::kError;
  }
  s.tables = &d.tables;
  s.step = SymbolStep::kLitLen;
  s.state = StreamState::kHuffmanData;
  return Step::kContinue;
}

}  // namespace flate
