// The four hunk-map formats; compressed version 5 maps come from the test's
// own encoder.
#include <gtest/gtest.h>

#include <map>

#include "chd_drive.h"
#include "chd_image.h"
#include "map_encoder.h"

using namespace testsupport;
using namespace testsupport::chd;

namespace {

void expect_map(kchd* h, const std::vector<Expected>& expected) {
  ASSERT_EQ(kchd_info(h)->hunk_count, expected.size());
  for (std::uint32_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    kchd_request r{};
    ASSERT_EQ(kchd_hunk_location(h, i, &r), KCHD_OK);
    EXPECT_EQ(r.offset, expected[i].offset);
    EXPECT_EQ(r.length, expected[i].length);
    EXPECT_EQ(r.tag, 0u);
  }
}

TEST(CompressedMap, ShortRunOfUncompressedHunksReadsBack) {
  const std::uint32_t hunk_bytes = 4096;
  MapSpec m;
  m.symbols = {4, 7, 0};  // type 4, then the marker hunk and two more
  const Bytes data = testsupport::random_data(4 * hunk_bytes);
  for (std::uint32_t i = 0; i < 4; ++i)
    m.hunks.push_back({4, 0, crc16(Bytes(data.begin() + i * hunk_bytes, data.begin() + (i + 1) * hunk_bytes))});
  const Bytes file = compressed_image(m, hunk_bytes, 512, data);
  // The step protocol resumes the same way whatever pieces the bytes come in.
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{123}, file.size()}) {
    SCOPED_TRACE(piece);
    Handle h;
    ASSERT_EQ(open_image(h, file, piece), KCHD_OK);
    expect_map(h, expected_entries(m, hunk_bytes, 512));
    Bytes out(data.size());
    ASSERT_EQ(read_image(h, file, 0, out.data(), out.size(), piece), KCHD_OK);
    EXPECT_EQ(out, data);
  }
}

TEST(CompressedMap, LongRunAndWideLengthFields) {
  MapSpec m;
  m.length_bits = 24;
  m.symbols = {1, 8, 1, 2};  // type 1, then 1 * 16 + 2 + 18 = 36 more hunks of it
  for (std::uint32_t i = 0; i < 37; ++i) m.hunks.push_back({1, 0xABCDE0 + i, static_cast<std::uint16_t>(7 * i)});
  const Bytes file = compressed_image(m, 4096, 512);
  Handle h;
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  expect_map(h, expected_entries(m, 4096, 512));
}

TEST(CompressedMap, RunStopsAtTheLastHunk) {
  MapSpec m;
  m.symbols = {4, 8, 15, 15};  // a run far longer than the 5 hunks there are
  for (int i = 0; i < 5; ++i) m.hunks.push_back({4});
  const Bytes file = compressed_image(m, 4096, 512, Bytes(5 * 4096, 1));
  Handle h;
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  expect_map(h, expected_entries(m, 4096, 512));
}

TEST(CompressedMap, SelfAndParentReferences) {
  const std::uint32_t hunk_bytes = 19584, unit_bytes = 2448;
  MapSpec m;
  m.self_bits = 24;
  m.parent_bits = 20;
  m.symbols = {0, 5, 9, 10, 11, 13, 12, 6, 13};
  m.hunks = {{0, 1000}, {5, 0, 0, 0xFFFFFE}, {9}, {10}, {11}, {13}, {12}, {6, 0, 0, 0xFFFFF}, {13}};
  const Bytes file = compressed_image(m, hunk_bytes, unit_bytes, {}, 0, true);
  Handle h;
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  const auto expected = expected_entries(m, hunk_bytes, unit_bytes);
  expect_map(h, expected);  // references report length 0
  EXPECT_EQ(expected[3].offset, 0xFFFFFFu);
  EXPECT_EQ(expected[4].offset, 32u);  // hunk 4 at 19,584 / 2448 = 8 units per hunk
  EXPECT_EQ(expected[5].offset, 40u);
  EXPECT_EQ(expected[8].offset, 0xFFFFFu + 8);
}

TEST(CompressedMap, Failures) {
  auto base = [] {
    MapSpec m;
    m.symbols = {4, 4};
    m.hunks = {{4}, {4}};
    return m;
  };
  {
    SCOPED_TRACE("flipped bit in the stored CRC-16");
    MapSpec m = base();
    const Bytes file = compressed_image(m, 4096, 512, {}, 0x0100);
    Handle h;
    EXPECT_EQ(open_image(h, file), KCHD_ERR_CHECKSUM);
  }
  {
    SCOPED_TRACE("invalid type 14");
    MapSpec m = base();
    m.symbols = {4, 14};
    m.hunks = {{4}, {14}};
    const Bytes file = compressed_image(m, 4096, 512);
    Handle h;
    EXPECT_EQ(open_image(h, file), KCHD_ERR_DATA);
  }
  {
    SCOPED_TRACE("field wider than 24 bits");
    MapSpec m = base();
    m.length_bits = 25;
    const Bytes file = compressed_image(m, 4096, 512);
    Handle h;
    EXPECT_EQ(open_image(h, file), KCHD_ERR_DATA);
  }
  {
    SCOPED_TRACE("truncated bit stream");
    MapSpec m = base();
    m.symbols = {0, 0};
    m.hunks = {{0, 100}, {0, 100}};
    Bytes file = compressed_image(m, 4096, 512);
    // Cut the coded stream short and fix its length: the reader runs dry.
    const std::uint32_t coded = static_cast<std::uint32_t>(file.size() - 124 - 16);
    file.resize(file.size() - 3);
    put_be(file, 124, coded - 3, 4);
    Handle h;
    EXPECT_EQ(open_image(h, file), KCHD_ERR_DATA);
  }
  {
    SCOPED_TRACE("coded length above 64 MiB");
    MapSpec m = base();
    Bytes file = compressed_image(m, 4096, 512);
    put_be(file, 124, 64 * 1024 * 1024 + 1, 4);
    Handle h;
    EXPECT_EQ(open_image(h, file), KCHD_ERR_DATA);
  }
}

// The 16-byte map header is asked for alone, then with the coded map.
TEST(CompressedMap, HeaderIsRequestedTwice) {
  MapSpec m;
  m.symbols = {4};
  m.hunks = {{4}};
  const Bytes file = compressed_image(m, 4096, 512, Bytes(4096, 3));
  Handle h;
  kchd_request r{};
  std::vector<std::pair<std::uint64_t, std::uint32_t>> asked;
  std::int32_t result;
  while ((result = kchd_open_step(h, &r)) == KCHD_NEED) {
    asked.emplace_back(r.offset, r.length);
    ASSERT_EQ(kchd_feed(h, file.data() + r.offset, r.length), KCHD_OK);
  }
  ASSERT_EQ(result, KCHD_OK);
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[1], (std::pair<std::uint64_t, std::uint32_t>{124, 16}));
  EXPECT_EQ(asked[2].first, 124u);
  EXPECT_EQ(asked[2].second, file.size() - 4096 - 124);
}

// Versions 1 to 4 and the uncompressed version 5 map.
TEST(Map, OlderFormats) {
  {
    SCOPED_TRACE("version 1: 44-bit offset, 20-bit length");
    Header hd;
    hd.version = 1;
    hd.cylinders = 1;
    hd.heads = 1;
    hd.sectors = 16;
    hd.hunk_sectors = 8;
    hd.total_hunks = 2;
    Bytes file = header_bytes(hd);
    append_be(file, (std::uint64_t{1} << 44) + 4096, 8);     // length 1 at 4096: compressed
    append_be(file, (std::uint64_t{4096} << 44) + 5000, 8);  // a whole hunk: stored
    for (char c : std::string("EndOfLis")) file.push_back(static_cast<std::uint8_t>(c));
    file.resize(124, 0);  // 124 bytes are read whatever the version
    Handle h;
    ASSERT_EQ(open_image(h, file), KCHD_OK);
    kchd_request r{};
    ASSERT_EQ(kchd_hunk_location(h, 0, &r), KCHD_OK);
    EXPECT_EQ(r.offset, 4096u);
    EXPECT_EQ(r.length, 1u);
    ASSERT_EQ(kchd_hunk_location(h, 1, &r), KCHD_OK);
    EXPECT_EQ(r.offset, 5000u);
    EXPECT_EQ(r.length, 4096u);
    EXPECT_EQ(kchd_hunk_location(h, 2, &r), KCHD_ERR_ARG);
    file[76 + 16 + 7] = 'x';
    Handle bad;
    EXPECT_EQ(open_image(bad, file), KCHD_ERR_DATA);
  }
  {
    SCOPED_TRACE("version 4: 24-bit length over bytes 12-14");
    Header hd;
    hd.version = 4;
    hd.hunk_bytes = 8 * 1024 * 1024;
    hd.total_hunks = 1;
    hd.logical_bytes = hd.hunk_bytes;
    Bytes file = header_bytes(hd);
    append_be(file, 0x123456789ull, 8);
    append_be(file, 0xDEADBEEF, 4);
    for (std::uint8_t b : {0x12, 0x34, 0x56, 0xF2}) file.push_back(b);
    for (char c : std::string("EndOfListCookie")) file.push_back(static_cast<std::uint8_t>(c));
    file.push_back(0);
    Handle h;
    ASSERT_EQ(open_image(h, file), KCHD_OK);
    kchd_request r{};
    ASSERT_EQ(kchd_hunk_location(h, 0, &r), KCHD_OK);
    EXPECT_EQ(r.offset, 0x123456789ull);
    EXPECT_EQ(r.length, 5640756u);  // byte 14 high, byte 12 middle, byte 13 low
    for (std::size_t at : {file.size() - 2, file.size() - 1}) {  // 15th byte, terminating zero
      Bytes bad_file = file;
      bad_file[at] ^= 1;
      Handle bad;
      EXPECT_EQ(open_image(bad, bad_file), KCHD_ERR_DATA);
    }
  }
  {
    SCOPED_TRACE("version 5 uncompressed: slot numbers");
    Header hd;
    hd.logical_bytes = 3 * 4096;
    hd.hunk_bytes = 4096;
    hd.unit_bytes = 512;
    hd.map_offset = 124;
    Bytes file = header_bytes(hd);
    append_be(file, 3, 4);
    append_be(file, 0, 4);
    append_be(file, 1, 4);
    Handle h;
    ASSERT_EQ(open_image(h, file), KCHD_OK);
    kchd_request r{};
    ASSERT_EQ(kchd_hunk_location(h, 0, &r), KCHD_OK);
    EXPECT_EQ(r.offset, 12288u);
    EXPECT_EQ(r.length, 4096u);
    ASSERT_EQ(kchd_hunk_location(h, 1, &r), KCHD_OK);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(kchd_hunk_for_offset(h, 10000), 2u);
    EXPECT_EQ(kchd_hunk_for_offset(nullptr, 10000), 0u);
  }
}

}  // namespace

// A map of 2^18 hunks, nearly all copies of the first, coded as long runs:
// the open decodes every entry, and a cut stream is an over-read. (The
// image-open fuzz target skips images of this size to keep its speed.)
TEST(CompressedMap, LargeMapOfRuns) {
  const std::uint32_t hunk_bytes = 4096, count = 1u << 18;
  const Bytes data = testsupport::random_data(hunk_bytes);
  MapSpec m;
  m.hunks.push_back({4, 0, crc16(data)});
  m.symbols = {4, 9};
  m.hunks.push_back({9});
  for (std::uint32_t left = count - 2; left > 0;) {
    const std::uint32_t n = left >= 274 ? 274 : left;  // hunks this marker covers, itself included
    if (n >= 19) {
      m.symbols.insert(m.symbols.end(), {8, static_cast<int>((n - 19) >> 4), static_cast<int>((n - 19) & 15)});
    } else if (n >= 3) {
      m.symbols.insert(m.symbols.end(), {7, static_cast<int>(n - 3)});
    } else {
      m.symbols.insert(m.symbols.end(), n, 9);
    }
    m.hunks.insert(m.hunks.end(), n, Hunk{9});
    left -= n;
  }
  const Bytes file = compressed_image(m, hunk_bytes, 512, data);
  {
    Handle h;
    ASSERT_EQ(open_image(h, file), KCHD_OK);
    ASSERT_EQ(kchd_info(h)->hunk_count, count);
    kchd_request r{};
    ASSERT_EQ(kchd_hunk_location(h, count - 1, &r), KCHD_OK);
    EXPECT_EQ(r.offset, 0u);  // a copy of hunk 0
    Bytes out(hunk_bytes);
    ASSERT_EQ(read_image(h, file, std::uint64_t{count - 1} * hunk_bytes, out.data(), out.size()), KCHD_OK);
    EXPECT_EQ(out, data);
  }
  // The same header and map with the coded stream's second half gone: the
  // types run out long before the last hunk.
  Bytes cut = file;
  auto be = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | file[at + static_cast<std::size_t>(i)];
    return v;
  };
  const std::uint64_t map_at = be(40, 8), coded = be(map_at, 4);
  put_be(cut, map_at, coded / 2, 4);
  Handle h;
  EXPECT_EQ(open_image(h, cut), KCHD_ERR_DATA);
}
