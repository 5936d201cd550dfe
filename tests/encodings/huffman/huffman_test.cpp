// Tests of the CHD Huffman coder: the bit reader against a bit-indexed
// reference, the canonical code assignment, both code-length table forms
// and whole-block decoding, all round-tripped through the test encoder, and
// truncated or invalid streams.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "encoding_huffman.h"
#include "huffman_test_encoder.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using testsupport::Rng;

// A heap copy of exactly `size` bytes, so the sanitizer flags any read past it.
struct ExactBuffer {
  std::unique_ptr<uint8_t[]> data;
  uint64_t size;
  explicit ExactBuffer(const Bytes& b, size_t n) : data(new uint8_t[n == 0 ? 1 : n]), size(n) {
    if (n != 0) std::memcpy(data.get(), b.data(), n);
  }
  explicit ExactBuffer(const Bytes& b) : ExactBuffer(b, b.size()) {}
};

// Bit i of the stream, zero past the end.
uint32_t ref_bits(const Bytes& b, uint64_t start, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    const uint64_t bit = start + static_cast<uint64_t>(i);
    const uint32_t x = bit / 8 < b.size() ? (b[bit / 8] >> (7 - bit % 8)) & 1u : 0u;
    v = (v << 1) | x;
  }
  return v;
}

struct Table {
  std::vector<uint16_t> lookup;
  khuff_dec dec{};
  Table(uint32_t num_codes, uint32_t max_bits, uint64_t lookup_len = 0)
      : lookup(lookup_len != 0 ? lookup_len : (uint64_t{1} << max_bits), 0xFFFF) {
    EXPECT_EQ(khuff_dec_init(&dec, num_codes, max_bits, lookup.data(), lookup.size()), 0);
  }
  int32_t build(const std::vector<uint8_t>& lengths) {
    if (!lengths.empty()) std::memcpy(dec.bits, lengths.data(), lengths.size());
    return khuff_dec_build(&dec);
  }
};

// ---------------------------------------------------------------------------
// Bit reader

TEST(HuffBits, RandomFieldsMatchBitIndexedReference) {
  Rng rng(11);
  for (size_t size : {0u, 1u, 2u, 3u, 5u, 8u, 33u}) {
    Bytes data = testsupport::random_data(size, static_cast<uint32_t>(size) + 1);
    ExactBuffer buf(data);
    khuff_bits br;
    khuff_bits_init(&br, size == 0 ? nullptr : buf.data.get(), size);
    uint64_t pos = 0;
    while (pos < size * 8 + 64) {
      const int n = static_cast<int>(rng.below(24)) + 1;
      ASSERT_EQ(khuff_bits_peek(&br, n), ref_bits(data, pos, n));
      if (rng.below(2) != 0) {
        ASSERT_EQ(khuff_bits_read(&br, n), ref_bits(data, pos, n));
      } else {
        khuff_bits_remove(&br, n);
      }
      pos += static_cast<uint64_t>(n);
      ASSERT_EQ(br.consumed, pos);
      ASSERT_EQ(khuff_bits_overflow(&br), pos > size * 8 ? 1 : 0) << size << " " << pos;
    }
  }
}

TEST(HuffBits, OverflowExactlyAfterLastBit) {
  const Bytes data{0xA5, 0x3C};
  ExactBuffer buf(data);
  khuff_bits br;
  khuff_bits_init(&br, buf.data.get(), 2);
  EXPECT_EQ(khuff_bits_read(&br, 16), 0xA53Cu);
  EXPECT_EQ(khuff_bits_overflow(&br), 0);
  EXPECT_EQ(khuff_bits_read(&br, 1), 0u);
  EXPECT_EQ(khuff_bits_overflow(&br), 1);
  // Sticky.
  khuff_bits_flush(&br);
  EXPECT_EQ(khuff_bits_overflow(&br), 1);
}

TEST(HuffBits, PeekWidthIsCappedAt24) {
  const Bytes data{0x12, 0x34, 0x56, 0x78};
  khuff_bits br;
  khuff_bits_init(&br, data.data(), data.size());
  EXPECT_EQ(khuff_bits_peek(&br, 30), 0x123456u);
  EXPECT_EQ(khuff_bits_peek(&br, 30), khuff_bits_peek(&br, 24));
  EXPECT_EQ(khuff_bits_peek(&br, 0), 0u);
  EXPECT_EQ(khuff_bits_peek(&br, -3), 0u);
  khuff_bits_remove(&br, 0);
  khuff_bits_remove(&br, -1);
  EXPECT_EQ(br.consumed, 0u);
  khuff_bits_remove(&br, 40);  // capped at 24
  EXPECT_EQ(br.consumed, 24u);
  EXPECT_EQ(khuff_bits_read(&br, 8), 0x78u);
}

TEST(HuffBits, FlushReturnsNextWholeByte) {
  const Bytes data{0xFF, 0x00, 0xC3, 0x81};
  khuff_bits br;
  khuff_bits_init(&br, data.data(), data.size());
  khuff_bits_read(&br, 13);
  EXPECT_EQ(khuff_bits_flush(&br), 2u);
  EXPECT_EQ(khuff_bits_read(&br, 8), 0xC3u);
  // Byte-aligned: nothing is dropped.
  EXPECT_EQ(khuff_bits_flush(&br), 3u);
  EXPECT_EQ(khuff_bits_read(&br, 8), 0x81u);
  // Past the end the offset is clipped to the span length.
  khuff_bits_read(&br, 20);
  EXPECT_EQ(khuff_bits_flush(&br), 4u);
}

TEST(HuffBits, NullTolerance) {
  khuff_bits_init(nullptr, nullptr, 5);
  EXPECT_EQ(khuff_bits_peek(nullptr, 8), 0u);
  EXPECT_EQ(khuff_bits_read(nullptr, 8), 0u);
  khuff_bits_remove(nullptr, 8);
  EXPECT_EQ(khuff_bits_flush(nullptr), 0u);
  EXPECT_EQ(khuff_bits_overflow(nullptr), 1);
  khuff_bits br;
  khuff_bits_init(&br, nullptr, 5);  // null data: empty span
  EXPECT_EQ(br.length, 0u);
  EXPECT_EQ(khuff_bits_read(&br, 3), 0u);
  EXPECT_EQ(khuff_bits_overflow(&br), 1);
}

// ---------------------------------------------------------------------------
// Code assignment and lookup table

TEST(HuffBuild, LongerCodesTakeSmallerValues) {
  // Lengths 1, 2, 3, 3 give the codes 1, 01, 000, 001.
  Table t(4, 3);
  ASSERT_EQ(t.build({1, 2, 3, 3}), 0);
  const uint16_t sym0 = (0 << 5) | 1, sym1 = (1 << 5) | 2, sym2 = (2 << 5) | 3, sym3 = (3 << 5) | 3;
  EXPECT_EQ(t.lookup, (std::vector<uint16_t>{sym2, sym3, sym1, sym1, sym0, sym0, sym0, sym0}));
}

TEST(HuffBuild, IncompleteCodeLeavesInvalidEntries) {
  Table t(2, 2);
  ASSERT_EQ(t.build({2, 2}), 0);
  EXPECT_EQ(t.lookup, (std::vector<uint16_t>{(0 << 5) | 2, (1 << 5) | 2, 0, 0}));
  const uint8_t stream[] = {0x80};
  khuff_bits br;
  khuff_bits_init(&br, stream, 1);
  EXPECT_EQ(khuff_dec_decode_one(&t.dec, &br), 0u);
  EXPECT_EQ(khuff_bits_overflow(&br), 1);
  EXPECT_EQ(br.consumed, 1u);
}

TEST(HuffBuild, InvalidLengthSets) {
  struct Case {
    uint32_t max_bits;
    std::vector<uint8_t> lengths;
    uint64_t lookup_len;
  };
  const Case cases[] = {
      {2, {1, 2}, 4},           // odd count at length 2: prefix clash
      {2, {1, 1, 1}, 4},        // third 1-bit code does not fit
      {2, {1, 1, 1}, 16},       // same, with a table larger than needed
      {3, {2, 2, 2, 2, 3}, 8},  // odd: 3-bit code left over
      {3, {4, 1}, 8},           // longer than max_bits
      {8, {9}, 256},
      {3, {2, 2, 2, 2, 2, 2}, 8},  // oversubscribed at length 2
  };
  for (const Case& c : cases) {
    Table t(static_cast<uint32_t>(c.lengths.size()), c.max_bits, c.lookup_len);
    EXPECT_EQ(t.build(c.lengths), -1) << c.lengths.size();
  }
}

TEST(HuffBuild, NoSymbolsClearsTable) {
  Table t(16, 8);
  ASSERT_EQ(t.build({}), 0);
  for (uint16_t e : t.lookup) ASSERT_EQ(e, 0);
}

TEST(HuffBuild, ArgumentChecks) {
  std::vector<uint16_t> lookup(256);
  khuff_dec dec;
  EXPECT_EQ(khuff_dec_init(nullptr, 16, 8, lookup.data(), 256), -2);
  EXPECT_EQ(khuff_dec_init(&dec, 16, 8, nullptr, 256), -2);
  EXPECT_EQ(khuff_dec_init(&dec, 0, 8, lookup.data(), 256), -2);
  EXPECT_EQ(khuff_dec_init(&dec, 2049, 8, lookup.data(), 256), -2);
  EXPECT_EQ(khuff_dec_init(&dec, 16, 0, lookup.data(), 256), -2);
  EXPECT_EQ(khuff_dec_init(&dec, 16, 17, lookup.data(), 256), -2);
  EXPECT_EQ(khuff_dec_init(&dec, 16, 8, lookup.data(), 255), -2);
  EXPECT_EQ(khuff_dec_build(nullptr), -2);
  ASSERT_EQ(khuff_dec_init(&dec, 16, 8, lookup.data(), 256), 0);
  khuff_bits br;
  khuff_bits_init(&br, nullptr, 0);
  EXPECT_EQ(khuff_read_tree_rle(nullptr, &br), -2);
  EXPECT_EQ(khuff_read_tree_rle(&dec, nullptr), -2);
  EXPECT_EQ(khuff_read_tree_packed(nullptr, &br), -2);
  EXPECT_EQ(khuff_read_tree_packed(&dec, nullptr), -2);
  uint8_t out[4];
  EXPECT_EQ(khuff_decode_block(&dec, &br, nullptr, 0), -2);
  EXPECT_EQ(khuff_decode_block(nullptr, &br, out, 4), -2);
  EXPECT_EQ(khuff_decode_block(&dec, nullptr, out, 4), -2);
  EXPECT_EQ(br.consumed, 0u);  // nothing read on an argument error
  EXPECT_EQ(khuff_dec_decode_one(nullptr, &br), 0u);
  EXPECT_EQ(khuff_dec_decode_one(&dec, nullptr), 0u);
  EXPECT_EQ(br.consumed, 0u);
}

// ---------------------------------------------------------------------------
// Round trips through both table forms

struct Shape {
  uint32_t num_codes;
  uint32_t max_bits;
};
// The container's shapes (version 5 map, "huff" and A/V) and the extremes.
const Shape kShapes[] = {{16, 8}, {256, 16}, {272, 16}, {24, 6}, {2, 1}, {2048, 16}, {100, 11}};

// Symbols with a skewed random distribution; some symbols stay unused.
std::vector<uint32_t> skewed_symbols(uint32_t num_codes, size_t count, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint32_t> out(count);
  const uint32_t used = 1 + rng.below(num_codes);
  for (auto& s : out) {
    const uint32_t a = rng.below(used), b = rng.below(used);
    s = std::min(a, b) * (num_codes / used);
  }
  return out;
}

void round_trip(const Shape& shape, bool packed, const std::vector<uint32_t>& symbols) {
  std::vector<uint64_t> freq(shape.num_codes, 0);
  for (uint32_t s : symbols) ++freq[s];
  const auto len = huffenc::code_lengths(freq, shape.max_bits);
  const auto code = huffenc::canonical_codes(len);
  huffenc::BitWriter bw;
  if (packed)
    huffenc::write_packed_table(bw, len);
  else
    huffenc::write_rle_table(bw, len, shape.max_bits);
  huffenc::write_symbols(bw, len, code, symbols);
  // A byte-aligned byte after the bit stream, reached by flush.
  const uint64_t data_end = bw.bytes.size();
  bw.bytes.push_back(0x5A);
  ExactBuffer buf(bw.bytes);
  Table t(shape.num_codes, shape.max_bits);
  khuff_bits br;
  khuff_bits_init(&br, buf.data.get(), buf.size);
  ASSERT_EQ(packed ? khuff_read_tree_packed(&t.dec, &br) : khuff_read_tree_rle(&t.dec, &br), 0);
  ASSERT_EQ(std::memcmp(t.dec.bits, len.data(), len.size()), 0);
  for (size_t i = 0; i < symbols.size(); ++i) ASSERT_EQ(khuff_dec_decode_one(&t.dec, &br), symbols[i]) << i;
  EXPECT_EQ(khuff_bits_overflow(&br), 0);
  // The padding bits of the last byte are dropped: the next byte is the marker.
  EXPECT_EQ(khuff_bits_flush(&br), data_end);
  EXPECT_EQ(khuff_bits_read(&br, 8), 0x5Au);
}

TEST(HuffTables, RoundTripBothForms) {
  uint64_t seed = 1;
  for (const Shape& shape : kShapes) {
    for (bool packed : {false, true}) {
      for (size_t count : {1u, 7u, 3000u}) {
        SCOPED_TRACE(testing::Message() << shape.num_codes << "/" << shape.max_bits << " packed=" << packed
                                        << " n=" << count);
        round_trip(shape, packed, skewed_symbols(shape.num_codes, count, seed++));
      }
      // Every symbol used, so the code is complete and lengths vary.
      std::vector<uint32_t> all(shape.num_codes * 2);
      for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint32_t>((i * i) % shape.num_codes);
      round_trip(shape, packed, all);
    }
  }
}

TEST(HuffTables, RleFieldExamples) {
  // max_bits 8: 4-bit fields. 16 symbols: [1, 1] -> length 1; [1, 5, 0] ->
  // three 5s; [2]; then a run of 0s of 3 + 15 that stops at symbol 16.
  huffenc::BitWriter bw;
  for (uint32_t f : {1u, 1u, 1u, 5u, 0u, 2u, 1u, 0u, 15u}) bw.put(f, 4);
  Table t(16, 8);
  khuff_bits br;
  khuff_bits_init(&br, bw.bytes.data(), bw.bytes.size());
  // Lengths 1, 5, 5, 5, 2 are not a valid code (odd count at length 5).
  EXPECT_EQ(khuff_read_tree_rle(&t.dec, &br), -1);
  EXPECT_EQ(std::vector<uint8_t>(t.dec.bits, t.dec.bits + 17),
            (std::vector<uint8_t>{1, 5, 5, 5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(br.consumed, 36u);  // the run ended the table: nothing more was read

  // A valid table: 1, 2, then a run of three 3s; 3-bit fields for max_bits 3.
  huffenc::BitWriter ok;
  for (uint32_t f : {1u, 1u, 2u, 1u, 3u, 0u}) ok.put(f, 3);
  Table t3(4, 3);
  khuff_bits br3;
  khuff_bits_init(&br3, ok.bytes.data(), ok.bytes.size());
  EXPECT_EQ(khuff_read_tree_rle(&t3.dec, &br3), 0);
  EXPECT_EQ(std::vector<uint8_t>(t3.dec.bits, t3.dec.bits + 4), (std::vector<uint8_t>{1, 2, 3, 3}));
}

// The longest packed run: small symbol 0, 3-bit 7, then W bits. With 256
// symbols W is 8, so the run is 9 + 255 = 264 and is clipped at the end of
// the table; with 16 symbols W is 3.
TEST(HuffTables, PackedLongRunWidth) {
  for (uint32_t n : {16u, 256u}) {
    const int wide = n == 16 ? 3 : 8;
    const uint32_t len_all = n == 16 ? 4 : 8;
    huffenc::BitWriter bw;
    // Small code: symbols 0 (run) and len_all + 1 (literal), both 1 bit.
    bw.put(1, 3);  // length of small symbol 0
    bw.put(0, 3);  // no skipped symbols
    for (uint32_t k = 1; k <= len_all + 1; ++k) bw.put(k == len_all + 1 ? 1 : 0, 3);
    bw.put(7, 3);
    // Both 1 bit long, so codes follow symbol order: run 0, literal 1.
    bw.put(1, 1);  // literal: length len_all
    bw.put(0, 1);  // run
    bw.put(7, 3);
    bw.put((1u << wide) - 1, wide);  // as long as possible: clipped
    // One symbol coded with the table: symbol n-1 has the largest code.
    bw.put((1u << len_all) - 1, static_cast<int>(len_all));
    Table t(n, 16);
    khuff_bits br;
    khuff_bits_init(&br, bw.bytes.data(), bw.bytes.size());
    ASSERT_EQ(khuff_read_tree_packed(&t.dec, &br), 0) << n;
    for (uint32_t s = 0; s < n; ++s) ASSERT_EQ(t.dec.bits[s], len_all);
    EXPECT_EQ(khuff_dec_decode_one(&t.dec, &br), n - 1);
    EXPECT_EQ(br.consumed, bw.bit_count);
    EXPECT_EQ(khuff_bits_overflow(&br), 0);
  }
}

TEST(HuffTables, InvalidPackedTables) {
  // Small symbol 0 of length 7: above the small code's 6 bits.
  {
    huffenc::BitWriter bw;
    bw.put(7, 3);  // small symbol 0: length 7
    bw.put(7, 3);  // symbols 1 to 7 unused
    bw.put(7, 3);  // end of list
    bw.put(0, 16);
    Table t(256, 16);
    khuff_bits br;
    khuff_bits_init(&br, bw.bytes.data(), bw.bytes.size());
    EXPECT_EQ(khuff_read_tree_packed(&t.dec, &br), -1);
  }
  // A main length of 9 in a table of at most 8 bits.
  {
    std::vector<uint8_t> len(16, 4);
    huffenc::BitWriter bw;
    huffenc::write_packed_table(bw, len);
    Table ok(16, 8);
    khuff_bits br;
    khuff_bits_init(&br, bw.bytes.data(), bw.bytes.size());
    ASSERT_EQ(khuff_read_tree_packed(&ok.dec, &br), 0);
    len[3] = 9;
    huffenc::BitWriter bad;
    huffenc::write_packed_table(bad, len);
    khuff_bits_init(&br, bad.bytes.data(), bad.bytes.size());
    EXPECT_EQ(khuff_read_tree_packed(&ok.dec, &br), -1);
    // The failed decoder is usable again after reading a good table.
    khuff_bits_init(&br, bw.bytes.data(), bw.bytes.size());
    ASSERT_EQ(khuff_read_tree_packed(&ok.dec, &br), 0);
    for (uint32_t s = 0; s < 16; ++s) ASSERT_EQ(ok.lookup[s * 16], (s << 5) | 4);
  }
}

// ---------------------------------------------------------------------------
// Whole blocks

TEST(HuffBlock, RoundTripSampleData) {
  const size_t n = 40000;
  const Bytes kinds[] = {testsupport::text_data(n),       testsupport::binary_data(n),
                         testsupport::random_data(n),     testsupport::repetitive_data(n),
                         Bytes(n, 0x42),                  Bytes{7},
                         [] {
                           Bytes b(5000);
                           for (size_t i = 0; i < b.size(); ++i) b[i] = (i % 3) != 0 ? 1 : 200;
                           return b;
                         }()};
  std::vector<uint16_t> lookup(65536);
  khuff_dec dec;
  for (const Bytes& data : kinds) {
    // Reused decoder and table for every block, as the container does.
    ASSERT_EQ(khuff_dec_init(&dec, 256, 16, lookup.data(), lookup.size()), 0);
    const Bytes enc = huffenc::encode_block(data);
    ExactBuffer buf(enc);
    khuff_bits br;
    khuff_bits_init(&br, buf.data.get(), buf.size);
    Bytes out(data.size());
    ASSERT_EQ(khuff_decode_block(&dec, &br, out.data(), out.size()), 0);
    EXPECT_EQ(out, data);
    EXPECT_EQ(khuff_bits_overflow(&br), 0);
    EXPECT_EQ(khuff_bits_flush(&br), enc.size());

    // The symbol-at-a-time path agrees, and leaves the reader alike.
    khuff_bits one;
    khuff_bits_init(&one, buf.data.get(), buf.size);
    ASSERT_EQ(khuff_read_tree_packed(&dec, &one), 0);
    Bytes out1(data.size());
    for (auto& b : out1) b = static_cast<uint8_t>(khuff_dec_decode_one(&dec, &one));
    EXPECT_EQ(out1, data);
    khuff_bits_init(&br, buf.data.get(), buf.size);
    ASSERT_EQ(khuff_decode_block(&dec, &br, out.data(), out.size()), 0);
    EXPECT_EQ(br.consumed, one.consumed);
    EXPECT_EQ(khuff_bits_peek(&br, 24), khuff_bits_peek(&one, 24));
  }
}

TEST(HuffBlock, ZeroLengthOutputReadsOnlyTable) {
  const Bytes enc = huffenc::encode_block(testsupport::text_data(300));
  huffenc::BitWriter table_only;
  std::vector<uint64_t> freq(256, 0);
  for (uint8_t b : testsupport::text_data(300)) ++freq[b];
  huffenc::write_packed_table(table_only, huffenc::code_lengths(freq, 16));
  std::vector<uint16_t> lookup(65536);
  khuff_dec dec;
  ASSERT_EQ(khuff_dec_init(&dec, 256, 16, lookup.data(), lookup.size()), 0);
  khuff_bits br;
  khuff_bits_init(&br, enc.data(), enc.size());
  uint8_t out[1];
  EXPECT_EQ(khuff_decode_block(&dec, &br, out, 0), 0);
  EXPECT_EQ(br.consumed, table_only.bit_count);
}

TEST(HuffBlock, TruncatedStreamsOverflowWithinSpan) {
  const Bytes data = testsupport::text_data(3000);
  const Bytes enc = huffenc::encode_block(data);
  std::vector<uint16_t> lookup(65536);
  khuff_dec dec;
  ASSERT_EQ(khuff_dec_init(&dec, 256, 16, lookup.data(), lookup.size()), 0);
  Bytes out(data.size());
  for (size_t cut = 0; cut < enc.size(); cut += (cut < 64 || enc.size() - cut < 64) ? 1 : 37) {
    ExactBuffer buf(enc, cut);
    khuff_bits br;
    khuff_bits_init(&br, buf.data.get(), cut);
    EXPECT_EQ(khuff_decode_block(&dec, &br, out.data(), out.size()), -1) << cut;
    EXPECT_EQ(khuff_bits_overflow(&br), 1) << cut;
  }
}

TEST(HuffBlock, InvalidCodeFails) {
  // A single used symbol gets the 1-bit code 0; a 1 bit is no code.
  const Bytes data(100, 9);
  Bytes enc = huffenc::encode_block(data);
  std::vector<uint16_t> lookup(65536);
  khuff_dec dec;
  ASSERT_EQ(khuff_dec_init(&dec, 256, 16, lookup.data(), lookup.size()), 0);
  Bytes out(data.size());
  khuff_bits br;
  khuff_bits_init(&br, enc.data(), enc.size());
  ASSERT_EQ(khuff_decode_block(&dec, &br, out.data(), out.size()), 0);
  EXPECT_EQ(out, data);
  enc.insert(enc.end() - 1, 0xFF);
  khuff_bits_init(&br, enc.data(), enc.size());
  EXPECT_EQ(khuff_decode_block(&dec, &br, out.data(), out.size()), -1);
  EXPECT_EQ(khuff_bits_overflow(&br), 1);
  // Each bad code yields 0 and takes one bit, as in the symbol-at-a-time path.
  khuff_bits one;
  khuff_bits_init(&one, enc.data(), enc.size());
  ASSERT_EQ(khuff_read_tree_packed(&dec, &one), 0);
  Bytes out1(data.size());
  for (auto& b : out1) b = static_cast<uint8_t>(khuff_dec_decode_one(&dec, &one));
  EXPECT_EQ(out1, out);
  EXPECT_EQ(one.consumed, br.consumed);
}

}  // namespace
