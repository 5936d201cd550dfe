// Arbitrary bytes as a Zstandard frame, decoded into a destination whose
// capacity the input chooses (first three bytes), by both builds of the hot
// routines when the processor has BMI2; they must agree exactly. The custom
// mutator changes frames field by field and seals their checksums again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "encoding_kzstd.h"
#include "fuzz_window.h"
#include "kzstd_internal.h"
#include "zstd_mutator.h"

namespace {

constexpr uint64_t max_capacity = uint64_t{1} << 21;

struct Outcome {
  int rc;
  uint64_t size;
  const uint8_t* bytes;
};

// One output window per build, reused from input to input.
Outcome decode(int32_t build, const uint8_t* src, std::size_t size, uint64_t capacity) {
  static fuzzwin::Window windows[2] = {fuzzwin::Window(max_capacity), fuzzwin::Window(max_capacity)};
  kzstd_set_bmi2_for_testing(build);
  // Exactly the capacity, so that any write past it is caught.
  uint8_t* out = windows[build].get(capacity);
  Outcome o{0, 0, out};
  o.rc = kzstd_decode(out, capacity, src, size, &o.size);
  kzstd_set_bmi2_for_testing(-1);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const uint64_t capacity = data[0] | uint64_t{data[1]} << 8 | (uint64_t{data[2]} & 0x1F) << 16;  // < 2 MiB
  data += 3;
  size -= 3;
  // A copy of exactly the frame's size, so that reads past it are caught.
  std::unique_ptr<uint8_t[]> src(new uint8_t[size ? size : 1]);
  std::memcpy(src.get(), data, size);

  kzstd_frame_header_size(src.get(), size);
  kzstd_frame_content_size(src.get(), size);
  const Outcome base = decode(0, src.get(), size, capacity);
  if (base.rc != 1 && base.rc != -2) std::abort();
  if (base.rc == 1 && base.size > capacity) std::abort();
  if (kzstd_cpu_bmi2_init() == 1) {
    const Outcome fast = decode(1, src.get(), size, capacity);
    if (fast.rc != base.rc) std::abort();
    if (base.rc == 1 && (fast.size != base.size || std::memcmp(fast.bytes, base.bytes, base.size) != 0))
      std::abort();
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed) {
  fuzzmut::Rng rng(seed);
  // A share of plain byte mutations keeps the checks themselves fuzzed.
  if (fuzzmut::plain_only() || size < 3 || max_size < 3 || rng.one_in(4)) return LLVMFuzzerMutate(data, size, max_size);
  fuzzmut::Bytes frame(data + 3, data + size);
  std::uint64_t decoded = 0;
  if (!fuzzmut::mutate_zstd_frame(frame, max_size - 3, rng, &decoded)) return LLVMFuzzerMutate(data, size, max_size);
  // Mostly a destination that holds the frame's content, sometimes exactly.
  if (decoded && decoded < (1u << 21) && !rng.one_in(4)) {
    const std::uint64_t capacity = decoded + (rng.one_in(2) ? 0 : rng.below(64));
    data[0] = static_cast<uint8_t>(capacity);
    data[1] = static_cast<uint8_t>(capacity >> 8);
    data[2] = static_cast<uint8_t>((data[2] & 0xE0) | ((capacity >> 16) & 0x1F));
  }
  std::memcpy(data + 3, frame.data(), frame.size());
  return frame.size() + 3;
}
