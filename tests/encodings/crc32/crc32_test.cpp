// CRC-32, CRC-16/CCITT and Ogg CRC-32: published check values, agreement with
// bit-at-a-time references and with zlib, chaining across split points, and the
// folding path against the table path for every length and start alignment.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "crc32_internal.h"
#include "encoding_crc32.h"
#include "features_cpu.h"
#include "test_support.h"

namespace {

using crc_internal::crc32_slice_by_8;
using testsupport::Bytes;

// Bit-at-a-time references, straight from the polynomial definitions.
uint32_t ref_crc32(uint32_t crc, const uint8_t* p, size_t n) {
  uint32_t reg = ~crc;
  for (size_t i = 0; i < n; ++i) {
    reg ^= p[i];
    for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ ((reg & 1u) ? 0xEDB88320u : 0u);
  }
  return ~reg;
}
uint16_t ref_crc16(uint16_t crc, const uint8_t* p, size_t n) {
  uint32_t reg = crc;
  for (size_t i = 0; i < n; ++i) {
    reg ^= static_cast<uint32_t>(p[i]) << 8;
    for (int k = 0; k < 8; ++k) reg = ((reg << 1) ^ ((reg & 0x8000u) ? 0x1021u : 0u)) & 0xFFFFu;
  }
  return static_cast<uint16_t>(reg);
}
uint32_t ref_ogg(uint32_t crc, const uint8_t* p, size_t n) {
  uint32_t reg = crc;
  for (size_t i = 0; i < n; ++i) {
    reg ^= static_cast<uint32_t>(p[i]) << 24;
    for (int k = 0; k < 8; ++k) reg = (reg << 1) ^ ((reg & 0x80000000u) ? 0x04C11DB7u : 0u);
  }
  return reg;
}

TEST(Crc, CheckValuesOfTheNineDigits) {
  const char* digits = "123456789";
  EXPECT_EQ(encoding_crc32(0, digits, 9), 0xCBF43926u);
  EXPECT_EQ(encoding_crc16_ccitt(0xFFFF, digits, 9), 0x29B1u);
  EXPECT_EQ(encoding_crc16_ccitt(0, digits, 9), 0x31C3u);
  EXPECT_EQ(encoding_crc32_ogg(0, digits, 9), 0x89A1897Fu);
  EXPECT_EQ(~crc32_slice_by_8(~0u, reinterpret_cast<const uint8_t*>(digits), 9), 0xCBF43926u);
}

TEST(Crc, ZeroCountReturnsTheGivenValueWithoutReading) {
  for (uint32_t v : {0u, 1u, 0xFFFFu, 0xDEADBEEFu, 0xFFFFFFFFu}) {
    EXPECT_EQ(encoding_crc32(v, nullptr, 0), v);
    EXPECT_EQ(encoding_crc32_ogg(v, nullptr, 0), v);
    EXPECT_EQ(encoding_crc16_ccitt(static_cast<uint16_t>(v), nullptr, 0), static_cast<uint16_t>(v));
    EXPECT_EQ(crc32_slice_by_8(v, nullptr, 0), v);
  }
}

// Every table entry is exercised by random bytes of all lengths and start values.
TEST(Crc, AllThreeAgreeWithBitwiseReferences) {
  const Bytes data = testsupport::random_data(2048 + 7);
  testsupport::Rng rng(11);
  for (size_t len = 0; len <= 300; ++len) {
    const size_t off = rng.below(8);
    const uint32_t start = static_cast<uint32_t>(rng.next());
    const uint8_t* p = data.data() + off;
    ASSERT_EQ(encoding_crc32(start, p, len), ref_crc32(start, p, len)) << len;
    ASSERT_EQ(encoding_crc16_ccitt(static_cast<uint16_t>(start), p, len),
              ref_crc16(static_cast<uint16_t>(start), p, len))
        << len;
    ASSERT_EQ(encoding_crc32_ogg(start, p, len), ref_ogg(start, p, len)) << len;
  }
  EXPECT_EQ(encoding_crc32(0, data.data(), data.size()), ref_crc32(0, data.data(), data.size()));
  EXPECT_EQ(encoding_crc16_ccitt(0xFFFF, data.data(), data.size()), ref_crc16(0xFFFF, data.data(), data.size()));
  EXPECT_EQ(encoding_crc32_ogg(0, data.data(), data.size()), ref_ogg(0, data.data(), data.size()));
}

TEST(Crc, ChainingAtEverySplitPointEqualsOneCall) {
  const Bytes data = testsupport::binary_data(600);
  const uint8_t* p = data.data();
  const size_t n = data.size();
  const uint32_t whole32 = encoding_crc32(0, p, n);
  const uint16_t whole16 = encoding_crc16_ccitt(0xFFFF, p, n);
  const uint32_t whole_ogg = encoding_crc32_ogg(0, p, n);
  for (size_t split = 0; split <= n; ++split) {
    ASSERT_EQ(encoding_crc32(encoding_crc32(0, p, split), p + split, n - split), whole32) << split;
    ASSERT_EQ(encoding_crc16_ccitt(encoding_crc16_ccitt(0xFFFF, p, split), p + split, n - split), whole16) << split;
    ASSERT_EQ(encoding_crc32_ogg(encoding_crc32_ogg(0, p, split), p + split, n - split), whole_ogg) << split;
  }
}

TEST(Crc32, AgreesWithZlibOnRandomBuffers) {
  const Bytes data = testsupport::random_data((1 << 20) + 64, 21);
  testsupport::Rng rng(5);
  for (int i = 0; i < 300; ++i) {
    // Mostly short and medium spans, sometimes up to the whole megabyte.
    const uint32_t max_len = (i % 10 == 0) ? (1u << 20) : 5000u;
    const uint32_t len = rng.below(max_len + 1);
    const uint32_t off = rng.below(64);
    const auto start = static_cast<uint32_t>(rng.next());
    const uint8_t* p = data.data() + off;
    const auto expected = static_cast<uint32_t>(crc32(start, p, len));
    ASSERT_EQ(encoding_crc32(start, p, len), expected) << "len " << len << " off " << off;
    ASSERT_EQ(~crc32_slice_by_8(~start, p, len), expected) << "len " << len << " off " << off;
  }
}

// Every folding path of each CRC, with the features it needs. Each is run
// against the table method on the same inputs, wherever this processor can run
// it; elsewhere the test says so and skips it.
struct Crc32Path {
  const char* name;
  crc_internal::Crc32Fn fn;
  uint64_t needs;
};
const Crc32Path kCrc32Paths[] = {
    {"pclmul", crc_internal::crc32_pclmul, CPU_FEATURE_PCLMUL},
    {"vpclmul_avx2", crc_internal::crc32_vpclmul_avx2, crc_internal::kVpclmulAvx2Features},
    {"vpclmul_avx512", crc_internal::crc32_vpclmul_avx512, crc_internal::kVpclmulAvx512Features},
};

struct Crc16Path {
  const char* name;
  crc_internal::Crc16Fn fn;
  uint64_t needs;
};
const Crc16Path kCrc16Paths[] = {
    {"crc16 pclmul", crc_internal::crc16_ccitt_pclmul, CPU_FEATURE_PCLMUL | CPU_FEATURE_SSSE3},
    {"crc16 vpclmul_avx2", crc_internal::crc16_ccitt_vpclmul_avx2, crc_internal::kVpclmulAvx2Features},
    {"crc16 vpclmul_avx512", crc_internal::crc16_ccitt_vpclmul_avx512, crc_internal::kVpclmulAvx512Features},
};

template <class Path>
bool runnable(const Path& path) {
  if ((cpu_features_get() & path.needs) == path.needs) return true;
  std::printf("[ SKIPPED  ] %s: this processor lacks its instructions\n", path.name);
  return false;
}

// Every length from 0 to 4 KiB at each of the 16 start alignments, from varied
// registers, covers each threshold of every folding path (below 16 and 64
// bytes, the 128-bit steps, the 1-15 byte tail, one and four vectors of 32 or
// 64 bytes, the four-vector loop).
template <class Path, class Fn>
void expect_equal_everywhere(const Path& path, Fn reference, const Bytes& data) {
  using Reg = decltype(reference(0, nullptr, 0));
  testsupport::Rng rng(9);
  for (size_t align = 0; align < 16; ++align) {
    const uint8_t* p = data.data() + align;
    for (size_t len = 0; len + 16 <= data.size(); ++len) {
      const auto reg = static_cast<Reg>(rng.next());
      ASSERT_EQ(path.fn(reg, p, len), reference(reg, p, len)) << path.name << " len " << len << " align " << align;
    }
  }
}

TEST(CrcFolding, EqualsSliceBy8ForEveryLengthAndAlignment) {
  const Bytes data = testsupport::random_data(4096 + 16, 8);
  for (const Crc32Path& path : kCrc32Paths) {
    if (runnable(path)) expect_equal_everywhere(path, crc32_slice_by_8, data);
  }
  for (const Crc16Path& path : kCrc16Paths) {
    if (runnable(path)) expect_equal_everywhere(path, crc_internal::crc16_ccitt_slice_by_8, data);
  }
}

// Registers with single bits and all bits set, where a misplaced XOR of the
// incoming register shows, over lengths around each threshold and buffers the
// size of CD and hard-disk hunks and larger; long runs of one byte value are
// where constants off by a factor of x still cancel least, so they come too.
TEST(CrcFolding, EqualsSliceBy8OnLargeAndUniformBuffers) {
  struct Case {
    size_t len;
    uint32_t reg;
  };
  const Case cases[] = {{63, 0},          {64, 1},          {65, 0x80000000u},  {79, 0xFFFFFFFFu},
                        {127, 0x8000u},   {128, 0xFFFFu},   {129, 1},           {255, 0x80000000u},
                        {256, 0xFFFFFFFFu}, {257, 0x12345678u}, {16384, 0xFFFFu}, {19584, 0xFFFFFFFFu},
                        {65536 + 15, 1},  {(1 << 20) + 1, 0x80000000u}, {(3 << 20) + 77, 0xDEADBEEFu}};
  const Bytes random = testsupport::random_data((3 << 20) + 100, 31);
  for (uint8_t fill : {0x00, 0xFF, 0x80, 0x01}) {
    const Bytes uniform(70000, fill);
    for (const Case& c : cases) {
      const Bytes& data = c.len <= uniform.size() ? uniform : random;
      for (const Bytes* d : {&data, &random}) {
        const uint8_t* p = d->data() + 3;
        const uint32_t want32 = crc32_slice_by_8(c.reg, p, c.len);
        const auto want16 = crc_internal::crc16_ccitt_slice_by_8(static_cast<uint16_t>(c.reg), p, c.len);
        for (const Crc32Path& path : kCrc32Paths) {
          if ((cpu_features_get() & path.needs) != path.needs) continue;
          ASSERT_EQ(path.fn(c.reg, p, c.len), want32) << path.name << " len " << c.len << " fill " << int{fill};
        }
        for (const Crc16Path& path : kCrc16Paths) {
          if ((cpu_features_get() & path.needs) != path.needs) continue;
          ASSERT_EQ(path.fn(static_cast<uint16_t>(c.reg), p, c.len), want16) << path.name << " len " << c.len;
        }
      }
    }
  }
  EXPECT_EQ(encoding_crc32(0, random.data(), random.size()),
            static_cast<uint32_t>(crc32(0, random.data(), static_cast<uInt>(random.size()))));
}

// A hunk read in pieces: each piece chained from the previous CRC, through
// every path, gives the CRC of the whole.
TEST(CrcFolding, ChainedPiecesThroughEveryPath) {
  const Bytes data = testsupport::binary_data(19584 * 2 + 13, 4);
  const std::vector<size_t> pieces = {1, 15, 16, 17, 64, 100, 255, 256, 2352, 4000, 19584 - 7000};
  const uint32_t whole32 = crc32_slice_by_8(0xFFFFFFFFu, data.data(), data.size());
  const uint16_t whole16 = crc_internal::crc16_ccitt_slice_by_8(0xFFFF, data.data(), data.size());
  auto chain = [&](auto fn, auto reg) {
    size_t pos = 0;
    for (size_t i = 0; pos < data.size(); ++i) {
      const size_t n = std::min(pieces[i % pieces.size()], data.size() - pos);
      reg = fn(reg, data.data() + pos, n);
      pos += n;
    }
    return reg;
  };
  for (const Crc32Path& path : kCrc32Paths) {
    if (!runnable(path)) continue;
    EXPECT_EQ(chain(path.fn, 0xFFFFFFFFu), whole32) << path.name;
  }
  for (const Crc16Path& path : kCrc16Paths) {
    if (!runnable(path)) continue;
    EXPECT_EQ(chain(path.fn, uint16_t{0xFFFF}), whole16) << path.name;
  }
}

// The path choice follows the feature mask: each path only when every
// extension it is compiled for is reported, the next narrower one otherwise.
TEST(CrcFolding, PathChoiceFollowsTheFeatureMask) {
  using crc_internal::crc16_ccitt_select;
  using crc_internal::crc32_select;
  const uint64_t all = kCrc32Paths[2].needs | kCrc32Paths[1].needs;
  EXPECT_EQ(crc32_select(all), crc_internal::crc32_vpclmul_avx512);
  for (uint64_t missing : {uint64_t{CPU_FEATURE_AVX512F}, uint64_t{CPU_FEATURE_AVX512BW}, uint64_t{CPU_FEATURE_AVX512VL}}) {
    EXPECT_EQ(crc32_select(all & ~missing), crc_internal::crc32_vpclmul_avx2);
  }
  for (uint64_t missing : {uint64_t{CPU_FEATURE_VPCLMULQDQ}, uint64_t{CPU_FEATURE_AVX}, uint64_t{CPU_FEATURE_AVX2}}) {
    EXPECT_EQ(crc32_select(all & ~missing), crc_internal::crc32_pclmul);
  }
  EXPECT_EQ(crc32_select(all & ~uint64_t{CPU_FEATURE_PCLMUL}), crc_internal::crc32_slice_by_8);
  EXPECT_EQ(crc32_select(0), crc_internal::crc32_slice_by_8);
  EXPECT_EQ(crc16_ccitt_select(all | CPU_FEATURE_SSSE3), crc_internal::crc16_ccitt_vpclmul_avx512);
  for (uint64_t missing : {uint64_t{CPU_FEATURE_AVX512F}, uint64_t{CPU_FEATURE_AVX512BW}, uint64_t{CPU_FEATURE_AVX512VL}}) {
    EXPECT_EQ(crc16_ccitt_select((all | CPU_FEATURE_SSSE3) & ~missing), crc_internal::crc16_ccitt_vpclmul_avx2);
  }
  for (uint64_t missing : {uint64_t{CPU_FEATURE_VPCLMULQDQ}, uint64_t{CPU_FEATURE_AVX}, uint64_t{CPU_FEATURE_AVX2}}) {
    EXPECT_EQ(crc16_ccitt_select((all | CPU_FEATURE_SSSE3) & ~missing), crc_internal::crc16_ccitt_pclmul);
  }
  EXPECT_EQ(crc16_ccitt_select(CPU_FEATURE_PCLMUL | CPU_FEATURE_SSSE3), crc_internal::crc16_ccitt_pclmul);
  EXPECT_EQ(crc16_ccitt_select(CPU_FEATURE_PCLMUL), crc_internal::crc16_ccitt_slice_by_8);
  EXPECT_EQ(crc16_ccitt_select(CPU_FEATURE_SSSE3), crc_internal::crc16_ccitt_slice_by_8);
}

}  // namespace
