// Arbitrary bytes as one compressed A/V hunk, decoded into a destination of a
// fuzzer-chosen length (the first three bytes), on a handle that lives across
// inputs (so its decoders are reused) and on a fresh one: both must agree.
// A decoded frame must parse. Nothing may read outside the hunk or write
// outside the destination.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kchd.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Up to 1 MiB, room for a 720x480 frame with its audio.
  const std::uint32_t length = ((std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2]) & 0xFFFFF;
  data += 3;
  size -= 3;
  static kchd* reused = kchd_new();
  check(reused != nullptr);
  std::vector<std::uint8_t> a(length), b(length);
  const auto in_len = static_cast<std::uint32_t>(size);
  const std::int32_t ra = kchd_decode_avhuff(reused, size ? data : nullptr, in_len, a.data(), length);
  const std::int32_t rb = kchd_decode_av_for_test(size ? data : nullptr, in_len, b.data(), length);
  check(ra == rb);
  check(ra == 0 || ra == -1);
  if (ra == 0) {
    check(a == b);
    kchd_av_frame frame;
    check(kchd_av_parse(a.data(), a.size(), &frame) == 0);
  }
  return 0;
}
