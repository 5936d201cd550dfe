// The microsecond clock against CLOCK_MONOTONIC, the sleep's wake-up never
// before its target (also when a signal interrupts it), past and rejected
// targets returning at once, and the time-stamp counter advancing.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "features_cpu.h"

namespace {

int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TEST(Clock, AgreesWithMonotonicClock) {
  for (int i = 0; i < 1000; ++i) {
    const int64_t before = monotonic_ns();
    const int64_t ours = cpu_features_get_time_usec();
    const int64_t after = monotonic_ns();
    // Rounded to the nearest microsecond: within half a microsecond of the bracket.
    ASSERT_GE(ours * 1000, before - 500);
    ASSERT_LE(ours * 1000, after + 500);
  }
}

TEST(Sleep, PastAndRejectedTargetsReturnAtOnce) {
  const int64_t now = cpu_features_get_time_usec();
  for (int64_t target : {now - 1000000, now, int64_t{0}, int64_t{-1}, INT64_MIN}) {
    SCOPED_TRACE(target);
    const int64_t start = cpu_features_get_time_usec();
    korva_sleep_until_us(target);
    // "At once" with room for a shared machine's scheduling: far below a second.
    EXPECT_LT(cpu_features_get_time_usec() - start, 200000);
  }
}

TEST(Sleep, WakesNoEarlierThanTarget) {
  for (int64_t ahead : {1, 999, 1000, 2500}) {
    const int64_t target = cpu_features_get_time_usec() + ahead;
    korva_sleep_until_us(target);
    EXPECT_GE(cpu_features_get_time_usec(), target) << ahead;
  }
}

void ignore_signal(int) {}

TEST(Sleep, SignalDoesNotCutItShort) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = ignore_signal;  // no SA_RESTART: the sleep sees EINTR
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  const pthread_t sleeper = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    for (int i = 0; i < 20 && !done.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (!done.load()) pthread_kill(sleeper, SIGUSR1);
    }
  });
  const int64_t target = cpu_features_get_time_usec() + 30000;
  korva_sleep_until_us(target);
  const int64_t woke = cpu_features_get_time_usec();
  done.store(true);
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_GE(woke, target);
}

TEST(PerfCounter, Advances) {
  const uint64_t first = cpu_features_get_perf_counter();
  korva_sleep_until_us(cpu_features_get_time_usec() + 1000);
  EXPECT_GT(cpu_features_get_perf_counter(), first);
}

}  // namespace
