// Frame layer: headers, block types and limits, trailing bytes, checksums,
// the public helpers, and truncated or corrupted frames.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "encoding_kzstd.h"
#include "kzstd_internal.h"
#include "kzstd_test_util.h"

namespace {

using kzstd_test::Bytes;
using kzstd_test::block_header;
using kzstd_test::frame_header;
using kzstd_test::probe;

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Raw "abc", RLE "x" x 5, then an empty last raw block.
Bytes three_block_frame() {
  Bytes f = frame_header(-1);
  block_header(f, false, 0, 3);
  f.insert(f.end(), {'a', 'b', 'c'});
  block_header(f, false, 1, 5);
  f.push_back('x');
  block_header(f, true, 0, 0);
  return f;
}

TEST(KzstdFrame, RawRleAndEmptyBlocks) {
  const Bytes expected{'a', 'b', 'c', 'x', 'x', 'x', 'x', 'x'};
  EXPECT_EQ(kzstd_test::check_all_builds(three_block_frame(), expected), "");

  Bytes empty = frame_header(0);
  block_header(empty, true, 0, 0);
  uint8_t dst[1];
  uint64_t n = 99;
  EXPECT_EQ(kzstd_decode(dst, 0, empty.data(), empty.size(), &n), 1);
  EXPECT_EQ(n, 0u);
}

TEST(KzstdFrame, OnlyOneFrameAndNothingAfterIt) {
  const Bytes f = three_block_frame();
  Bytes out;
  EXPECT_EQ(kzstd_test::decode_with(0, cat(f, {0}), 100, out), -2);
  uint64_t consumed = 0;
  EXPECT_EQ(probe(cat(f, {0}), 100, &out, &consumed), 0);
  EXPECT_EQ(consumed, f.size());
  EXPECT_EQ(out.size(), 8u);

  EXPECT_EQ(kzstd_test::decode_with(0, cat(f, f), 100, out), -2);
  const Bytes skippable{0x50, 0x2A, 0x4D, 0x18, 1, 0, 0, 0, 7};
  EXPECT_EQ(kzstd_test::decode_with(0, cat(skippable, f), 100, out), -2);
  EXPECT_EQ(kzstd_test::decode_with(0, cat(f, skippable), 100, out), -2);
  EXPECT_EQ(probe(skippable, 100), -2);
}

TEST(KzstdFrame, HeaderFields) {
  struct Case {
    Bytes header;
    int code;  // internal code of the header parse, through the probe
    int header_size;
    uint64_t content_size;
  };
  const Bytes magic{0x28, 0xB5, 0x2F, 0xFD};
  const uint64_t none = KZSTD_CONTENT_SIZE_UNKNOWN, bad = KZSTD_CONTENT_SIZE_ERROR;
  const Case cases[] = {
      {cat(magic, {0x00, 143}), 0, 6, none},           // window 2^27 * 15/8: largest accepted
      {cat(magic, {0x00, 144}), -3, -2, bad},          // window 2^28
      {cat(magic, {0x01, 0x50, 0x00}), -3, -2, bad},   // dictionary ID present, even ID 0
      {cat(magic, {0x03, 0x50, 1, 2, 3}), -1, -2, bad},  // 4-byte ID cut short
      {cat(magic, {0x08, 0x50}), -3, -2, bad},         // reserved bit
      {cat(magic, {0x40, 0x50, 0, 0}), 0, 8, 256},     // 2-byte content size adds 256
      {cat(magic, {0x20, 7}), 0, 6, 7},                // single segment, 1-byte content size
      {cat(magic, {0x80, 0x50, 1, 2, 3, 4}), 0, 10, 0x04030201},
      {cat(magic, {0xC0, 0x50, 1, 2, 3, 4, 5, 6, 7}), -1, -2, bad},  // 8-byte size cut short
      {magic, -1, -2, bad},                            // magic number alone
      {cat(magic, {0x00}), -1, -2, bad},               // window descriptor missing
      {{0x28, 0xB5, 0x2F, 0xFE, 0x00, 0x50}, -2, -2, bad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.header));
    EXPECT_EQ(kzstd_frame_header_size(c.header.data(), c.header.size()), c.header_size);
    EXPECT_EQ(kzstd_frame_content_size(c.header.data(), c.header.size()), c.content_size);
    kzstd_frame_header h;
    EXPECT_EQ(kzstd_read_frame_header(c.header.data(), c.header.size(), &h), c.code);
    // A whole frame with this header: the header's failure comes out unchanged.
    if (c.code != 0) {
      EXPECT_EQ(probe(c.header, 16), c.code);
    }
  }
  EXPECT_EQ(kzstd_frame_header_size(nullptr, 10), -2);
  EXPECT_EQ(kzstd_frame_content_size(nullptr, 10), bad);
  kzstd_frame_header h;
  const Bytes did = cat(magic, {0x02, 0x50, 0x34, 0x12});
  EXPECT_EQ(kzstd_read_frame_header(did.data(), did.size(), &h), -3);
  EXPECT_EQ(h.dictionary_id, 0x1234u);
}

TEST(KzstdFrame, ContentChecksum) {
  const Bytes src = testsupport::text_data(5000);
  Bytes f = kzstd_test::zstd_compress(src, 3, true);
  EXPECT_EQ(kzstd_test::check_all_builds(f, src), "");
  // A checksum that does not match the content fails the frame.
  Bytes bad = f;
  bad.back() ^= 1;
  Bytes out;
  EXPECT_EQ(kzstd_test::decode_with(0, bad, src.size(), out), -2);
  EXPECT_EQ(probe(bad, src.size()), -2);
  // Missing checksum bytes: more input needed.
  f.pop_back();
  EXPECT_EQ(probe(f, src.size()), -1);
}

TEST(KzstdFrame, BlockSizeLimit) {
  Bytes f = frame_header(-1);
  block_header(f, true, 0, 131072);
  f.resize(f.size() + 131072, 0x5A);
  EXPECT_EQ(kzstd_test::check_all_builds(f, Bytes(131072, 0x5A)), "");
  Bytes g = frame_header(-1);
  block_header(g, true, 1, 131073);
  g.push_back(1);
  EXPECT_EQ(probe(g, 200000), -2);
  Bytes r = frame_header(-1);
  block_header(r, true, 3, 1);  // reserved block type
  r.push_back(1);
  EXPECT_EQ(probe(r, 100), -2);
}

TEST(KzstdFrame, DestinationOneByteShort) {
  const Bytes src = testsupport::binary_data(70000);
  for (bool content_size : {true, false}) {
    const Bytes f = kzstd_test::zstd_compress(src, 5, false, content_size);
    for (int b : kzstd_test::builds()) {
      Bytes out;
      EXPECT_EQ(kzstd_test::decode_with(b, f, src.size() - 1, out), -2);
      EXPECT_EQ(kzstd_test::decode_with(b, f, src.size(), out), 1);
    }
  }
  // The declared content size must match what the blocks produce.
  Bytes f = frame_header(4);
  block_header(f, true, 0, 3);
  f.insert(f.end(), {1, 2, 3});
  EXPECT_EQ(probe(f, 100), -2);
}

TEST(KzstdFrame, ErrorNames) {
  EXPECT_STREQ(kzstd_error_name(1), "no error");
  EXPECT_STREQ(kzstd_error_name(0), "more input or output needed");
  for (int code : {-1, -2, -3, 7}) EXPECT_STREQ(kzstd_error_name(code), "frame does not decode");
}

TEST(KzstdFrame, NullArguments) {
  const Bytes f = three_block_frame();
  uint8_t dst[16];
  EXPECT_EQ(kzstd_decode(nullptr, 16, f.data(), f.size(), nullptr), -2);
  EXPECT_EQ(kzstd_decode(dst, 16, nullptr, f.size(), nullptr), -2);
  EXPECT_EQ(kzstd_decode(dst, 16, f.data(), f.size(), nullptr), 1);
}

// Every prefix of real frames, each in a buffer of exactly its size, so that
// the sanitizers see any read past the end: never success, never a crash.
TEST(KzstdFrame, TruncatedFrames) {
  const Bytes src = testsupport::text_data(3000);
  for (int level : {1, 19}) {
    const Bytes f = kzstd_test::zstd_compress(src, level, true);
    for (std::size_t n = 0; n < f.size(); ++n) {
      std::unique_ptr<uint8_t[]> part(new uint8_t[n + 1]);
      std::memcpy(part.get(), f.data(), n);
      std::unique_ptr<uint8_t[]> dst(new uint8_t[src.size()]);
      uint64_t decoded = 0, consumed = 0;
      const int rc = kzstd_probe_frame(part.get(), n, dst.get(), src.size(), &decoded, &consumed);
      EXPECT_TRUE(rc == -1 || rc == -2) << n << " bytes: " << rc;
    }
  }
}

// Random corruptions of real frames decode the same way with both builds
// (same result, same bytes), into buffers of exact size.
TEST(KzstdFrame, CorruptFramesAgreeAcrossBuilds) {
  testsupport::Rng rng(5);
  const auto builds = kzstd_test::builds();
  int decoded = 0;
#ifdef KZSTD_TEST_SMALL
  constexpr int rounds = 500;
#else
  constexpr int rounds = 1500;
#endif
  for (int round = 0; round < rounds; ++round) {
    const Bytes src = (round % 3 == 0) ? testsupport::binary_data(2000 + rng.below(30000), round)
                                       : testsupport::text_data(500 + rng.below(20000), round);
    Bytes f = kzstd_test::zstd_compress(src, static_cast<int>(rng.below(22)) - 2, round & 1, round & 2);
    const int flips = 1 + static_cast<int>(rng.below(4));
    for (int i = 0; i < flips; ++i) f[rng.below(static_cast<uint32_t>(f.size()))] ^= static_cast<uint8_t>(1 + rng.below(255));
    const uint64_t capacity = src.size() - 8 + rng.below(16);
    Bytes first;
    int first_rc = 0;
    for (int b : builds) {
      Bytes out;
      const int rc = kzstd_test::decode_with(b, f, capacity, out);
      if (b == builds.front()) {
        first = out;
        first_rc = rc;
        decoded += rc == 1;
      } else {
        ASSERT_EQ(rc, first_rc) << "round " << round;
        ASSERT_EQ(out, first) << "round " << round;
      }
    }
  }
  EXPECT_LT(decoded, rounds);
}

TEST(KzstdFrame, FseProbe) {
  // The literal-length default distribution gives RFC 8878's predefined table.
  const int16_t ll[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                          2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
  uint8_t bits[512], symbols[512];
  uint16_t baselines[512];
  ASSERT_EQ(kzstd_probe_fse(ll, 36, 6, bits, baselines, symbols), 0);
  const struct {
    int state, symbol, bits, baseline;
  } rfc[] = {{0, 0, 4, 0}, {1, 0, 4, 16}, {2, 1, 5, 32}, {3, 3, 5, 0}, {63, 32, 6, 0}, {62, 33, 6, 0}};
  for (const auto& r : rfc) {
    EXPECT_EQ(symbols[r.state], r.symbol) << r.state;
    EXPECT_EQ(bits[r.state], r.bits) << r.state;
    EXPECT_EQ(baselines[r.state], r.baseline) << r.state;
  }
  // Counts that do not fill the table, with and without low-probability symbols.
  const int16_t short_fast[2] = {30, 1};
  EXPECT_EQ(kzstd_probe_fse(short_fast, 2, 5, bits, baselines, symbols), -2);
  const int16_t short_low[3] = {28, 1, -1};
  EXPECT_EQ(kzstd_probe_fse(short_low, 3, 5, bits, baselines, symbols), -2);
  EXPECT_EQ(kzstd_probe_fse(short_fast, 0, 5, bits, baselines, symbols), -2);
  // A one-symbol table: every state has the symbol and reads log bits... none.
  const int16_t all[1] = {32};
  ASSERT_EQ(kzstd_probe_fse(all, 1, 5, bits, baselines, symbols), 0);
  for (int u = 0; u < 32; ++u) {
    EXPECT_EQ(symbols[u], 0);
    EXPECT_EQ(bits[u], 0);
    EXPECT_EQ(baselines[u], u);
  }
}

}  // namespace
