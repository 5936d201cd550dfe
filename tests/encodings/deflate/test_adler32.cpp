// Adler-32: every implementation agrees with zlib's adler32 for all lengths
// around its block size and reduction chunk, from any start
// value and alignment, and on data that maximises the sums.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>

#include "adler32.h"
#include "encoding_deflate.h"
#include "features_cpu.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

std::uint32_t reference(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(adler32(adler, p, static_cast<uInt>(n)));
}

// Every implementation, with the features it needs; each runs wherever this
// processor allows and is skipped with a note elsewhere.
struct Path {
  const char* name;
  flate::Adler32Fn fn;
  std::uint64_t needs;
};
const Path kPaths[] = {
    {"portable", flate::adler32_portable, 0},
#if defined(__x86_64__)
    {"sse2", flate::adler32_sse2, 0},
    {"avx2", flate::adler32_avx2, CPU_FEATURE_AVX2 | CPU_FEATURE_AVX},
    {"avx512", flate::adler32_avx512, CPU_FEATURE_AVX512F | CPU_FEATURE_AVX512BW | CPU_FEATURE_AVX},
#endif
};

std::vector<Path> runnable_paths() {
  std::vector<Path> paths;
  for (const Path& p : kPaths) {
    if ((cpu_features_get() & p.needs) == p.needs) {
      paths.push_back(p);
    } else {
      std::printf("[ SKIPPED  ] %s: this processor lacks its instructions\n", p.name);
    }
  }
  return paths;
}

std::vector<std::size_t> boundary_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  // The wide paths reduce once per 1024 blocks of 32 or 64 bytes.
  for (std::size_t base : {32768u, 65536u, 2 * 65536u}) {
    for (std::size_t n = base - 70; n <= base + 70; n += 3) lengths.push_back(n);
  }
  for (std::size_t base : {5552u, 2 * 5552u, 3 * 5552u}) {
    for (std::size_t n = base - 40; n <= base + 40; ++n) lengths.push_back(n);
  }
  lengths.push_back(100003);
  lengths.push_back(300007);
  return lengths;
}

TEST(Adler32, MatchesZlibAroundStepAndChunkBoundaries) {
  const Bytes random = testsupport::random_data(300007 + 16);
  const Bytes ones(300007 + 16, 0xFF);  // largest sums: checks that no reduction comes too late
  const std::vector<Path> paths = runnable_paths();
  for (const Bytes* data : {&random, &ones}) {
    for (std::size_t offset : {0u, 1u, 7u}) {
      for (std::uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u}) {
        // Start values must be valid Adler-32 states: both halves below 65521.
        const std::uint32_t state = ((start >> 16) % 65521) << 16 | ((start & 0xFFFF) % 65521);
        for (std::size_t n : boundary_lengths()) {
          const std::uint8_t* p = data->data() + offset;
          const std::uint32_t want = reference(state, p, n);
          ASSERT_EQ(kd_adler32_update(state, p, n), want) << "length " << n << " offset " << offset;
          for (const Path& path : paths) ASSERT_EQ(path.fn(state, p, n), want) << path.name << " length " << n;
        }
      }
    }
  }
}

TEST(Adler32, ChainsAndHandlesEmptyInput) {
  const Bytes data = testsupport::text_data(20000);
  EXPECT_EQ(kd_adler32_update(1, data.data(), 0), 1u);
  EXPECT_EQ(kd_adler32_update(0xABCD1234u, nullptr, 0), 0xABCD1234u);
  std::uint32_t chained = 1;
  for (std::size_t i = 0; i < data.size(); i += 777) {
    chained = kd_adler32_update(chained, data.data() + i, std::min<std::size_t>(777, data.size() - i));
  }
  EXPECT_EQ(chained, reference(1, data.data(), data.size()));
  EXPECT_EQ(kd_probe_adler32(1, data.data(), data.size()), chained);
  for (const Path& path : runnable_paths()) {
    std::uint32_t a = 1;
    for (std::size_t i = 0; i < data.size(); i += 777) a = path.fn(a, data.data() + i, std::min<std::size_t>(777, data.size() - i));
    EXPECT_EQ(a, chained) << path.name;
  }
}

// The choice follows the feature mask: AVX2 only with the OS's YMM state.
TEST(Adler32, PathChoiceFollowsTheFeatureMask) {
#if defined(__x86_64__)
  EXPECT_EQ(flate::adler32_select(0), flate::adler32_sse2);
  EXPECT_EQ(flate::adler32_select(CPU_FEATURE_AVX2), flate::adler32_sse2);
  EXPECT_EQ(flate::adler32_select(CPU_FEATURE_AVX2 | CPU_FEATURE_AVX), flate::adler32_avx2);
  EXPECT_EQ(flate::adler32_select(CPU_FEATURE_AVX2 | CPU_FEATURE_AVX | CPU_FEATURE_AVX512F), flate::adler32_avx2);
  EXPECT_EQ(flate::adler32_select(CPU_FEATURE_AVX2 | CPU_FEATURE_AVX | CPU_FEATURE_AVX512F | CPU_FEATURE_AVX512BW),
            flate::adler32_avx512);
#else
  EXPECT_EQ(flate::adler32_select(~std::uint64_t{0}), flate::adler32_portable);
#endif
}

}  // namespace
