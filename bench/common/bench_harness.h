// A small timing harness for codec benchmarks. Each benchmark runs our code
// and the reference library on the same input in the same process, and prints
// throughput plus the ratio to a chosen baseline, so drift of a shared machine
// affects both sides alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// Keeps the optimiser from discarding a result.
template <typename T>
inline void keep(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

struct Result {
  std::string name;
  double bytes_per_second = 0;
};

// Runs `fn` (which processes `bytes` bytes of input per call) repeatedly and
// returns the best throughput of `rounds` rounds, each lasting at least
// `min_seconds`. Taking the best round filters out interruptions.
inline double measure(const std::function<void()>& fn, std::uint64_t bytes,
                      double min_seconds = 0.2, int rounds = 5) {
  using clock = std::chrono::steady_clock;
  fn();  // warm-up: page faults, lazy tables, caches
  double best = 0;
  for (int r = 0; r < rounds; ++r) {
    std::uint64_t iterations = 0;
    auto start = clock::now();
    double elapsed = 0;
    do {
      fn();
      ++iterations;
      elapsed = std::chrono::duration<double>(clock::now() - start).count();
    } while (elapsed < min_seconds);
    best = std::max(best, static_cast<double>(bytes) * static_cast<double>(iterations) / elapsed);
  }
  return best;
}

// Prints one group of results: throughput in MB/s and the ratio of each entry
// to the entry named `baseline` (ours), or, when `ours_first` is true, the ratio
// of ours (the first entry) to each of the others.
inline void report(const std::string& title, const std::vector<Result>& results,
                   std::size_t ours_index = 0) {
  std::printf("%s\n", title.c_str());
  const double ours = results.at(ours_index).bytes_per_second;
  for (const auto& r : results) {
    std::printf("  %-28s %10.1f MB/s   ours/this = %5.2f\n", r.name.c_str(), r.bytes_per_second / 1e6,
                r.bytes_per_second > 0 ? ours / r.bytes_per_second : 0.0);
  }
  std::fflush(stdout);
}

}  // namespace bench
