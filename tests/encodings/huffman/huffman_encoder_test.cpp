// The product's CHD Huffman encoder against the decoder: whole "huff"
// payloads, code lengths that must be limited, and both table forms.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "encoding_huffman.h"
#include "huffman_test_encoder.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

Bytes decode_block(const Bytes& payload, std::size_t n, int& result) {
  std::vector<uint16_t> table(1 << 16);
  khuff_dec dec;
  khuff_bits br;
  khuff_bits_init(&br, payload.data(), payload.size());
  EXPECT_EQ(khuff_dec_init(&dec, 256, 16, table.data(), table.size()), 0);
  Bytes out(n + 1);  // never empty: the decoder refuses a null destination
  result = khuff_decode_block(&dec, &br, out.data(), n);
  out.resize(n);
  return out;
}

TEST(HuffmanEncoder, BlocksRoundTrip) {
  Bytes fib;  // Fibonacci counts: an unlimited code would need 25 bits
  std::uint64_t a = 1, b = 1;
  for (int s = 0; s < 26; ++s) {
    fib.insert(fib.end(), a, static_cast<std::uint8_t>(s));
    const std::uint64_t c = a + b;
    a = b;
    b = c;
  }
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"one symbol", Bytes(5000, 'x')},
      {"two symbols", {0, 255, 0, 0, 255}},
      {"fibonacci", fib},
      {"text", testsupport::text_data(20000, 1)},
      {"random", testsupport::random_data(20000, 2)},
  };
  for (const auto& [name, data] : cases) {
    SCOPED_TRACE(name);
    Bytes payload(data.size() + 1024);
    std::uint64_t written = 0;
    ASSERT_EQ(khuff_encode_block(data.data(), data.size(), payload.data(), payload.size(), &written), 0);
    payload.resize(written);
    int result = -9;
    const Bytes back = decode_block(payload, data.size(), result);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(back == data);
    // No larger than the tests' own encoder makes by more than the table.
    EXPECT_LE(payload.size(), huffenc::encode_block(data).size() + 48);
  }
  // Too little room is reported, not overrun.
  const Bytes text = testsupport::text_data(4000, 3);
  Bytes small(100);
  std::uint64_t written = 0;
  EXPECT_EQ(khuff_encode_block(text.data(), text.size(), small.data(), small.size(), &written), -1);
}

TEST(HuffmanEncoder, LimitedLengthsFormCompleteCodes) {
  for (std::uint32_t max_bits : {6u, 8u, 16u}) {
    std::vector<std::uint64_t> counts(24);
    std::uint64_t a = 1, b = 1;
    for (auto& c : counts) {
      c = a;
      a = b;
      b += c;
    }
    std::vector<std::uint8_t> len(24);
    ASSERT_EQ(khuff_lengths_from_counts(counts.data(), 24, max_bits, len.data()), 0);
    double kraft = 0;
    for (std::uint8_t l : len) {
      EXPECT_LE(l, max_bits);
      kraft += std::ldexp(1.0, -l);
    }
    EXPECT_DOUBLE_EQ(kraft, 1.0);
    // The run-length form of the same lengths reads back through the decoder.
    std::vector<std::uint8_t> buf(64);
    khuff_bitw w;
    khuff_bitw_init(&w, buf.data(), buf.size());
    khuff_write_tree_rle(&w, len.data(), 24, max_bits);
    khuff_bits br;
    khuff_bits_init(&br, buf.data(), khuff_bitw_bytes(&w));
    std::vector<uint16_t> table(std::size_t{1} << max_bits);
    khuff_dec dec;
    ASSERT_EQ(khuff_dec_init(&dec, 24, max_bits, table.data(), table.size()), 0);
    ASSERT_EQ(khuff_read_tree_rle(&dec, &br), 0);
    for (std::size_t s = 0; s < 24; ++s) EXPECT_EQ(dec.bits[s], len[s]);
  }
}

}  // namespace
