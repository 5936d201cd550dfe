// Sequences sections built by hand with one-code (RLE) tables, so that the
// bitstream holds only extra bits: offsets at the edges of the output, repeat
// offsets, short overlapping matches, table modes and limits.
#include <gtest/gtest.h>


#include "kzstd_internal.h"
#include "kzstd_tables.h"
#include "kzstd_test_util.h"

namespace {

using kzstd_test::Bytes;
using kzstd_test::Seq;

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Offset value v (above 3 a new offset of v - 3) as code and extra bits.
struct OffsetField {
  unsigned code;
  uint64_t extra;
};
OffsetField offset_field(uint64_t v) {
  unsigned code = 0;
  while ((uint64_t{2} << code) <= v) ++code;
  return {code, v - (uint64_t{1} << code)};
}

// A frame of one block: raw literals, then one sequence with the given
// literal-length code (no extra bits), match length and offset value.
Bytes one_sequence_frame(const Bytes& lits, unsigned ll_code, unsigned ml_code, uint64_t ml_extra, uint64_t offset_value) {
  const OffsetField of = offset_field(offset_value);
  const Bytes block = cat(kzstd_test::raw_literals(lits), kzstd_test::rle_sequences(ll_code, of.code, ml_code, {{of.extra, ml_extra, 0}}));
  return kzstd_test::compressed_frame(block);
}

// Match-length code and extra bits for lengths 3 to 42.
std::pair<unsigned, uint64_t> ml_field(unsigned length) {
  if (length <= 34) return {length - 3, 0};
  const unsigned base[] = {35, 37, 39, 41};
  for (unsigned c = 3; c < 4; --c)
    if (length >= base[c]) return {32 + c, length - base[c]};
  return {0, 0};
}

TEST(KzstdSequences, ShortOffsetsRepeatTheirPeriod) {
  for (unsigned o = 1; o <= 7; ++o) {
    for (unsigned len = 3; len <= 40; ++len) {
      Bytes lits;
      for (unsigned i = 0; i < o; ++i) lits.push_back(static_cast<uint8_t>(0x41 + i));
      Bytes expected = lits;
      for (unsigned i = 0; i < len; ++i) expected.push_back(expected[expected.size() - o]);
      const auto [ml_code, ml_extra] = ml_field(len);
      const Bytes f = one_sequence_frame(lits, o, ml_code, ml_extra, o + 3);
      // Exact destination (careful copies) and 200 spare bytes (wide copies).
      for (int b : kzstd_test::builds()) {
        for (uint64_t spare : {0, 200}) {
          Bytes out;
          ASSERT_EQ(kzstd_test::decode_with(b, f, expected.size() + spare, out), 1) << o << " " << len;
          ASSERT_EQ(out, expected) << "offset " << o << " length " << len << " spare " << spare << " build " << b;
        }
      }
    }
  }
}

TEST(KzstdSequences, OffsetReachesTheFirstByteAndNoFurther) {
  const Bytes lits{1, 2, 3, 4, 5, 6, 7, 8};
  // Offset 8 after 8 literals copies from the first byte.
  EXPECT_EQ(kzstd_test::check_all_builds(one_sequence_frame(lits, 8, 1, 0, 8 + 3),
                                         Bytes{1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4}),
            "");
  EXPECT_EQ(kzstd_test::probe(one_sequence_frame(lits, 8, 1, 0, 9 + 3), 100), -2);
  // Wide-copy path: room behind the output and literals.
  Bytes many(100, 7);
  many[0] = 1;
  EXPECT_EQ(kzstd_test::probe(one_sequence_frame(many, 15, 1, 0, 16 + 3), 1000), -2);
}

TEST(KzstdSequences, RepeatOffsetMinusOneCanBeZero) {
  // First sequence: 4 literals, offset value 1 with a literal length: repeat 1
  // (initially 1). Second: no literals, offset value 3: repeat 1 minus 1 = 0.
  // One-code tables cannot give two literal lengths, so use two blocks: the
  // repeat offsets carry over.
  const Bytes lits{9, 9, 9, 9};
  Bytes b1 = cat(kzstd_test::raw_literals(lits), kzstd_test::rle_sequences(4, 0, 0, {{0, 0, 0}}));
  Bytes b2 = cat(kzstd_test::raw_literals({}), kzstd_test::rle_sequences(0, 1, 0, {{1, 0, 0}}));
  Bytes f = kzstd_test::frame_header(-1);
  kzstd_test::block_header(f, false, 2, static_cast<uint32_t>(b1.size()));
  f = cat(f, b1);
  kzstd_test::block_header(f, true, 2, static_cast<uint32_t>(b2.size()));
  f = cat(f, b2);
  EXPECT_EQ(kzstd_test::probe(f, 100), -2);
  // The same second block with offset value 2 (repeat 3 = 8) decodes.
  Bytes g = kzstd_test::frame_header(-1);
  Bytes lits8(8, 5);
  b1 = cat(kzstd_test::raw_literals(lits8), kzstd_test::rle_sequences(8, 0, 0, {{0, 0, 0}}));
  b2 = cat(kzstd_test::raw_literals({}), kzstd_test::rle_sequences(0, 1, 0, {{0, 0, 0}}));
  kzstd_test::block_header(g, false, 2, static_cast<uint32_t>(b1.size()));
  g = cat(g, b1);
  kzstd_test::block_header(g, true, 2, static_cast<uint32_t>(b2.size()));
  g = cat(g, b2);
  EXPECT_EQ(kzstd_test::check_all_builds(g, Bytes(8 + 3 + 3, 5)), "");
}

TEST(KzstdSequences, LiteralsMustLast) {
  // The sequence asks for 8 literals but the section regenerated 5.
  const Bytes lits{1, 2, 3, 4, 5};
  for (uint64_t capacity : {13, 1000}) EXPECT_EQ(kzstd_test::probe(one_sequence_frame(lits, 8, 0, 0, 4), capacity), -2);
  // Huffman-buffered literals (RLE section) likewise.
  const Bytes block = cat(kzstd_test::rle_literals(3, 5), kzstd_test::rle_sequences(8, 0, 0, {{0, 0, 0}}));
  EXPECT_EQ(kzstd_test::probe(kzstd_test::compressed_frame(block), 1000), -2);
}

TEST(KzstdSequences, ZeroSequences) {
  const Bytes lits{1, 2, 3};
  EXPECT_EQ(kzstd_test::check_all_builds(kzstd_test::compressed_frame(cat(kzstd_test::raw_literals(lits), {0})), lits), "");
  // Bytes after a zero count, in either count form, are refused.
  EXPECT_EQ(kzstd_test::probe(kzstd_test::compressed_frame(cat(kzstd_test::raw_literals(lits), {0, 0})), 100), -2);
  EXPECT_EQ(kzstd_test::check_all_builds(kzstd_test::compressed_frame(cat(kzstd_test::raw_literals(lits), {0x80, 0})), lits),
            "");
}

TEST(KzstdSequences, ThreeByteSequenceCount) {
  // 32512 + 10 sequences of one literal and a 3-byte match at offset 1
  // (repeat offset 1, initially 1): no extra bits at all.
  const uint32_t n = 0x7F00 + 10;
  const Bytes lits = testsupport::random_data(n);
  const Bytes seqs = kzstd_test::rle_sequences(1, 0, 0, std::vector<Seq>(n, Seq{0, 0, 0}));
  ASSERT_EQ(seqs[0], 255);
  Bytes expected;
  for (uint8_t b : lits) expected.insert(expected.end(), 4, b);
  EXPECT_EQ(kzstd_test::check_all_builds(kzstd_test::compressed_frame(cat(kzstd_test::raw_literals(lits), seqs)), expected),
            "");
}

TEST(KzstdSequences, RepeatModeNeedsEarlierTables) {
  const Bytes lits{1, 2, 3, 4};
  const Bytes rep = cat(kzstd_test::raw_literals(lits), kzstd_test::repeat_sequences(4, 2, 1, {{0, 0, 0}}));
  EXPECT_EQ(kzstd_test::probe(kzstd_test::compressed_frame(rep), 100), -2);
  // After a block with tables, repeat reuses them (LL 4, offset value 4, ML 4).
  const Bytes first = cat(kzstd_test::raw_literals(lits), kzstd_test::rle_sequences(4, 2, 1, {{0, 0, 0}}));
  Bytes f = kzstd_test::frame_header(-1);
  kzstd_test::block_header(f, false, 2, static_cast<uint32_t>(first.size()));
  f = cat(f, first);
  kzstd_test::block_header(f, true, 2, static_cast<uint32_t>(rep.size()));
  f = cat(f, rep);
  EXPECT_EQ(kzstd_test::check_all_builds(f, Bytes{1, 2, 3, 4, 4, 4, 4, 4, 1, 2, 3, 4, 4, 4, 4, 4}), "");
}

// Table modes read directly: RLE symbol and FSE accuracy-log limits per code.
TEST(KzstdSequences, TableLimits) {
  struct Code {
    uint32_t default_log, max_symbol, max_log;
  };
  const Code ll{6, 35, 9}, of{5, 31, 8};
  kzstd_fse_entry storage[512];
  kzstd_fse_table in_force{};
  for (int b : kzstd_test::builds()) {
    auto table = [&](const Code& c, uint32_t mode, const Bytes& d, int32_t valid, uint64_t* used) {
      auto fn = b ? kzstd_seq_table_bmi2 : kzstd_seq_table_sse;
      return fn(&in_force, storage, mode, c.default_log, c.max_symbol, c.max_log, d.data(), d.size(), used,
                valid, kzstd_ll_predef.data());
    };
    uint64_t used = 0;
    EXPECT_EQ(table(ll, 1, {35}, 0, &used), 0);
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(table(ll, 1, {36}, 0, &used), -2);
    EXPECT_EQ(table(ll, 1, {}, 0, &used), -1);
    EXPECT_EQ(table(ll, 3, {}, 0, &used), -2);
    EXPECT_EQ(table(ll, 3, {}, 1, &used), 0);
    EXPECT_EQ(table(ll, 2, {}, 0, &used), -1);
    // Two symbols, 511 and 1 of 512 states: log 9 fits literal lengths.
    const Bytes log9 = kzstd_test::fse_description({511, 1}, 9);
    EXPECT_EQ(table(ll, 2, log9, 0, &used), 0);
    EXPECT_EQ(used, log9.size());
    EXPECT_EQ(in_force.log, 9u);
    EXPECT_EQ(table(of, 2, log9, 0, &used), -2);
    EXPECT_EQ(table(ll, 2, kzstd_test::fse_description({1023, 1}, 10), 0, &used), -2);
    EXPECT_EQ(table(ll, 2, Bytes(log9.begin(), log9.end() - 1), 0, &used), -1);
    // Counts that leave probability over: -2.
    std::vector<int16_t> short_counts(36, 0);
    short_counts[0] = 10, short_counts[1] = 1;
    EXPECT_EQ(table(ll, 2, kzstd_test::fse_description(short_counts, 6), 0, &used), -2);
    // A real distribution with low-probability symbols and zero runs.
    std::vector<int16_t> counts(36, 0);
    counts[0] = 20, counts[1] = -1, counts[5] = 30, counts[9] = 10, counts[35] = 3;
    EXPECT_EQ(table(ll, 2, kzstd_test::fse_description(counts, 6), 0, &used), 0);
  }
}

}  // namespace
