// The kinflate handle: public entry points, the stream state machine driver,
// and the 32 KiB window that lets matches reach into earlier output spans.
#include <algorithm>
#include <new>

#include "encoding_deflate.h"
#include "inflate_internal.h"

namespace flate {

namespace {

// The tests rely on their order, since each one sees only values the earlier ones let through: -15
// gives raw, 15 zlib, 31 gzip, and 47 falls past all three to detection.
Wrapper wrapper_for(std::int32_t window_bits) {
  if (window_bits < 0) return Wrapper::kRaw;
  if (window_bits < 16) return Wrapper::kZlib;
  if (window_bits < 32) return Wrapper::kGzip;
  return Wrapper::kDetect;
}

// Raw streams have no wrapper header, so they take the default branch and begin directly at a
// block header.
StreamState initial_state(Wrapper wrapper) {
  switch (wrapper) {
    case Wrapper::kZlib:
      return StreamState::kZlibHeader;
    case Wrapper::kGzip:
      return StreamState::kGzipHeader;
    case Wrapper::kDetect:
      return StreamState::kDetect;
    default:
      return StreamState::kBlockHeader;
  }
}

// Replacing the whole Stream drops the borrowed spans, the buffered bits and the window counters
// together. Settings kept directly in the handle, stop_at_block and start_bit, are untouched, and
// the old window bytes are not cleared.
void start_stream(kinflate& d, std::int32_t window_bits) {
  d.s = Stream{};
  d.s.wrapper = wrapper_for(window_bits);
  d.s.state = initial_state(d.s.wrapper);
}

// Runs one handler per pass, chosen by s.state. A handler returning kContinue leads to another
// dispatch on whatever state is now set; any other result leaves the loop, and s.state then marks
// where the next call resumes. The end state returns without touching the cursor, so later calls
// repeat the same result.
Step run(kinflate& d, Cursor& c) {
  Stream& s = d.s;
  for (;;) {
    Step step = Step::kContinue;
    switch (s.state) {
      case StreamState::kDetect:
        step = run_detect(s, c);
        break;
      case StreamState::kZlibHeader:
        step = run_zlib_header(s, c);
        break;
      case StreamState::kGzipHeader:
        step = run_gzip_header(s, c);
        break;
      case StreamState::kGzipExtra:
        step = run_gzip_extra(s, c);
        break;
      case StreamState::kGzipName:
      case StreamState::kGzipComment:
        step = run_gzip_string(s, c);
        break;
      case StreamState::kGzipHeaderCrc:
        step = run_gzip_header_crc(s, c);
        break;
      case StreamState::kBlockHeader:
        step = run_block_header(d, c);
        break;
      case StreamState::kStoredLength:
        step = run_stored_length(s, c);
        break;
      case StreamState::kStoredCopy:
        step = run_stored_copy(d, c);
        break;
      case StreamState::kDynamicHeader:
        step = run_dynamic_header(d, c);
        break;
      case StreamState::kHuffmanData:
        step = run_huffman_data(d, c, d.window);
        break;
      case StreamState::kZlibTrailer:
        step = run_zlib_trailer(s, c);
        break;
      case StreamState::kGzipTrailer:
        step = run_gzip_trailer(s, c);
        break;
      case StreamState::kEnd:
        return Step::kEnd;
    }
    if (step != Step::kContinue) return step;
  }
}

// Appends out[saved_pos .. pos) to the window ring (only its last 32 KiB when
// longer, placed where the whole run would have ended), then records how much
// history precedes out[0].
void update_window(kinflate& d, const Cursor& c) {
  Stream& s = d.s;
  const std::uint64_t pos = c.out_pos();
  // Counts only the bytes not yet saved, so repeated calls on one output span never copy a byte
  // twice.
  std::uint64_t n = pos - s.saved_pos;
  if (n > 0) {
    const std::uint8_t* src = c.out_begin + s.saved_pos;
    s.window_fill = static_cast<std::uint32_t>(std::min<std::uint64_t>(s.window_fill + n, kWindowSize));
    if (n > kWindowSize) {
      // With n = 40000 the first 7232 bytes would be overwritten anyway. Skipping them in both
      // source and write position leaves the ring laid out as if all had been copied.
      s.window_write = static_cast<std::uint32_t>((s.window_write + (n - kWindowSize)) & (kWindowSize - 1));
      src += n - kWindowSize;
      n = kWindowSize;
    }
    // The copy splits where the ring wraps. With window_write = 32000 and n = 1000, 768 bytes fill
    // the end, 232 go to the start, and the next write position is 232. When nothing wraps, the
    // second copy has length zero.
    const std::uint64_t first = std::min<std::uint64_t>(n, kWindowSize - s.window_write);
    std::memcpy(d.window + s.window_write, src, first);
    std::memcpy(d.window, src + first, n - first);
    s.window_write = static_cast<std::uint32_t>((s.window_write + n) & (kWindowSize - 1));
  }
  s.saved_pos = pos;
  // The fill also counts bytes that lie in the current span, so these are subtracted. With 5000
  // bytes from earlier spans and 1000 written here, the fill is 6000 and the history 5000; once
  // pos reaches the fill, no history before out[0] is left.
  s.history = s.window_fill > pos ? s.window_fill - pos : 0;
}

}  // namespace

}  // namespace flate

using flate::Cursor;
using flate::Step;

extern "C" {

kinflate* kinflate_new(int32_t window_bits) {
  // Default-initialised, not value-initialised: the window and the tables
  // (some 60 KiB) need no zeroing, so a handle is cheap to make.
  auto* d = new (std::nothrow) kinflate;
  if (d != nullptr) flate::start_stream(*d, window_bits);
  return d;
}

void kinflate_free(kinflate* inflater) { delete inflater; }

void kinflate_reset(kinflate* inflater, int32_t window_bits) {
  if (inflater != nullptr) flate::start_stream(*inflater, window_bits);
}

void kinflate_set_in(kinflate* inflater, const void* data, uint64_t length) {
  if (inflater == nullptr) return;
  inflater->s.in = static_cast<const std::uint8_t*>(data);
  // A null pointer counts as an empty span whatever length is given.
  inflater->s.in_length = data != nullptr ? length : 0;
  inflater->s.in_pos = 0;
}

void kinflate_set_out(kinflate* inflater, void* buffer, uint64_t capacity) {
  if (inflater == nullptr) return;
  flate::Stream& s = inflater->s;
  s.out = static_cast<std::uint8_t*>(buffer);
  s.out_capacity = buffer != nullptr ? capacity : 0;
  s.out_pos = 0;
  // saved_pos and check_pos are offsets into the output span, so they restart with it. This loses
  // nothing after a call that asked for more or stopped at a block, because kinflate_process saves
  // the output to the window before returning.
  s.saved_pos = 0;
  s.check_pos = 0;
  s.history = s.window_fill;
}

void kinflate_set_dictionary(kinflate* inflater, const void* data, uint64_t length) {
  if (inflater == nullptr || data == nullptr) return;
  flate::Stream& s = inflater->s;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const std::uint64_t kept = std::min<std::uint64_t>(length, flate::kWindowSize);
  std::memcpy(inflater->window, bytes + (length - kept), kept);
  // The dictionary replaces the window contents from index 0 instead of being appended. A full
  // 32768 bytes wraps window_write to 0, so the oldest byte is the next one overwritten.
  s.window_fill = static_cast<std::uint32_t>(kept);
  s.window_write = static_cast<std::uint32_t>(kept & (flate::kWindowSize - 1));
  s.saved_pos = 0;
  // All kept bytes count as lying before out[0], which holds only while nothing has been written
  // to the span.
  s.history = kept;
}

void kinflate_set_stop_at_block(kinflate* inflater, int32_t flag) {
  if (inflater != nullptr) inflater->stop_at_block = flag != 0;
}

int64_t kinflate_tell_bits(const kinflate* inflater) {
  if (inflater == nullptr) return 0;
  // Both terms are made signed before subtracting, so the result can go below zero: 3 bytes taken
  // with 5 bits buffered gives 19, and a new span with those 5 bits still held gives -5.
  return static_cast<int64_t>(inflater->s.in_pos * 8) - static_cast<int64_t>(inflater->s.bit_count);
}

void kinflate_set_start_bit(kinflate* inflater, int32_t bit) {
  if (inflater != nullptr) inflater->start_bit = static_cast<std::uint8_t>(bit & 7);
}

int32_t kinflate_process(kinflate* inflater, uint64_t* consumed, uint64_t* produced) {
  if (consumed != nullptr) *consumed = 0;
  if (produced != nullptr) *produced = 0;
  if (inflater == nullptr) return KINFLATE_DATA_ERROR;
  kinflate& d = *inflater;
  flate::Stream& s = d.s;
  // The handlers work on this local copy of the positions and bit buffer; the handle sees their
  // progress only when the values are stored back after the run.
  Cursor c{s.in,
           s.in + s.in_pos,
           s.in + s.in_length,
           s.out,
           s.out + s.out_pos,
           s.out + s.out_capacity,
           s.bit_buffer,
           s.bit_count};
  Step step = Step::kNeedMore;
  if (d.start_bit != 0) {
    // If the input cannot supply enough bits, start_bit stays set, decoding is skipped and the
    // call asks for more, so the discard is retried next time.
    if (c.need(d.start_bit)) {
      c.drop(d.start_bit);
      d.start_bit = 0;
    }
  }
  if (d.start_bit == 0) step = flate::run(d, c);

  const std::uint64_t in_pos = static_cast<std::uint64_t>(c.in - c.in_begin);
  const std::uint64_t out_pos = c.out_pos();
  // The differences must be taken before s.in_pos and s.out_pos are overwritten: going from 10 to
  // 25 reports 15 bytes for this call, not the total for the span.
  if (consumed != nullptr) *consumed = in_pos - s.in_pos;
  if (produced != nullptr) *produced = out_pos - s.out_pos;
  s.in_pos = in_pos;
  s.out_pos = out_pos;
  s.bit_buffer = c.bits;
  s.bit_count = c.count;

  switch (step) {
    case Step::kError:
      s.error = true;
      return KINFLATE_DATA_ERROR;
    case Step::kEnd:
      // Nothing can reach the window once the stream has ended, and the
      // trailer states have already brought the check up to date.
      return KINFLATE_END;
    case Step::kStop:
      // The output has to reach the window now, because the caller may supply another span before
      // the next call and later matches can still refer to these bytes.
      flate::update_window(d, c);
      flate::update_check(s, c);
      return KINFLATE_BLOCK_STOP;
    default:
      flate::update_window(d, c);
      flate::update_check(s, c);
      return KINFLATE_NEED_MORE;
  }
}

}  // extern "C"
