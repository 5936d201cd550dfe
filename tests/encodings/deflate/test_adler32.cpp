// Adler-32: every implementation agrees with zlib's adler32 for all lengths
// around the 16-byte step and the 5552-byte reduction chunk, from any start
// value and alignment, and on data that maximises the sums.
#include <gtest/gtest.h>
#include <zlib.h>

#include "adler32.h"
#include "encoding_deflate.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

std::uint32_t reference(std::uint32_t adler, const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(adler32(adler, p, static_cast<uInt>(n)));
}

std::vector<std::size_t> boundary_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 80; ++n) lengths.push_back(n);
  for (std::size_t base : {5552u, 2 * 5552u, 3 * 5552u}) {
    for (std::size_t n = base - 40; n <= base + 40; ++n) lengths.push_back(n);
  }
  lengths.push_back(65536);
  lengths.push_back(100003);
  return lengths;
}

TEST(Adler32, MatchesZlibAroundStepAndChunkBoundaries) {
  const Bytes random = testsupport::random_data(100003 + 16);
  const Bytes ones(100003 + 16, 0xFF);  // largest sums: checks that no reduction comes too late
  for (const Bytes* data : {&random, &ones}) {
    for (std::size_t offset : {0u, 1u, 7u}) {
      for (std::uint32_t start : {1u, 0xFFF0FFF0u, 0x12345678u}) {
        // Start values must be valid Adler-32 states: both halves below 65521.
        const std::uint32_t state = ((start >> 16) % 65521) << 16 | ((start & 0xFFFF) % 65521);
        for (std::size_t n : boundary_lengths()) {
          const std::uint8_t* p = data->data() + offset;
          const std::uint32_t want = reference(state, p, n);
          ASSERT_EQ(kd_adler32_update(state, p, n), want) << "length " << n << " offset " << offset;
          ASSERT_EQ(flate::adler32_portable(state, p, n), want) << "length " << n;
#if defined(__x86_64__) || defined(__i386__)
          ASSERT_EQ(flate::adler32_sse2(state, p, n), want) << "length " << n;
#endif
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
}

}  // namespace
