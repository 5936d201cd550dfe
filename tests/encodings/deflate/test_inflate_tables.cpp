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
  EXPECT_EQ(0, std::memcmp(built.get(), &flate::kFixedLitLenTable, sizeof(HuffmanTable)));
  ASSERT_TRUE(flate::build_huffman_table(*built, dist.data(), 32, flate::Alphabet::kDist));
  EXPECT_EQ(0, std::memcmp(built->entries, flate::kFixedDistTable.entries, sizeof(std::uint32_t) * 32));
  EXPECT_EQ(flate::kFixedDistTable.mask, 31u);
}

TEST(InflateTables, EveryCodeDecodesToItsSymbol) {
  // A literal/length code with lengths 1..15 (long codes included) and one
  // incomplete distance code.
  std::vector<std::uint8_t> lengths(288, 0);
  for (unsigned s = 0; s < 15; ++s) lengths[s] = static_cast<std::uint8_t>(s + 1);
  lengths[15] = 15;
  lengths[256] = 0;
  lengths[270] = 0;
  const auto codes = inflate_test::canonical_codes(lengths);
  auto table = std::make_unique<HuffmanTable>();
  ASSERT_TRUE(flate::build_huffman_table(*table, lengths.data(), 288, flate::Alphabet::kLitLen));
  for (unsigned s = 0; s < 288; ++s) {
    if (lengths[s] == 0) continue;
    std::uint64_t bits = 0;
    for (unsigned i = 0; i < lengths[s]; ++i) bits |= std::uint64_t{(codes[s] >> (lengths[s] - 1 - i)) & 1u} << i;
    std::uint32_t entry = table->entries[bits & table->mask];
    if (entry == 0) {
      ASSERT_EQ(flate::decode_long(*table, bits, 64, entry), 1) << s;
    }
    EXPECT_EQ(flate::entry_length(entry), lengths[s]) << s;
    EXPECT_EQ(entry, flate::make_entry(flate::Alphabet::kLitLen, s, lengths[s])) << s;
  }
  // Over-subscribed and too-long sets are refused; incomplete ones are kept.
  std::vector<std::uint8_t> over = {1, 1, 1};
  EXPECT_FALSE(flate::build_huffman_table(*table, over.data(), 3, flate::Alphabet::kDist));
  std::vector<std::uint8_t> single = {0, 1};
  EXPECT_TRUE(flate::build_huffman_table(*table, single.data(), 2, flate::Alphabet::kDist));
  std::uint32_t entry = 0;
  EXPECT_EQ(flate::decode_long(*table, 1, 64, entry), -1) << "the unused one-bit code matches nothing";
  EXPECT_EQ(flate::decode_long(*table, 1, 14, entry), 0) << "not enough bits to be sure yet";
}

}  // namespace
