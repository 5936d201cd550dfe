// The request grammar of chd-reader's standard input, as a state machine over
// bytes. A request is two numbers, a logical byte offset and a length:
//
//   input   := { space* number space+ number space+ } [ space* number space+ number ] space*
//   number  := [ "+" ] digit { digit }
//   space   := " " | "\t" | "\n" | "\v" | "\f" | "\r"
//
// A number is a whole run of non-space bytes, so "16x" or "1+6" is not a
// number followed by something else but a bad number. Values are accumulated
// as the digits arrive, with an overflow check: an offset must fit 64 bits and
// a length 32 bits, and leading zeros cost nothing. A token is never held, so
// memory stays bounded whatever its length.
//
// The parser reports a request when the byte after its length arrives (or the
// input ends right after it), and a bad request at the first byte that cannot
// belong to the grammar: a minus sign, a second sign, a letter, a value that
// does not fit its field. After that it stays bad.
#pragma once

#include <cstdint>

namespace reader {

struct Request {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

class RequestParser {
 public:
  enum class Event { kNone, kRequest, kBad };

  // One byte of input. On kRequest, request() holds the completed request.
  Event push(std::uint8_t byte);
  // End of input: kRequest when a length was being read (its digits end the
  // input), kNone otherwise; a half-written request is simply dropped.
  Event finish();

  const Request& request() const { return request_; }

 private:
  enum class State { kBeforeOffset, kOffsetSign, kOffset, kBeforeLength, kLengthSign, kLength, kBad };

  Event fail() {
    state_ = State::kBad;
    return Event::kBad;
  }

  State state_ = State::kBeforeOffset;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;  // checked against 32 bits digit by digit
  Request request_;
};

}  // namespace reader
