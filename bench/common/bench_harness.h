// A small timing harness for codec benchmarks. Each benchmark runs our code
// and the reference library on the same input in the same process, and prints
// throughput plus the ratio to a chosen baseline, so drift of a shared machine
// affects both sides alike.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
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

// The calling thread's CPU time in seconds: time spent descheduled on a
// shared machine does not count.
inline double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The calling thread's CPU time for one call of `fn`.
inline double cpu_seconds(const std::function<void()>& fn) {
  const double start = cpu_seconds();
  fn();
  return cpu_seconds() - start;
}

// Times several candidates (each processing `bytes` bytes per call) in short
// slices taken in turn, on the thread's CPU clock, so that a shared machine's
// drift affects all of them alike; keeps the best slice of each. When `only`
// is not empty, candidates of other names are skipped (for profiling one).
inline std::vector<Result> measure_in_turn(const std::vector<std::pair<const char*, std::function<void()>>>& fns,
                                           std::uint64_t bytes, int rounds = 12, double slice = 0.04,
                                           const std::string& only = "") {
  std::vector<Result> results;
  for (const auto& f : fns) {
    f.second();  // warm-up: page faults, lazy tables, caches
    results.push_back({f.first, 0});
  }
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < fns.size(); ++i) {
      if (!only.empty() && only != fns[i].first) continue;
      std::uint64_t iterations = 0;
      const double start = cpu_seconds();
      double elapsed = 0;
      do {
        fns[i].second();
        ++iterations;
        elapsed = cpu_seconds() - start;
      } while (elapsed < slice);
      results[i].bytes_per_second =
          std::max(results[i].bytes_per_second, static_cast<double>(bytes * iterations) / elapsed);
    }
  }
  return results;
}

// The median and range of repeated measurements.
struct Spread {
  double median = 0, low = 0, high = 0;
};
inline Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? Spread{} : Spread{v[v.size() / 2], v.front(), v.back()};
}

// Like measure_in_turn, but keeps every round: result[i][r] is candidate i's
// throughput in round r, so that ratios can be taken round by round.
inline std::vector<std::vector<double>> rounds_in_turn(
    const std::vector<std::pair<const char*, std::function<void()>>>& fns, std::uint64_t bytes, int rounds = 11,
    double slice = 0.05) {
  std::vector<std::vector<double>> speeds(fns.size());
  for (const auto& f : fns) f.second();  // warm-up
  // Reading the CPU clock costs about as much as a checksum of a few KiB:
  // small inputs are run in batches between two readings.
  const std::uint64_t batch = std::max<std::uint64_t>(1, (std::uint64_t{1} << 20) / std::max<std::uint64_t>(bytes, 1));
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < fns.size(); ++i) {
      std::uint64_t iterations = 0;
      const double start = cpu_seconds();
      double elapsed = 0;
      do {
        for (std::uint64_t b = 0; b < batch; ++b) fns[i].second();
        iterations += batch;
        elapsed = cpu_seconds() - start;
      } while (elapsed < slice);
      speeds[i].push_back(static_cast<double>(bytes * iterations) / elapsed);
    }
  }
  return speeds;
}

// Prints rounds_in_turn's results: each candidate's median throughput with its
// range, and the ratio of candidate `ours` to it, taken per round (median and
// range). Returns those ratio spreads.
inline std::vector<Spread> report_rounds(const std::string& title,
                                         const std::vector<std::pair<const char*, std::function<void()>>>& fns,
                                         const std::vector<std::vector<double>>& speeds, std::size_t ours = 0) {
  std::printf("%s\n", title.c_str());
  std::vector<Spread> ratios;
  for (std::size_t i = 0; i < fns.size(); ++i) {
    const Spread s = spread(speeds[i]);
    std::vector<double> ratio;
    for (std::size_t r = 0; r < speeds[i].size(); ++r) ratio.push_back(speeds[ours][r] / speeds[i][r]);
    const Spread q = spread(ratio);
    ratios.push_back(q);
    std::printf("  %-26s %9.1f MB/s (%.1f..%.1f)   ours/this = %5.2f (%.2f..%.2f)\n", fns[i].first, s.median / 1e6,
                s.low / 1e6, s.high / 1e6, q.median, q.low, q.high);
  }
  std::fflush(stdout);
  return ratios;
}

// For candidates [0, count): their speed as a ratio to candidate `peer`, taken
// per round (median and range).
inline void report_ratios_to(const std::vector<std::pair<const char*, std::function<void()>>>& fns,
                             const std::vector<std::vector<double>>& speeds, std::size_t peer, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<double> ratio;
    for (std::size_t r = 0; r < speeds[i].size(); ++r) ratio.push_back(speeds[i][r] / speeds[peer][r]);
    const Spread s = spread(ratio);
    std::printf("    %-26s / %s = %5.2f (%.2f..%.2f)\n", fns[i].first, fns[peer].first, s.median, s.low, s.high);
  }
  std::fflush(stdout);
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
