// Helpers for benchmarks that time whole programs: a monotonic clock, running
// a program with its standard streams redirected and collecting its CPU time
// and peak memory, the median and range of repeated timings, writing a file.
// A CD frame builder for the CD images those benchmarks make.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace bench {

inline double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Starts a program (argv[0] is its path) with standard output to `out`
// (created or truncated), when `in` is not empty standard input from it, and
// when `err` is not empty standard error to it (created or truncated).
inline pid_t spawn(const std::vector<std::string>& args, const std::string& out = "/dev/null",
                   const std::string& in = "", const std::string& err = "") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!in.empty()) posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

struct Exit {
  int status = -1;       // exit status, or -1 when the program did not exit normally
  double cpu = 0;        // user + system seconds
  long max_rss_kb = 0;   // peak resident memory, this process's pages included (the child shares them until
                         // it starts the program): run the program under time(1) for its own
};

inline Exit wait_for(pid_t pid) {
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  auto sec = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6; };
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, sec(usage.ru_utime) + sec(usage.ru_stime), usage.ru_maxrss};
}

// Waits for a program that must succeed; ends the benchmark when it fails.
inline Exit wait_ok(pid_t pid, const std::string& what) {
  const Exit e = wait_for(pid);
  if (e.status != 0) {
    std::fprintf(stderr, "%s failed\n", what.c_str());
    std::exit(1);
  }
  return e;
}

struct Stats {
  double median, low, high;
};
inline Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

inline void write_file(const std::string& path, const testsupport::Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) std::exit(1);
}

// A 2448-byte CD frame at `f`: a Mode 1 sector (sync, address, mode 1, 2048
// bytes of text-like user data, zero EDC and parity) and a subcode pattern.
inline void mode1_text_frame(std::uint32_t lba, std::uint8_t* f) {
  constexpr std::uint32_t kFrame = 2448, kSector = 2352;
  std::fill(f, f + kFrame, 0);
  std::fill(f + 1, f + 11, 0xFF);
  f[12] = static_cast<std::uint8_t>(lba >> 16);
  f[13] = static_cast<std::uint8_t>(lba >> 8);
  f[14] = static_cast<std::uint8_t>(lba);
  f[15] = 1;
  const testsupport::Bytes text = testsupport::text_data(2048, lba);
  std::copy(text.begin(), text.end(), f + 16);
  for (std::uint32_t i = kSector; i < kFrame; i += 12) f[i] = static_cast<std::uint8_t>(lba + i);
}

}  // namespace bench
