// State machine of the request grammar; see request_parser.h.
#include "request_parser.h"

namespace reader {
namespace {

// The white space of the C locale, as a scanned number's separators.
bool is_space(std::uint8_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// value = value * 10 + digit, unless that would exceed `max`.
bool append_digit(std::uint64_t& value, std::uint8_t c, std::uint64_t max) {
  const std::uint64_t digit = c - '0';
  // Compared by division so the check itself cannot overflow. For max 4294967295 and value
  // 429496729, digit 5 gives the bound 429496729 and passes, while digit 6 gives 429496728 and is
  // refused, leaving value unchanged.
  if (value > (max - digit) / 10) return false;
  value = value * 10 + digit;
  return true;
}

constexpr std::uint64_t kMaxOffset = UINT64_MAX;
constexpr std::uint64_t kMaxLength = UINT32_MAX;

}  // namespace

RequestParser::Event RequestParser::push(std::uint8_t c) {
  switch (state_) {
    case State::kBeforeOffset:
    case State::kBeforeLength: {
      if (is_space(c)) return Event::kNone;
      const bool offset = state_ == State::kBeforeOffset;
      (offset ? offset_ : length_) = 0;
      if (c == '+') {
        state_ = offset ? State::kOffsetSign : State::kLengthSign;
        return Event::kNone;
      }
      if (!is_digit(c)) return fail();
      state_ = offset ? State::kOffset : State::kLength;
      // The first digit is pushed again in the new state, so it is accumulated and range-checked
      // like the rest; this recurses only once.
      return push(c);
    }
    case State::kOffsetSign:
    case State::kLengthSign:
      if (!is_digit(c)) return fail();  // "+" alone, "++1", "+-1", "+x"
      state_ = state_ == State::kOffsetSign ? State::kOffset : State::kLength;
      return push(c);
    case State::kOffset:
      if (is_space(c)) {
        state_ = State::kBeforeLength;
        return Event::kNone;
      }
      if (!is_digit(c) || !append_digit(offset_, c, kMaxOffset)) return fail();
      return Event::kNone;
    case State::kLength:
      if (is_space(c)) {
        state_ = State::kBeforeOffset;
        // The cast loses nothing, because append_digit held length_ to kMaxLength. The copy stays
        // readable through request() until another request completes.
        request_ = {offset_, static_cast<std::uint32_t>(length_)};
        return Event::kRequest;
      }
      if (!is_digit(c) || !append_digit(length_, c, kMaxLength)) return fail();
      return Event::kNone;
    case State::kBad:
      return Event::kBad;
  }
  // Every case above returns, so this is reached only if state_ holds no named value.
  return fail();
}

RequestParser::Event RequestParser::finish() {
  if (state_ == State::kBad) return Event::kBad;
  if (state_ != State::kLength) return Event::kNone;
  // Leaving kLength keeps a second finish() from reporting the same request again.
  state_ = State::kBeforeOffset;
  request_ = {offset_, static_cast<std::uint32_t>(length_)};
  return Event::kRequest;
}

}  // namespace reader
