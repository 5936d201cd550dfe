// Arbitrary bytes as one compressed A/V hunk, decoded into a destination of a
// fuzzer-chosen length (the first three bytes), on a handle that lives across
// inputs (so its decoders are reused) and, for one input in eight, on a fresh
// one too: both must agree. A decoded frame must parse. Nothing may read
// outside the hunk or write outside the destination.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "kchd.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A fresh handle makes its 384 KiB of code tables anew, which costs several
// times the decode itself; a share of inputs chosen by their bytes (so that a
// finding replays the same way) is enough to compare the two.
bool compare_fresh(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h % 8 == 0;
}

// A destination of exactly `length` bytes, so that a write past it is caught;
// left uninitialised, since a decoded frame overwrites every byte of it.
std::unique_ptr<std::uint8_t[]> destination(std::uint32_t length) {
  return std::unique_ptr<std::uint8_t[]>(new std::uint8_t[length ? length : 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Up to 1 MiB, room for a 720x480 frame with its audio.
  const std::uint32_t length = ((std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2]) & 0xFFFFF;
  const bool fresh = compare_fresh(data, size);
  data += 3;
  size -= 3;
  static kchd* reused = kchd_new();
  check(reused != nullptr);
  const auto in_len = static_cast<std::uint32_t>(size);
  const auto a = destination(length);
  const std::int32_t ra = kchd_decode_avhuff(reused, size ? data : nullptr, in_len, a.get(), length);
  check(ra == 0 || ra == -1);
  if (fresh) {
    const auto b = destination(length);
    const std::int32_t rb = kchd_decode_av_for_test(size ? data : nullptr, in_len, b.get(), length);
    check(ra == rb);
    if (ra == 0) check(std::memcmp(a.get(), b.get(), length) == 0);
  }
  if (ra == 0) {
    kchd_av_frame frame;
    check(kchd_av_parse(a.get(), length, &frame) == 0);
  }
  return 0;
}
