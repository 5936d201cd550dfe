// Arbitrary bytes as a Zstandard frame, decoded into a destination whose
// capacity the input chooses (first three bytes), by both builds of the hot
// routines when the processor has BMI2; they must agree exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "encoding_kzstd.h"
#include "kzstd_internal.h"

namespace {

struct Outcome {
  int rc;
  uint64_t size;
  std::unique_ptr<uint8_t[]> bytes;
};

Outcome decode(int32_t build, const uint8_t* src, std::size_t size, uint64_t capacity) {
  kzstd_set_bmi2_for_testing(build);
  // Exactly the capacity, so that any write past it is caught.
  Outcome o{0, 0, std::unique_ptr<uint8_t[]>(new uint8_t[capacity ? capacity : 1])};
  o.rc = kzstd_decode(o.bytes.get(), capacity, src, size, &o.size);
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
    if (base.rc == 1 && (fast.size != base.size || std::memcmp(fast.bytes.get(), base.bytes.get(), base.size) != 0))
      std::abort();
  }
  return 0;
}
