// Start-up detection of BMI1 and BMI2 (CPUID leaf 7, EBX bits 3 and 8),
// which picks the build of the fast loop. It runs from a constructor before
// main; the dispatch repeats it while the answer is still unknown, so
// decoding is right even before that.
#include <atomic>
#include <cstdint>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "inflate_fast_loop.h"

namespace flate {

namespace {

// -1 until known, then 0 or 1. Racing first writers store the same value.
std::atomic<std::int32_t> have_bmi{-1};

std::int32_t detect_bmi() {
  std::int32_t flag = 0;
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0) flag = static_cast<std::int32_t>((ebx >> 3) & (ebx >> 8) & 1);
#endif
  have_bmi.store(flag, std::memory_order_relaxed);
  return flag;
}

[[gnu::constructor]] void detect_at_startup() { detect_bmi(); }

}  // namespace

bool inflate_bmi_active() {
  const std::int32_t known = have_bmi.load(std::memory_order_relaxed);
  return (known >= 0 ? known : detect_bmi()) == 1;
}

void inflate_set_bmi_for_testing(std::int32_t flag) {
  if (flag < 0) {
    detect_bmi();
  } else {
    have_bmi.store(flag, std::memory_order_relaxed);
  }
}

}  // namespace flate
