// Fuzz target: any input, in every wrapper mode, decodes to the same result
// and the same bytes whether it is given in one span or in random spans
// (down to single and empty ones) on both the input and the output side,
// with the fast loop's baseline build on one side and its BMI build on the
// other.
//
// Input layout: byte 0 selects the mode (bits 0-1: raw, zlib, gzip, detect;
// bit 2: stop-at-block), byte 1 seeds the span sizes, the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "inflate_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static constexpr std::int32_t kWindowBits[4] = {-15, 15, 31, 47};
  const std::int32_t window_bits = kWindowBits[data[0] & 3];
  const bool stop = (data[0] & 4) != 0;
  const std::size_t max_span = std::size_t{1} << (data[1] % 11);  // 1 .. 1024
  const std::size_t max_out = 64 * 1024;
  data += 2;
  size -= 2;

  // The two decodes run the fast loop's two builds, alternating by input.
  fuzz_inflate::use_build((size & 1) != 0);
  const auto whole = fuzz_inflate::decode(data, size, window_bits, max_out, nullptr, 0, stop);
  fuzz_inflate::use_build((size & 1) == 0);
  fuzz_inflate::Rng rng(data[-1] + 1);
  const auto split = fuzz_inflate::decode(data, size, window_bits, max_out, &rng, max_span, stop);
  if (whole.code != split.code || whole.out != split.out) std::abort();
  return 0;
}
