// Internal interface between the parts of the decoder: the cursor over the
// caller's spans with the careful (byte at a time) bit reader, and the state
// handlers of the stream state machine.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "inflate_state.h"

namespace flate {

// What a state handler tells the driver.
enum class Step : std::int8_t {
  kContinue,  // the state changed: run the next one
  kNeedMore,  // input exhausted or output full
  kEnd,       // stream complete
  kStop,      // block boundary in stop-at-block mode
  kError,     // data error
};

inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The spans and bit buffer in local form for the duration of one call.
struct Cursor {
  const std::uint8_t* in_begin;
  const std::uint8_t* in;
  const std::uint8_t* in_end;
  std::uint8_t* out_begin;
  std::uint8_t* out;
  std::uint8_t* out_end;
  std::uint64_t bits;
  std::uint32_t count;

  std::uint64_t in_left() const { return static_cast<std::uint64_t>(in_end - in); }
  std::uint64_t out_left() const { return static_cast<std::uint64_t>(out_end - out); }
  std::uint64_t out_pos() const { return static_cast<std::uint64_t>(out - out_begin); }

  // Takes input bytes one at a time until at least n bits (n <= 57) are held;
  // false when the input runs out first (the bytes taken stay in the buffer).
  bool need(unsigned n) {
    while (count < n) {
      if (in == in_end) return false;
      bits |= std::uint64_t{*in++} << count;
      count += 8;
    }
    return true;
  }
  // Takes input bytes while fewer than 56 bits are held and input remains,
  // leaving at most 63 bits (the fast loop's refill relies on count < 64).
  void fill() {
    while (count < 56 && in != in_end) {
      bits |= std::uint64_t{*in++} << count;
      count += 8;
    }
  }
  // With at least 8 input bytes left: fills to 56..63 bits with one load.
  void refill_fast() {
    bits |= load_le64(in) << count;
    in += (63 - count) >> 3;
    count |= 56;
    bits &= ~std::uint64_t{0} >> (64 - count);  // keep the bits above `count` clear
  }
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits & ((std::uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    bits >>= n;
    count -= n;
  }
  std::uint32_t take(unsigned n) {
    const std::uint32_t v = peek(n);
    drop(n);
    return v;
  }
  // Drops the bits up to the next input byte boundary.
  void align() { drop(count & 7); }
};

// State handlers (each returns kContinue after changing the state).
Step run_detect(Stream& s, Cursor& c);
Step run_zlib_header(Stream& s, Cursor& c);
Step run_gzip_header(Stream& s, Cursor& c);
Step run_gzip_extra(Stream& s, Cursor& c);
Step run_gzip_string(Stream& s, Cursor& c);  // FNAME and FCOMMENT
Step run_gzip_header_crc(Stream& s, Cursor& c);
Step run_zlib_trailer(Stream& s, Cursor& c);
Step run_gzip_trailer(Stream& s, Cursor& c);

Step run_block_header(kinflate& d, Cursor& c);
Step run_stored_length(Stream& s, Cursor& c);
Step run_stored_copy(kinflate& d, Cursor& c);
Step run_dynamic_header(kinflate& d, Cursor& c);
Step run_huffman_data(kinflate& d, Cursor& c, const std::uint8_t* window);

// The end of a block (symbol 256 or the last stored byte): on to the trailer,
// the end, or the next block header.
void finish_block(kinflate& d);

// Brings the stream check up to the current output position.
void update_check(Stream& s, const Cursor& c);

}  // namespace flate
