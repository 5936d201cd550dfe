// The fast loop built with BMI1, for processors that have it: a literal's
// successor is looked up with one BEXTR from the bit buffer (see
// next_literal_index), which shortens the chain of dependent steps that
// decoding a run of literals is.
#include "../inflate_fast_loop.h"

namespace flate {

[[gnu::noinline, gnu::target("bmi")]] FastExit fast_loop_bmi(Stream& s, Cursor& c, const std::uint8_t* window) {
  return fast_loop_body<false, true>(s, c, window);
}

}  // namespace flate
