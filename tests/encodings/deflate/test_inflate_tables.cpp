// The Huffman table builder: the compile-time fixed tables equal a run-time
// build, and each entry decodes the code it stands for.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "inflate_helpers.h"
#include "inflate_huffman.h"

namespace {

using flate::HuffmanTable;

TEST(InflateTables, FixedTablesMatchARunTimeBuild) {
  std::vector<std::uint8_t> litlen(288), dist(32, 5);
  for (unsigned s = 0; s < 288; ++s) litlen[s] = static_cast<std::uint8_t>(flate::fixed_litlen_length(s));
  auto built = std::make_unique<HuffmanTable>();
  ASSERT_TRUE(flate::build_huffman_table(*built, litlen.data(), 288, flate::Alphabet::kLitLen));
  EXPECT_EQ(0, std::memcmp(built.get(), &flate::kFixedTables.litlen, sizeof(HuffmanTable)));
  ASSERT_TRUE(flate::build_huffman_table(*built, dist.data(), 32, flate::Alphabet::kDist));
  EXPECT_EQ(0, std::memcmp(built->entries, flate::kFixedTables.dist.entries,
                           sizeof(std::uint32_t) << flate::kDistTableBits));
  EXPECT_EQ(flate::kFixedTables.dist.bits, flate::kDistTableBits);
}

// Every 15-bit stream prefix looks up the symbol whose code it starts with,
// through the main table or a subtable, or kEntryNoCode where an incomplete
// code leaves a gap.
TEST(InflateTables, EveryStreamPrefixFindsItsCode) {
  struct Case {
    const char* what;
    flate::Alphabet alphabet;
    std::vector<std::uint8_t> lengths;
  };
  std::vector<Case> cases;
  {  // lengths 1..15 and two of 15: complete, one subtable per long length
    std::vector<std::uint8_t> l(288, 0);
    for (unsigned s = 0; s < 15; ++s) l[s] = static_cast<std::uint8_t>(s + 1);
    l[15] = 15;
    cases.push_back({"litlen 1..15", flate::Alphabet::kLitLen, l});
  }
  {  // many long codes sharing subtables, and a gap at the end
    std::vector<std::uint8_t> l(288, 0);
    for (unsigned s = 0; s < 255; ++s) l[s] = 9;
    for (unsigned s = 255; s < 288; ++s) l[s] = static_cast<std::uint8_t>(12 + s % 4);
    cases.push_back({"litlen incomplete", flate::Alphabet::kLitLen, l});
  }
  {  // distance codes longer than the main table, incomplete
    std::vector<std::uint8_t> l(32, 0);
    for (unsigned s = 0; s < 30; ++s) l[s] = static_cast<std::uint8_t>(s < 2 ? 2 : s < 10 ? 5 : s < 20 ? 11 : 15);
    cases.push_back({"dist long", flate::Alphabet::kDist, l});
  }
  cases.push_back({"dist single", flate::Alphabet::kDist, {0, 1}});
  cases.push_back({"codelen", flate::Alphabet::kCodeLen, {2, 3, 3, 3, 3, 3, 4, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
  auto table = std::make_unique<HuffmanTable>();
  for (const auto& c : cases) {
    const unsigned n = static_cast<unsigned>(c.lengths.size());
    ASSERT_TRUE(flate::build_huffman_table(*table, c.lengths.data(), n, c.alphabet)) << c.what;
    std::vector<std::uint32_t> expected(1u << 15, flate::kEntryNoCode);
    const auto codes = inflate_test::canonical_codes(c.lengths);
    for (unsigned s = 0; s < n; ++s) {
      const unsigned len = c.lengths[s];
      if (len == 0) continue;
      unsigned reversed = 0;  // sent most significant bit first
      for (unsigned i = 0; i < len; ++i) reversed |= ((codes[s] >> (len - 1 - i)) & 1u) << i;
      for (unsigned rest = 0; rest < (1u << (15 - len)); ++rest) {
        expected[reversed | (rest << len)] = flate::make_entry(c.alphabet, s, len);
      }
    }
    for (unsigned bits = 0; bits < (1u << 15); ++bits) {
      ASSERT_EQ(flate::lookup(*table, bits), expected[bits]) << c.what << ", stream bits " << bits;
    }
  }
  // Over-subscribed and too-long sets are refused.
  const std::uint8_t over[] = {1, 1, 1};
  EXPECT_FALSE(flate::build_huffman_table(*table, over, 3, flate::Alphabet::kDist));
  const std::uint8_t too_long[] = {1, 16};
  EXPECT_FALSE(flate::build_huffman_table(*table, too_long, 2, flate::Alphabet::kDist));
}

}  // namespace
