// Frames made by our encoder, decoded by libzstd and by our decoder, and
// their structure read back: round trips over levels, sizes and kinds of
// data, the frame header by size, block choices, the argument checks, and
// that low levels keep every match inside its own block.
#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "encoding_kzstd.h"
#include "kzstd_enc_walk.h"
#include "kzstd_test_util.h"

namespace {

using kzstd_test::Bytes;

#ifdef KZSTD_TEST_SMALL
constexpr std::size_t big = 1 << 20;  // sanitizer builds run several times slower
#else
constexpr std::size_t big = 3 << 20;
#endif

// CD sectors as a CD codec stores them: a sync pattern and BCD address, 2048
// bytes of text, then bytes that look random (the EDC/ECC).
Bytes sector_data(std::size_t size, std::uint32_t seed) {
  const Bytes text = testsupport::text_data(64 * 2048, seed);
  testsupport::Rng rng(seed);
  Bytes out;
  for (std::uint32_t lba = 0; out.size() < size; ++lba) {
    const std::uint8_t head[16] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                   static_cast<std::uint8_t>(lba / 4500), static_cast<std::uint8_t>(lba / 75 % 60),
                                   static_cast<std::uint8_t>(lba % 75), 1};
    out.insert(out.end(), head, head + 16);
    const std::size_t at = (lba % 64) * 2048;
    out.insert(out.end(), text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + 2048));
    for (int i = 0; i < 288; ++i) out.push_back(static_cast<std::uint8_t>(rng.next()));
  }
  out.resize(size);
  return out;
}

// Long runs of a few values with short noisy stretches between them.
Bytes runs_data(std::size_t size, std::uint32_t seed) {
  testsupport::Rng rng(seed);
  Bytes out;
  while (out.size() < size) {
    const std::uint32_t count = 1 + rng.below(70000);  // before the byte: argument order is unspecified
    out.insert(out.end(), count, static_cast<std::uint8_t>(rng.below(3)));
    for (std::uint32_t i = rng.below(40); i > 0; --i) out.push_back(static_cast<std::uint8_t>(rng.next()));
  }
  out.resize(size);
  return out;
}

Bytes sample(int kind, std::size_t size, std::uint32_t seed) {
  switch (kind) {
    case 0: return testsupport::text_data(size, seed);
    case 1: return testsupport::binary_data(size, seed);
    case 2: return testsupport::random_data(size, seed);
    case 3: return testsupport::repetitive_data(size, seed);
    case 4: return sector_data(size, seed);
    default: return runs_data(size, seed);
  }
}
const char* const kind_name[] = {"text", "binary", "random", "repetitive", "sectors", "runs"};
constexpr int kinds = 6;

// Encodes into a buffer of exactly kzstd_compress_bound bytes, placed at the
// end of its allocation so that a write past it is caught by the sanitizers.
Bytes encode(const Bytes& src, int level) {
  const std::uint64_t bound = kzstd_compress_bound(src.size());
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[bound]);
  std::uint64_t n = 0;
  const int rc = kzstd_encode(buf.get(), bound, src.data(), src.size(), level, &n);
  if (rc != 1 || n > bound) return {};
  return Bytes(buf.get(), buf.get() + n);
}

// Decodes with libzstd and with every build of ours; "" when both give `src`.
std::string check_round_trip(const Bytes& frame, const Bytes& src) {
  if (frame.empty()) return "encoding failed";
  Bytes out(src.size() + 1);
  const std::size_t n = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) return std::string("libzstd: ") + ZSTD_getErrorName(n);
  out.resize(n);
  if (out != src) return "libzstd decodes other bytes";
  return kzstd_test::check_all_builds(frame, src);
}

// Checks that no sequence of a frame reaches before the start of its block.
std::string check_block_local(const Bytes& frame) {
  std::vector<kzstd_test::WalkedBlock> blocks;
  std::string error;
  if (!kzstd_test::walk_frame(frame, blocks, error)) return error;
  const auto distances = kzstd_test::resolve_distances(blocks);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].type == 2 && blocks[b].modes != 0) return "block " + std::to_string(b) + ": table modes not predefined";
    std::uint64_t p = 0;  // bytes of the block produced before the sequence
    for (std::size_t i = 0; i < blocks[b].seqs.size(); ++i) {
      const auto& q = blocks[b].seqs[i];
      p += q.lit_len;
      if (distances[b][i] > p) return "block " + std::to_string(b) + " sequence " + std::to_string(i) + " reaches back";
      p += q.match_len;
    }
  }
  return "";
}

// Every level meets every kind of data; sizes rotate through the boundaries
// of the header fields and of the block size.
TEST(KzstdEncoder, RoundTripsLevelsKindsAndSizes) {
  const std::size_t sizes[] = {0, 1, 3, 4, 255, 256, 65791, 65792, 131072, 131073, 19584, 300000};
  int n = 0;
  for (int level = 1; level <= 19; ++level) {
    for (int kind = 0; kind < kinds; ++kind, ++n) {
      const std::size_t size = sizes[static_cast<std::size_t>(n * 5 + kind) % std::size(sizes)];
      const Bytes src = sample(kind, size, static_cast<std::uint32_t>(n + 3));
      const Bytes frame = encode(src, level);
      EXPECT_EQ(check_round_trip(frame, src), "") << "level " << level << " " << kind_name[kind] << " " << size;
      if (level < 5) {
        EXPECT_EQ(check_block_local(frame), "") << "level " << level << " " << kind_name[kind] << " " << size;
      }
    }
  }
}

// Several megabytes: many blocks, history carried between them, and (at 5
// and above) matches into earlier blocks.
TEST(KzstdEncoder, RoundTripsLargeInputs) {
  Bytes mixed;
  for (int kind = 0; kind < kinds; ++kind) {
    const Bytes part = sample(kind, big / kinds, 40 + static_cast<std::uint32_t>(kind));
    mixed.insert(mixed.end(), part.begin(), part.end());
  }
  const Bytes text = sample(0, big, 7);
  for (int level : {1, 3, 4, 5, 9, 19}) {
    for (const Bytes* src : std::initializer_list<const Bytes*>{&mixed, &text}) {
      const Bytes frame = encode(*src, level);
      EXPECT_EQ(check_round_trip(frame, *src), "") << "level " << level;
      if (level < 5) {
        EXPECT_EQ(check_block_local(frame), "") << "level " << level;
      }
    }
  }
}

// The frame header's content-size field by source size, and the exact
// bytes of the smallest frames.
TEST(KzstdEncoder, FrameHeaderAndSmallFrames) {
  struct Case {
    std::size_t size;
    std::uint8_t descriptor;
    std::uint64_t field;  // value stored in the content-size field
    unsigned header;
  } const cases[] = {{0, 0x20, 0, 6},          {1, 0x20, 1, 6},          {255, 0x20, 255, 6},
                     {256, 0x60, 0, 7},        {65791, 0x60, 65535, 7}, {65792, 0xA0, 65792, 9},
                     {131073, 0xA0, 131073, 9}};
  for (const Case& c : cases) {
    const Bytes src = testsupport::text_data(c.size, 5);
    const Bytes frame = encode(src, 3);
    ASSERT_GE(frame.size(), c.header + 3u) << c.size;
    EXPECT_EQ(frame[4], c.descriptor) << c.size;
    std::uint64_t field = 0;
    for (unsigned i = 5; i < c.header; ++i) field |= std::uint64_t{frame[i]} << (8 * (i - 5));
    EXPECT_EQ(field, c.field) << c.size;
    EXPECT_EQ(kzstd_frame_header_size(frame.data(), frame.size()), static_cast<int>(c.header)) << c.size;
    EXPECT_EQ(kzstd_frame_content_size(frame.data(), frame.size()), c.size) << c.size;
  }
  EXPECT_EQ(encode({}, 1), (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x01, 0x00, 0x00}));
  // Three different bytes: one raw last block.
  EXPECT_EQ(encode({7, 8, 9}, 9), (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x03, 3 << 3 | 1, 0, 0, 7, 8, 9}));
  // One byte, or a run: one RLE last block of 4 bytes.
  EXPECT_EQ(encode({42}, 1), (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x01, 1 << 3 | 2 | 1, 0, 0, 42}));
  EXPECT_EQ(encode(Bytes(200, 'x'), 1), (Bytes{0x28, 0xB5, 0x2F, 0xFD, 0x20, 200, 0x43, 0x06, 0x00, 'x'}));
}

// Which kind of block each stretch becomes.
TEST(KzstdEncoder, BlockChoices) {
  struct Case {
    const char* name;
    Bytes src;
    std::vector<unsigned> types;  // per block
    std::vector<std::uint32_t> contents;
  };
  Bytes run_plus_one(131073, 0xAB);
  Bytes text_then_run = testsupport::text_data(131072, 9);
  text_then_run.push_back('!');
  Bytes random_then_text = testsupport::random_data(131072, 4);
  const Bytes text = testsupport::text_data(50000, 6);
  random_then_text.insert(random_then_text.end(), text.begin(), text.end());
  const Case cases[] = {
      {"run of 131073 bytes", run_plus_one, {1, 1}, {131072, 1}},
      {"text, then one byte", text_then_run, {2, 1}, {131072, 1}},
      {"random, then text", random_then_text, {0, 2}, {131072, 50000}},
      {"random", testsupport::random_data(100000, 8), {0}, {100000}},
  };
  for (const Case& c : cases) {
    for (int level : {1, 9}) {
      const Bytes frame = encode(c.src, level);
      EXPECT_EQ(check_round_trip(frame, c.src), "") << c.name;
      std::vector<kzstd_test::WalkedBlock> blocks;
      std::string error;
      ASSERT_TRUE(kzstd_test::walk_frame(frame, blocks, error)) << c.name << ": " << error;
      ASSERT_EQ(blocks.size(), c.types.size()) << c.name;
      for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].type, c.types[i]) << c.name << " block " << i;
        EXPECT_EQ(blocks[i].content, c.contents[i]) << c.name << " block " << i;
        EXPECT_EQ(blocks[i].last, i + 1 == blocks.size()) << c.name << " block " << i;
      }
    }
  }
}

// A block whose matches do not pay is stored raw; the repeat offsets its
// sequences would have set must not leak into the next block, which the
// decoder reads with the history it had before.
TEST(KzstdEncoder, RawBlockLeavesRepeatHistoryAlone) {
  // Block 1: random bytes with one 8-byte echo from 40 back, too short to
  // pay for its sequence.
  Bytes src = testsupport::random_data(131072, 21);
  std::copy(src.begin(), src.begin() + 8, src.begin() + 40);
  // Block 2: long echoes at that distance, which a repeat code would carry.
  Bytes tail = testsupport::random_data(100000, 22);
  for (std::size_t at = 1000; at + 300 < tail.size(); at += 1000)
    for (std::size_t k = at; k < at + 300; ++k) tail[k] = tail[k - 40];
  src.insert(src.end(), tail.begin(), tail.end());
  for (int level : {1, 3, 9}) {
    const Bytes frame = encode(src, level);
    EXPECT_EQ(check_round_trip(frame, src), "") << "level " << level;
    std::vector<kzstd_test::WalkedBlock> blocks;
    std::string error;
    ASSERT_TRUE(kzstd_test::walk_frame(frame, blocks, error)) << error;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].type, 0u) << "level " << level;
    EXPECT_EQ(blocks[1].type, 2u) << "level " << level;
  }
}

// The match finder's choices and the entropy coder's decisions are fixed, so
// a frame's exact bytes are too: these digests (first 8 hex digits of the
// SHA-256 per level 1, 2, 3, 4, 5, 7, 9) were taken from a known-good
// encoder and catch any change of output that a faster implementation might
// bring. They depend on the test data generators as well.
TEST(KzstdEncoder, OutputBytesArePinned) {
  // Only generators that give the same bytes with every compiler (the runs
  // of the repetitive ones depend on the order in which arguments are
  // evaluated).
  Bytes mixed;
  for (int kind : {0, 1, 2, 4}) {
    const Bytes part = sample(kind, 75000, 60 + static_cast<std::uint32_t>(kind));
    mixed.insert(mixed.end(), part.begin(), part.end());
  }
  struct Case {
    const char* name;
    Bytes src;
    const char* digests;
  } const cases[] = {
      {"text 19584", sample(0, 19584, 11),
       "5388a885 f97e7bec 524cd63e 081891f1 78d7f5f5 603a29d7 b31a6134"},
      {"binary 19584", sample(1, 19584, 11),
       "2a54e00c 4c396bd1 df97b18c e5efdd38 2bcf4bac 1c558fe6 0000033c"},
      {"sectors 19584", sample(4, 19584, 11),
       "53c52db8 a637a671 54b9b56f 2d276a0a 3514751e 6e374ed1 af70d24a"},
      {"text 1000", sample(0, 1000, 12),
       "5524b8f9 9d29f5be bfea03f8 99189687 4f05931a 4f05931a 4f05931a"},
      {"mixed 300000", mixed,
       "c6b24bed e8e8c5d0 7bfd8be9 8ccd1abd db8b15f2 7516c1a6 c933c30c"},
  };
  for (const Case& c : cases) {
    std::string got;
    for (int level : {1, 2, 3, 4, 5, 7, 9}) {
      if (!got.empty()) got += ' ';
      got += testsupport::sha256_hex(encode(c.src, level)).substr(0, 8);
    }
    EXPECT_EQ(got, c.digests) << c.name;
  }
}

TEST(KzstdEncoder, ArgumentChecks) {
  const Bytes src = testsupport::random_data(1000, 1);
  const std::uint64_t bound = kzstd_compress_bound(src.size());
  EXPECT_EQ(bound, 1025u);
  EXPECT_EQ(kzstd_compress_bound(0), 25u);
  EXPECT_EQ(kzstd_compress_bound(131072), 131072u + 3 + 25);
  Bytes dst(bound);
  std::uint64_t n = 77;
  EXPECT_EQ(kzstd_encode(nullptr, bound, src.data(), src.size(), 3, &n), -2);
  EXPECT_EQ(kzstd_encode(dst.data(), bound, nullptr, src.size(), 3, &n), -2);
  EXPECT_EQ(kzstd_encode(dst.data(), bound - 1, src.data(), src.size(), 3, &n), -2);
  EXPECT_EQ(kzstd_encode(dst.data(), 24, nullptr, 0, 3, &n), -2);
  EXPECT_EQ(n, 77u);
  EXPECT_EQ(kzstd_encode(dst.data(), 25, nullptr, 0, 3, &n), 1);
  EXPECT_EQ(n, 9u);
  EXPECT_EQ(kzstd_encode(dst.data(), bound, src.data(), src.size(), 3, nullptr), 1);
  // Levels outside 1..19 are accepted and clamp to the nearest behaviour.
  const Bytes text = testsupport::text_data(5000, 2);
  for (int level : {-5, 0, 20, 1000}) EXPECT_EQ(check_round_trip(encode(text, level), text), "") << level;
}

}  // namespace
