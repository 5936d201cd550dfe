// How late korva_sleep_until_us wakes for targets 1 ms and 10 ms ahead:
// minimum, median and maximum over many sleeps. A relative sleep of the same
// length (std::this_thread::sleep_for) runs alternately in the same loop as a
// reference for what the scheduler gives any sleeper on this machine.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "features_cpu.h"

namespace {

struct Lateness {
  std::vector<int64_t> usec;
  void print(const char* name) {
    std::sort(usec.begin(), usec.end());
    std::printf("  %-34s min %6lld us   median %6lld us   max %6lld us\n", name,
                static_cast<long long>(usec.front()), static_cast<long long>(usec[usec.size() / 2]),
                static_cast<long long>(usec.back()));
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  for (const int64_t ahead : {int64_t{1000}, int64_t{10000}}) {
    Lateness ours;
    Lateness relative;
    const int n = ahead >= 10000 ? std::max(1, rounds / 4) : rounds;
    for (int i = 0; i < n; ++i) {
      int64_t target = cpu_features_get_time_usec() + ahead;
      korva_sleep_until_us(target);
      ours.usec.push_back(cpu_features_get_time_usec() - target);

      target = cpu_features_get_time_usec() + ahead;
      std::this_thread::sleep_for(std::chrono::microseconds(ahead));
      relative.usec.push_back(cpu_features_get_time_usec() - target);
    }
    std::printf("target %lld us ahead, %d sleeps each\n", static_cast<long long>(ahead), n);
    ours.print("korva_sleep_until_us");
    relative.print("std::this_thread::sleep_for");
  }
  return 0;
}
