// The zlib (RFC 1950) and gzip (RFC 1952) wrappers around a raw DEFLATE
// stream: header checks and skips, trailer checks. Every field is read
// through the bit buffer only once all its bits are present, so a header may
// arrive split anywhere.
#include "encoding_crc32.h"
#include "encoding_deflate.h"
#include "inflate_internal.h"

namespace flate {

// Automatic wrapper choice: a gzip member starts with ID1 = 0x1F, which can
// never begin a zlib stream (its CMF low nibble must be 8). The byte is looked
// at, not consumed.
Step run_detect(Stream& s, Cursor& c) {
  unsigned first = 0;
  if (c.count == 0) {
    if (c.in == c.in_end) return Step::kNeedMore;
    first = *c.in;
  } else {
    if (!c.need(8)) return Step::kNeedMore;
    first = c.peek(8);
  }
  if (first == kGzipId1) {
    s.wrapper = Wrapper::kGzip;
    s.state = StreamState::kGzipHeader;
  } else {
    s.wrapper = Wrapper::kZlib;
    s.state = StreamState::kZlibHeader;
  }
  return Step::kContinue;
}

// RFC 1950 section 2.2: CMF (method in the low nibble, window size above it)
// and FLG (check bits making CMF*256+FLG a multiple of 31, FDICT in bit 5).
// The window size is not examined: the window is always 32 KiB. A preset
// dictionary announced here cannot be supplied through this wrapper and is
// refused.
Step run_zlib_header(Stream& s, Cursor& c) {
  if (!c.need(16)) return Step::kNeedMore;
  const unsigned cmf = c.peek(8);
  const unsigned flg = (c.bits >> 8) & 0xFF;
  if ((cmf & 0x0F) != kZlibMethodDeflate || (cmf * 256 + flg) % kZlibCheckDivisor != 0 ||
      (flg & kZlibFlagDict) != 0) {
    return Step::kError;
  }
  c.drop(16);
  s.state = StreamState::kBlockHeader;
  return Step::kContinue;
}

namespace {

StreamState next_gzip_state(const Stream& s, StreamState after) {
  // The optional fields follow in the order FEXTRA, FNAME, FCOMMENT, FHCRC.
  switch (after) {
    case StreamState::kGzipHeader:
      if (s.gzip_flags & kGzipFlagExtra) return StreamState::kGzipExtra;
      [[fallthrough]];
    case StreamState::kGzipExtra:
      if (s.gzip_flags & kGzipFlagName) return StreamState::kGzipName;
      [[fallthrough]];
    case StreamState::kGzipName:
      if (s.gzip_flags & kGzipFlagComment) return StreamState::kGzipComment;
      [[fallthrough]];
    case StreamState::kGzipComment:
      if (s.gzip_flags & kGzipFlagHcrc) return StreamState::kGzipHeaderCrc;
      [[fallthrough]];
    default:
      return StreamState::kBlockHeader;
  }
}

// Drops one whole byte, through the bit buffer or straight from the input.
bool skip_byte(Cursor& c) {
  if (!c.need(8)) return false;
  c.drop(8);
  return true;
}

}  // namespace

// RFC 1952 section 2.3.1: ID1 ID2 CM FLG, then MTIME (4), XFL, OS, all skipped.
Step run_gzip_header(Stream& s, Cursor& c) {
  if (!s.gzip_fixed_done) {
    if (!c.need(32)) return Step::kNeedMore;
    const std::uint32_t head = c.peek(32);
    const unsigned flg = head >> 24;
    if ((head & 0xFF) != kGzipId1 || ((head >> 8) & 0xFF) != kGzipId2 ||
        ((head >> 16) & 0xFF) != kGzipMethodDeflate || (flg & kGzipFlagReserved) != 0) {
      return Step::kError;
    }
    c.drop(32);
    s.gzip_flags = static_cast<std::uint8_t>(flg);
    s.gzip_fixed_done = true;
  }
  if (!c.need(48)) return Step::kNeedMore;
  c.drop(48);
  s.state = next_gzip_state(s, StreamState::kGzipHeader);
  return Step::kContinue;
}

// FEXTRA: XLEN (2 bytes, little-endian), then XLEN bytes of subfields, skipped.
Step run_gzip_extra(Stream& s, Cursor& c) {
  if (!s.extra_length_read) {
    if (!c.need(16)) return Step::kNeedMore;
    s.extra_left = c.take(16);
    s.extra_length_read = true;
  }
  while (s.extra_left > 0) {
    if (c.count == 0) {
      const std::uint64_t n = c.in_left() < s.extra_left ? c.in_left() : s.extra_left;
      if (n == 0) return Step::kNeedMore;
      c.in += n;
      s.extra_left -= static_cast<std::uint32_t>(n);
    } else {
      if (!skip_byte(c)) return Step::kNeedMore;
      --s.extra_left;
    }
  }
  s.state = next_gzip_state(s, StreamState::kGzipExtra);
  return Step::kContinue;
}

// FNAME and FCOMMENT: zero-terminated strings, skipped.
Step run_gzip_string(Stream& s, Cursor& c) {
  for (;;) {
    if (!c.need(8)) return Step::kNeedMore;
    if (c.take(8) == 0) break;
  }
  s.state = next_gzip_state(s, s.state);
  return Step::kContinue;
}

// FHCRC: the low 16 bits of the header's CRC-32. Optional to check
// (RFC 1952 section 2.3.1.2); skipped.
Step run_gzip_header_crc(Stream& s, Cursor& c) {
  if (!c.need(16)) return Step::kNeedMore;
  c.drop(16);
  s.state = StreamState::kBlockHeader;
  return Step::kContinue;
}

// RFC 1950: ADLER32 of the uncompressed data, most significant byte first,
// starting at the next byte boundary.
Step run_zlib_trailer(Stream& s, Cursor& c) {
  c.align();
  update_check(s, c);
  if (!c.need(32)) return Step::kNeedMore;
  const std::uint32_t stored = __builtin_bswap32(c.peek(32));
  if (stored != s.adler) return Step::kError;
  c.drop(32);
  s.state = StreamState::kEnd;
  return Step::kContinue;
}

// RFC 1952 section 2.3.1: CRC32 then ISIZE (input size modulo 2^32), both
// little-endian, starting at the next byte boundary.
Step run_gzip_trailer(Stream& s, Cursor& c) {
  c.align();
  update_check(s, c);
  if (s.trailer_step == 0) {
    if (!c.need(32)) return Step::kNeedMore;
    if (c.peek(32) != s.crc) return Step::kError;
    c.drop(32);
    s.trailer_step = 1;
  }
  if (!c.need(32)) return Step::kNeedMore;
  if (c.peek(32) != s.byte_count) return Step::kError;
  c.drop(32);
  s.state = StreamState::kEnd;
  return Step::kContinue;
}

void update_check(Stream& s, const Cursor& c) {
  const std::uint64_t pos = c.out_pos();
  if (pos == s.check_pos) return;
  const std::uint8_t* data = c.out_begin + s.check_pos;
  const std::uint64_t n = pos - s.check_pos;
  if (s.wrapper == Wrapper::kZlib) {
    s.adler = kd_adler32_update(s.adler, data, n);
  } else if (s.wrapper == Wrapper::kGzip) {
    s.crc = encoding_crc32(s.crc, data, n);
    s.byte_count += static_cast<std::uint32_t>(n);
  }
  s.check_pos = pos;
}

}  // namespace flate
