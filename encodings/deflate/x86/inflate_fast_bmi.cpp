// The fast loop built with BMI1 and BMI2, for processors that have both: a
// literal's successor is looked up with one BEXTR from the bit buffer (see
// next_literal_index), which shortens the chain of dependent steps that
// decoding a run of literals is; shifts by a register need not pass through
// CL, and BZHI cuts a length's or distance's bits out in one step.
#include "../inflate_fast_loop.h"

namespace flate {

[[gnu::noinline, gnu::target("bmi,bmi2")]] FastExit fast_loop_bmi(Stream& s, Cursor& c, const std::uint8_t* window) {
  return fast_loop_body<false, true>(s, c, window);
}

}  // namespace flate
