// A microsecond monotonic clock, the time-stamp counter and a sleep until an
// absolute time on the same clock. Sleeping to an absolute time, rather than
// for a duration, keeps a periodic loop from drifting by its own work and by
// late wake-ups.
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "features_cpu.h"

namespace {
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kNanosPerMicro = 1000;
}  // namespace

extern "C" int64_t cpu_features_get_time_usec(void) {
  timespec now{};
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec) * kMicrosPerSecond + (now.tv_nsec + kNanosPerMicro / 2) / kNanosPerMicro;
}

extern "C" uint64_t cpu_features_get_perf_counter(void) {
  uint32_t lo = 0;
  uint32_t hi = 0;
  asm volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

extern "C" void korva_sleep_until_us(int64_t target_usec) {
  // A negative target gives a negative nanosecond field, which the clock
  // rejects (EINVAL): the call returns at once, as for any past target.
  timespec target{};
  target.tv_sec = static_cast<time_t>(target_usec / kMicrosPerSecond);
  target.tv_nsec = static_cast<long>((target_usec % kMicrosPerSecond) * kNanosPerMicro);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &target, nullptr) == EINTR) {
  }
}
