// CRC-32, CRC-16/CCITT and Ogg CRC-32: published check values, agreement with
// bit-at-a-time references and with zlib, chaining across split points, and the
// folding path against the table path for every length and start alignment.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "crc32_internal.h"
#include "encoding_crc32.h"
#include "features_cpu.h"
#include "test_support.h"

namespace {

using crc_internal::crc32_pclmul;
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

bool have_pclmul() { return (cpu_features_get() & CPU_FEATURE_PCLMUL) != 0; }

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

// Every length from 0 to 4 KiB at each of the 16 start alignments, from varied
// registers, covers each threshold of the folding path (below 64 bytes, the
// 64-byte loop, the 16-byte loop and the 1-15 byte tail).
TEST(Crc32, FoldingPathEqualsSliceBy8ForEveryLengthAndAlignment) {
  if (!have_pclmul()) GTEST_SKIP() << "no PCLMULQDQ on this processor";
  const Bytes data = testsupport::random_data(4096 + 16, 8);
  testsupport::Rng rng(9);
  for (size_t align = 0; align < 16; ++align) {
    const uint8_t* p = data.data() + align;
    for (size_t len = 0; len <= 4096; ++len) {
      const auto reg = static_cast<uint32_t>(rng.next());
      ASSERT_EQ(crc32_pclmul(reg, p, len), crc32_slice_by_8(reg, p, len)) << "len " << len << " align " << align;
    }
  }
  // Registers with single bits and all bits set, where a misplaced XOR shows.
  for (size_t len : {63, 64, 65, 79, 80, 127, 128, 129, 1000}) {
    for (uint32_t reg : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
      ASSERT_EQ(crc32_pclmul(reg, data.data(), len), crc32_slice_by_8(reg, data.data(), len)) << len;
    }
  }
}

// Long runs of zeros and ones are the data on which folding constants that are
// off by a factor of x still happen to cancel least; check them too.
TEST(Crc32, FoldingPathOnUniformBuffers) {
  if (!have_pclmul()) GTEST_SKIP() << "no PCLMULQDQ on this processor";
  for (uint8_t fill : {0x00, 0xFF, 0x80, 0x01}) {
    const Bytes data(70000, fill);
    for (size_t len : {64u, 200u, 4096u, 65536u, 70000u}) {
      ASSERT_EQ(crc32_pclmul(0, data.data(), len), crc32_slice_by_8(0, data.data(), len)) << len;
      ASSERT_EQ(encoding_crc32(0, data.data(), len), static_cast<uint32_t>(crc32(0, data.data(), len))) << len;
    }
  }
}

}  // namespace
