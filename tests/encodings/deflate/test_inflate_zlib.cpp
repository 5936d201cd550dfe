// Differential tests: streams made by zlib's deflate with every level,
// strategy, window size and wrapper, with and without a preset dictionary,
// decode back to their source, also when fed or drained one byte at a time.
#include <gtest/gtest.h>

#include <string>

#include "inflate_helpers.h"

namespace {

using namespace inflate_test;
using testsupport::Bytes;

#ifdef INFLATE_TEST_SMALL
// The shorter size must stay at or above 19584, the longest prefix OutputExactlyTheDecodedSize
// cuts from a sample; 24 * 1024 is 24576, so it fits.
constexpr std::size_t kSize = 24 * 1024;
#else
constexpr std::size_t kSize = 96 * 1024;
#endif

struct Sample {
  const char* name;
  Bytes data;
};

// The samples are built once, on the first call, and shared by all tests in this file. They are
// const, so a test that needs a shorter input copies a prefix.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> s = {
      {"text", testsupport::text_data(kSize)},
      {"binary", testsupport::binary_data(kSize)},
      {"random", testsupport::random_data(kSize)},
      {"repetitive", testsupport::repetitive_data(kSize)},
  };
  return s;
}

constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};

TEST(InflateZlib, EveryLevelAndStrategyRaw) {
  for (const auto& sample : samples()) {
    // Level 0 makes zlib emit stored blocks, so this range also covers the decoder's plain copy
    // path, not only Huffman-coded blocks.
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : kStrategies) {
        SCOPED_TRACE(std::string(sample.name) + " level " + std::to_string(level) + " strategy " +
                     std::to_string(strategy));
        const Bytes z = zlib_compress(sample.data, level, -15, strategy);
        // The one spare byte of room lets a decoder that produces too much show up as a longer
        // output instead of being stopped by the limit.
        const Decoded d = inflate_whole(z, -15, sample.data.size() + 1);
        ASSERT_EQ(d.result, KINFLATE_END);
        ASSERT_EQ(d.out, sample.data);
        // end_bit counts bits, and a raw stream may end inside a byte, so it is rounded up: 8001
        // bits give (8001 + 7) / 8 = 1001 bytes. A raw stream has no trailer, so this must equal
        // the whole size.
        ASSERT_EQ((d.end_bit + 7) / 8, static_cast<std::int64_t>(z.size())) << "ends in the last byte";
      }
    }
  }
}

TEST(InflateZlib, EveryWindowSizeAndWrapper) {
  for (const auto& sample : samples()) {
    for (int bits = 9; bits <= 15; ++bits) {
      for (Wrap wrap : {Wrap::kRaw, Wrap::kZlib, Wrap::kGzip}) {
        for (int level : {1, 6, 9}) {
          SCOPED_TRACE(std::string(sample.name) + " bits " + std::to_string(bits) + " wrap " +
                       std::to_string(static_cast<int>(wrap)) + " level " + std::to_string(level));
          const Bytes z = zlib_compress(sample.data, level, window_bits_for(wrap, bits), Z_DEFAULT_STRATEGY,
                                        bits == 9 ? 1 : 8);
          // The decoder is opened with 15 bits whatever the encoder used: a 32 KiB history holds
          // every distance that a smaller window can produce.
          const Decoded d = inflate_whole(z, window_bits_for(wrap, 15), sample.data.size() + 1);
          ASSERT_EQ(d.result, KINFLATE_END);
          ASSERT_EQ(d.out, sample.data);
          // Raw deflate is left out because it has no header from which a wrapper could be
          // detected.
          if (wrap != Wrap::kRaw) {
            // Automatic detection picks the same wrapper.
            const Decoded detected = inflate_whole(z, 47, sample.data.size() + 1);
            ASSERT_EQ(detected.result, KINFLATE_END);
            ASSERT_EQ(detected.out, sample.data);
          }
        }
      }
    }
  }
}

TEST(InflateZlib, PresetDictionary) {
  // A raw stream made against a dictionary refers back into it; the decoder
  // gets the same dictionary through kinflate_set_dictionary.
  const Bytes dictionary = testsupport::text_data(40000, 7);
  for (const auto& sample : samples()) {
    for (int level : {1, 6, 9}) {
      SCOPED_TRACE(std::string(sample.name) + " level " + std::to_string(level));
      const Bytes z = zlib_compress(sample.data, level, -15, Z_DEFAULT_STRATEGY, 8, &dictionary);
      const Decoded d = inflate_whole(z, -15, sample.data.size() + 1, &dictionary);
      ASSERT_EQ(d.result, KINFLATE_END);
      ASSERT_EQ(d.out, sample.data);
      // DEFLATE distances reach back at most 32768 bytes, so the first 40000 - 32768 = 7232 bytes
      // of the dictionary can be dropped. The dictionary must stay at least 32768 bytes long for
      // this iterator arithmetic to be valid.
      Bytes tail(dictionary.end() - 32768, dictionary.end());
      const Decoded d2 = inflate_whole(z, -15, sample.data.size() + 1, &tail);
      ASSERT_EQ(d2.out, sample.data) << "only the last 32 KiB of a dictionary count";
    }
  }
  // Without the dictionary the first match reaches before the output: an error.
  const Bytes text = testsupport::text_data(5000, 7);
  // The text serves as its own dictionary, so a match can start at the very first byte, up to 5000
  // bytes back, when nothing has been output yet.
  const Bytes z = zlib_compress(text, 9, -15, Z_DEFAULT_STRATEGY, 8, &text);
  EXPECT_EQ(inflate_whole(z, -15, text.size() + 1).result, KINFLATE_DATA_ERROR);
  EXPECT_EQ(inflate_whole(z, -15, text.size() + 1, &text).out, text);
}

TEST(InflateZlib, SpansOfAnySizeGiveTheSameBytes) {
  for (const auto& sample : samples()) {
    for (Wrap wrap : {Wrap::kRaw, Wrap::kZlib, Wrap::kGzip}) {
      for (int level : {0, 1, 9}) {
        SCOPED_TRACE(std::string(sample.name) + " wrap " + std::to_string(static_cast<int>(wrap)) + " level " +
                     std::to_string(level));
        // A third of a sample, 32768 bytes at the full size, limits the number of calls in the
        // one-byte runs below.
        const Bytes data(sample.data.begin(), sample.data.begin() + kSize / 3);
        const int wb = window_bits_for(wrap);
        const Bytes z = zlib_compress(data, level, wb, Z_DEFAULT_STRATEGY);
        const Decoded whole = inflate_whole(z, wb, data.size());
        // These two checks are fatal because the split runs are only meaningful once the whole
        // decode is known to be right.
        ASSERT_EQ(whole.result, KINFLATE_END);
        ASSERT_EQ(whole.out, data);
        const Decoded byte_in = inflate_spans(z, wb, Spans{1, 0}, data.size());
        EXPECT_EQ(byte_in.result, KINFLATE_END);
        EXPECT_EQ(byte_in.out, data);
        // The end position must not depend on how the input was divided, so input taken ahead by
        // the decoder may not be counted as used.
        EXPECT_EQ(byte_in.end_bit, whole.end_bit);
        const Decoded byte_out = inflate_spans(z, wb, Spans{0, 1}, data.size());
        EXPECT_EQ(byte_out.result, KINFLATE_END);
        EXPECT_EQ(byte_out.out, data);
        const Decoded byte_both = inflate_spans(z, wb, Spans{1, 1}, data.size());
        EXPECT_EQ(byte_both.result, KINFLATE_END);
        EXPECT_EQ(byte_both.out, data);
        // The seed depends only on level and wrapper, so a failing split comes back on the next
        // run.
        testsupport::Rng rng(level * 7 + static_cast<int>(wrap));
        const Decoded random_spans = inflate_spans(z, wb, Spans{700, 3000, &rng}, data.size());
        EXPECT_EQ(random_spans.result, KINFLATE_END);
        EXPECT_EQ(random_spans.out, data);
      }
    }
  }
}

TEST(InflateZlib, OutputExactlyTheDecodedSize) {
  // The container decodes each hunk into a buffer of exactly the hunk size:
  // the end of the stream must still be recognised with no room left.
  for (const auto& sample : samples()) {
    for (std::size_t size : {std::size_t{19584}, std::size_t{2352 * 8}, std::size_t{1}, std::size_t{300}}) {
      const Bytes data(sample.data.begin(), sample.data.begin() + size);
      const Bytes z = zlib_compress(data, 9, -15, Z_DEFAULT_STRATEGY);
      // In a Huffman-coded block an end-of-block symbol follows the last byte and produces no
      // output, so the decoder has to keep reading input after the output is full.
      const Decoded d = inflate_whole(z, -15, data.size());
      EXPECT_EQ(d.result, KINFLATE_END) << sample.name << " " << size;
      EXPECT_EQ(d.out, data) << sample.name << " " << size;
      // One byte short of room never reports the end.
      const Decoded short_room = inflate_whole(z, -15, data.size() - 1);
      // A full output gives the same result as input that runs out. Size 1 is the extreme case:
      // the room is then 0 bytes.
      EXPECT_EQ(short_room.result, KINFLATE_NEED_MORE) << sample.name << " " << size;
    }
  }
}

}  // namespace
