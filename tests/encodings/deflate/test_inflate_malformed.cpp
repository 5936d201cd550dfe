// Hand-made streams for what encoders do not emit: each data error of the
// format, incomplete and degenerate codes, the reserved symbols, codes of
// every length up to 15 bits, and distances at the edge of the history.
#include <gtest/gtest.h>

#include <functional>

#include "inflate_helpers.h"

namespace {

using namespace inflate_test;
using testsupport::Bytes;

// RFC 1951 section 3.2.5, written out again independently of the decoder.
struct Coded {
  unsigned symbol, extra_bits, extra;
};
Coded code_length(unsigned length) {
  static const unsigned base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const unsigned extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  unsigned i = 28;
  while (base[i] > length) --i;
  return {257 + i, extra[i], length - base[i]};
}
Coded code_distance(unsigned distance) {
  unsigned i = 29;
  unsigned base = 0;
  for (;; --i) {
    const unsigned e = i < 4 ? 0 : (i - 2) / 2;
    base = i < 4 ? i + 1 : ((2u + (i & 1)) << e) + 1;
    if (base <= distance) return {i, e, distance - base};
  }
}

struct Token {
  unsigned literal_or_length;
  unsigned distance;  // 0 for a literal
};

// One dynamic block with the given code lengths holding the tokens, and the
// bytes they stand for.
void write_tokens(BitWriter& w, const std::vector<std::uint8_t>& litlen, const std::vector<std::uint8_t>& dist,
                  const std::vector<Token>& tokens, bool final_block, Bytes* expected) {
  write_dynamic_header(w, final_block, litlen, dist);
  const auto lc = canonical_codes(litlen);
  const auto dc = canonical_codes(dist);
  for (const Token& t : tokens) {
    if (t.distance == 0) {
      w.code(lc[t.literal_or_length], litlen[t.literal_or_length]);
      if (expected) expected->push_back(static_cast<std::uint8_t>(t.literal_or_length));
      continue;
    }
    const Coded l = code_length(t.literal_or_length);
    w.code(lc[l.symbol], litlen[l.symbol]);
    w.bits(l.extra, l.extra_bits);
    const Coded d = code_distance(t.distance);
    w.code(dc[d.symbol], dist[d.symbol]);
    w.bits(d.extra, d.extra_bits);
    if (expected) {
      for (unsigned i = 0; i < t.literal_or_length; ++i) expected->push_back((*expected)[expected->size() - t.distance]);
    }
  }
  w.code(lc[256], litlen[256]);
}

// Decodes whole and split into single bytes both ways; both must agree.
Decoded decode_both_ways(const Bytes& in, std::size_t max_out = 1 << 20) {
  const Decoded whole = inflate_whole(in, -15, max_out);
  const Decoded split = inflate_spans(in, -15, Spans{1, 1}, max_out);
  EXPECT_EQ(whole.result, split.result);
  EXPECT_EQ(whole.out, split.out);
  return whole;
}

TEST(InflateMalformed, CodesOfEveryLengthUpTo15Bits) {
  // Literal/length lengths 1..13 for bytes 0..12, 14 for end of block, 15 for
  // length symbols 257 and 258: a complete code whose rarer half lies beyond
  // the 11-bit table. Distances: a single one-bit code (distance 1).
  std::vector<std::uint8_t> litlen(259, 0);
  for (unsigned s = 0; s < 13; ++s) litlen[s] = static_cast<std::uint8_t>(s + 1);
  litlen[256] = 14;
  litlen[257] = 15;
  litlen[258] = 15;
  const std::vector<std::uint8_t> dist = {1};
  testsupport::Rng rng(5);
  std::vector<Token> tokens;
  for (int i = 0; i < 3000; ++i) {
    const unsigned r = rng.below(20);
    if (r < 13) {
      tokens.push_back({r, 0});
    } else if (i > 0) {
      tokens.push_back({r < 17 ? 3u : 4u, 1});
    }
  }
  BitWriter w;
  Bytes want;
  write_tokens(w, litlen, dist, tokens, true, &want);
  const Decoded d = decode_both_ways(w.finish());
  EXPECT_EQ(d.result, KINFLATE_END);
  EXPECT_EQ(d.out, want);
}

TEST(InflateMalformed, DistanceCodeWithOneCodeAndUnusedReservedSymbols) {
  // HLIT 288 and HDIST 32 with lengths for 286, 287, 30 and 31: accepted as
  // long as those symbols never occur.
  std::vector<std::uint8_t> litlen(288, 9);
  std::vector<std::uint8_t> dist(32, 0);
  dist[3] = 1;  // the only distance code: symbol 3, distance 4
  const std::vector<Token> tokens = {{'a', 0}, {'b', 0}, {'c', 0}, {'d', 0}, {10, 4}, {'!', 0}};
  BitWriter w;
  Bytes want;
  write_tokens(w, litlen, dist, tokens, true, &want);
  const Decoded d = decode_both_ways(w.finish());
  EXPECT_EQ(d.result, KINFLATE_END);
  EXPECT_EQ(d.out, want);
}

// A final dynamic block header with HLIT 257, HDIST 1 and the given
// code-length-code lengths (in the transmission order of RFC 1951 3.2.7).
void write_codelen_code(BitWriter& w, const std::vector<unsigned>& lengths) {
  w.bits(1 | (2 << 1), 3);
  w.bits(0, 5);
  w.bits(0, 5);
  w.bits(static_cast<std::uint32_t>(lengths.size() - 4), 4);
  for (unsigned l : lengths) w.bits(l, 3);
}

struct BadStream {
  const char* name;
  std::function<void(BitWriter&)> write;
};

TEST(InflateMalformed, EveryDataErrorIsReported) {
  const std::vector<std::uint8_t> all8(288, 8);  // not a valid code (over-subscribed)
  std::vector<std::uint8_t> litlen9(288, 9);     // 288 codes of 9 bits: incomplete
  const std::vector<std::uint8_t> dist5(30, 5);
  const BadStream cases[] = {
      {"block type 3", [](BitWriter& w) { w.bits(1 | (3 << 1), 3); }},
      {"stored LEN/NLEN mismatch",
       [](BitWriter& w) {
         w.bits(1, 3);
         w.align();
         w.bits(5, 16);
         w.bits(5, 16);
         w.bytes({1, 2, 3, 4, 5});
       }},
      {"distance before the start of output",
       [](BitWriter& w) {
         w.bits(1 | (1 << 1), 3);
         w.code(0x30 + 'a', 8);
         w.code(1, 7);  // length 3
         w.code(1, 5);  // distance 2
       }},
      {"code-length code over-subscribed",
       [](BitWriter& w) { write_codelen_code(w, std::vector<unsigned>(19, 1)); }},
      {"code-length code with no codes",
       [](BitWriter& w) {
         write_codelen_code(w, std::vector<unsigned>(19, 0));
         w.bits(0, 16);
       }},
      {"repeat 16 as the first length",
       [](BitWriter& w) {
         write_codelen_code(w, {2, 2, 2, 2});  // lengths for 16, 17, 18, 0
         w.code(1, 2);  // symbol 16 (codes: 0 -> 00, 16 -> 01, 17 -> 10, 18 -> 11)
       }},
      {"repeat past HLIT + HDIST",
       [](BitWriter& w) {
         write_codelen_code(w, {2, 2, 2, 2});
         w.code(3, 2);  // 18: 11 + 127 zeros
         w.bits(127, 7);
         w.code(3, 2);
         w.bits(127, 7);
         w.code(3, 2);  // 276 + 138 > 258
         w.bits(127, 7);
       }},
      {"literal/length lengths over-subscribed", [&](BitWriter& w) { write_dynamic_header(w, true, all8, dist5); }},
      {"missing code of an incomplete literal/length code",
       [&](BitWriter& w) {
         write_dynamic_header(w, true, litlen9, dist5);
         w.code(0x1FF, 9);  // 288 nine-bit codes use 0..287; 511 is none of them
         w.bits(0x3F, 6);
       }},
      {"dynamic symbol 286",
       [&](BitWriter& w) {
         write_dynamic_header(w, true, litlen9, dist5);
         w.code(286, 9);
       }},
  };
  std::vector<BadStream> all(std::begin(cases), std::end(cases));
  // Fixed-code blocks with the reserved literal/length symbols 286, 287 and
  // the reserved distances 30, 31 (after 'a' and length symbol 258).
  for (unsigned symbol : {286u, 287u}) {
    all.push_back({"fixed reserved literal/length symbol", [symbol](BitWriter& w) {
                     w.bits(1 | (1 << 1), 3);
                     w.code(0xC0 + (symbol - 280), 8);
                   }});
  }
  for (unsigned symbol : {30u, 31u}) {
    all.push_back({"fixed reserved distance symbol", [symbol](BitWriter& w) {
                     w.bits(1 | (1 << 1), 3);
                     w.code(0x30 + 'a', 8);
                     w.code(1, 7);
                     w.code(symbol, 5);
                   }});
  }
  for (const auto& c : all) {
    BitWriter w;
    c.write(w);
    Bytes in = w.finish();
    in.resize(in.size() + 8, 0);  // enough input that only the error can stop the decoder
    const Decoded d = decode_both_ways(in);
    EXPECT_EQ(d.result, KINFLATE_DATA_ERROR) << c.name;
  }
}

TEST(InflateMalformed, TruncatedStreamsWaitForMoreInput) {
  const Bytes data = testsupport::text_data(2000);
  const Bytes z = zlib_compress(data, 9, -15, Z_DEFAULT_STRATEGY);
  for (std::size_t cut = 0; cut < z.size(); cut += 1 + cut / 8) {
    const Bytes part(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(cut));
    const Decoded d = inflate_whole(part, -15, data.size());
    EXPECT_EQ(d.result, KINFLATE_NEED_MORE) << cut;
    EXPECT_EQ(d.out, Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(d.out.size()))) << cut;
  }
}

}  // namespace
