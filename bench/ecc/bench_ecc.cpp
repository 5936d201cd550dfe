// Time per frame of CD sector parity regeneration: the dispatched routine and
// every variant this processor runs, against the plain byte-at-a-time table
// walk of ECMA-130 annex A, on the same frames in the same run (Mode 1 and
// Mode 2 sectors of random data).
//
//   bench_ecc [ROUNDS]      (default 200)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_harness.h"
#include "cd_ecc.h"
#include "cd_ecc_bytewise.h"

namespace {

constexpr std::size_t kFrame = 2448;
constexpr std::size_t kFrames = 256;  // 627 KB: the L2-resident working set of a few hunks

using cd_ecc_test::bytewise;

// One short window: every frame once. Short windows, interleaved between
// the entries and many times over, let the best of them show the routine's
// own speed on a machine whose cores are shared.
double window_ns(void (*fn)(std::uint8_t*), std::vector<std::uint8_t>& frames) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kFrames; ++i) fn(frames.data() + i * kFrame);
  bench::keep(frames[2248]);
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kFrames;
}
}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
  std::vector<std::uint8_t> frames(kFrames * kFrame);
  std::uint64_t s = 0x243F6A8885A308D3ull;
  for (auto& byte : frames) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    byte = static_cast<std::uint8_t>(s >> 24);
  }
  for (std::size_t i = 0; i < kFrames; ++i) frames[i * kFrame + 15] = static_cast<std::uint8_t>(1 + i % 2);

  struct Entry {
    const char* name;
    void (*fn)(std::uint8_t*);
    std::vector<double> ns;
  };
  std::vector<Entry> entries = {{"kchd_ecc_regenerate", kchd_ecc_regenerate, {}}};
  const char* name = nullptr;
  for (std::uint32_t i = 0; (kchd_ecc_variant(i, &name), name != nullptr); ++i, name = nullptr)
    if (kchd_ecc_fn fn = kchd_ecc_variant(i, nullptr)) entries.push_back({name, fn, {}});
  entries.push_back({"byte-at-a-time walk", bytewise, {}});
  for (Entry& e : entries) window_ns(e.fn, frames);  // warm-up
  for (int r = 0; r < rounds; ++r)
    for (Entry& e : entries) e.ns.push_back(window_ns(e.fn, frames));
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("CD sector parity regeneration, windows of %zu frames (Mode 1 and 2), %d rounds:\n", kFrames, rounds);
  std::printf("  %-22s %10s %12s %10s\n", "", "best ns", "median ns", "this/ours");
  const double ours = best(entries[0].ns);
  for (const Entry& e : entries)
    std::printf("  %-22s %10.1f %12.1f %10.2f\n", e.name, best(e.ns), median(e.ns), best(e.ns) / ours);
  return 0;
}
