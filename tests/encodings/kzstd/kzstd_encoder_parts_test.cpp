// The encoder's pieces, each checked against the decoder's reading of what
// it writes: repeat-offset coding, match lengths, literals sections
// (raw, one and four Huffman streams, deep trees, long tree descriptions)
// and sequences sections with codes the default tables barely cover.
#include <gtest/gtest.h>

#include <memory>

#include "kzstd_enc.h"
#include "kzstd_enc_walk.h"
#include "kzstd_internal.h"
#include "kzstd_test_util.h"

namespace {

using kzstd_test::Bytes;

// The decoder's rule for an offset value (RFC 8878 3.1.2.5).
std::uint32_t decode_offset(std::uint32_t* rep, std::uint32_t value, std::uint32_t lit_len) {
  if (value > 3) {
    rep[2] = rep[1];
    rep[1] = rep[0];
    rep[0] = value - 3;
    return rep[0];
  }
  const std::uint32_t k = value - (lit_len ? 1 : 0);
  const std::uint32_t d = k == 3 ? rep[0] - 1 : rep[k];
  if (k == 1) {
    rep[1] = rep[0];
    rep[0] = d;
  } else if (k > 1) {
    rep[2] = rep[1];
    rep[1] = rep[0];
    rep[0] = d;
  }
  return d;
}

// Every coding of a distance must decode back to it and leave both
// histories equal; the shortest repeat code must be found.
TEST(KzstdEncoderParts, OffsetValuesFollowTheDecoder) {
  struct Case {
    std::uint32_t rep[3];
    std::uint32_t distance, lit_len, value;
  } const cases[] = {
      {{10, 20, 30}, 10, 5, 1}, {{10, 20, 30}, 20, 5, 2}, {{10, 20, 30}, 30, 5, 3}, {{10, 20, 30}, 40, 5, 43},
      {{10, 20, 30}, 20, 0, 1}, {{10, 20, 30}, 30, 0, 2}, {{10, 20, 30}, 9, 0, 3},  {{10, 20, 30}, 10, 0, 13},
      {{1, 4, 8}, 1, 1, 1},     {{1, 4, 8}, 4, 0, 1},     {{2, 2, 2}, 2, 0, 1},      {{1, 4, 8}, 7, 0, 10},
  };
  for (const Case& c : cases) {
    std::uint32_t enc[3] = {c.rep[0], c.rep[1], c.rep[2]};
    std::uint32_t dec[3] = {c.rep[0], c.rep[1], c.rep[2]};
    const std::uint32_t v = kzstd_enc_offset(enc, c.distance, c.lit_len);
    EXPECT_EQ(v, c.value) << c.distance << " after " << c.lit_len;
    EXPECT_EQ(decode_offset(dec, v, c.lit_len), c.distance);
    EXPECT_TRUE(enc[0] == dec[0] && enc[1] == dec[1] && enc[2] == dec[2]) << c.distance << " after " << c.lit_len;
  }
  // A long random walk over small distances, where repeats are frequent.
  testsupport::Rng rng(5);
  std::uint32_t enc[3] = {1, 4, 8}, dec[3] = {1, 4, 8};
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t d = 1 + rng.below(9), ll = rng.below(3);
    ASSERT_EQ(decode_offset(dec, kzstd_enc_offset(enc, d, ll), ll), d);
    ASSERT_TRUE(enc[0] == dec[0] && enc[1] == dec[1] && enc[2] == dec[2]);
  }
}

TEST(KzstdEncoderParts, MatchLength) {
  Bytes a = testsupport::random_data(100, 3);
  for (std::uint32_t diff = 0; diff <= 40; ++diff) {
    for (std::uint32_t limit : {0u, 3u, 8u, 17u, 40u, 64u}) {
      Bytes b = a;
      b[diff] ^= 0x10;
      EXPECT_EQ(kzstd_match_len(a.data(), b.data(), limit), std::min(diff, limit)) << diff << " " << limit;
    }
  }
}

// Literals coded alone: the section must decode to them, with the header
// type and size format expected.
struct LiteralCase {
  const char* name;
  Bytes literals;
  unsigned type, format;  // expected section header fields
};

void check_literals(const LiteralCase& c) {
  auto scratch = std::make_unique<kzstd_enc_scratch>();
  kzstd_enc_scratch_init(scratch.get());
  Bytes section(c.literals.size() + 16);
  const std::uint64_t n =
      kzstd_enc_literals(scratch.get(), c.literals.data(), static_cast<std::uint32_t>(c.literals.size()),
                         section.data(), section.size());
  ASSERT_NE(n, 0u) << c.name;
  EXPECT_EQ(section[0] & 3, c.type) << c.name;
  // A 1-byte raw header has its size from bit 3 up, over half the format field.
  const unsigned format = c.type == 0 && c.format == 0 ? section[0] >> 2 & 1 : section[0] >> 2 & 3;
  EXPECT_EQ(format, c.format) << c.name;
  if (c.type == 2) {
    EXPECT_LT(n, c.literals.size()) << c.name;
  }
  for (int build : kzstd_test::builds()) {
    kzstd_set_bmi2_for_testing(build);
    kzstd_test::Workspace ws;
    ws->huf_valid = 0;
    const std::uint8_t* lits = nullptr;
    std::uint64_t count = 0, cap = 0, size = 0;
    const int rc = kzstd_decode_literals(ws.get(), section.data(), n, &lits, &count, &cap, &size);
    kzstd_set_bmi2_for_testing(-1);
    ASSERT_EQ(rc, 0) << c.name;
    EXPECT_EQ(size, n) << c.name;
    EXPECT_EQ(Bytes(lits, lits + count), c.literals) << c.name << " build " << build;
  }
}

// Skewed bytes: symbol k appears about twice as often as k + 1.
Bytes skewed(std::size_t n, unsigned symbols, std::uint32_t seed) {
  testsupport::Rng rng(seed);
  Bytes out(n);
  for (auto& b : out) {
    unsigned k = 0;
    while (k + 1 < symbols && (rng.next() & 1)) ++k;
    b = static_cast<std::uint8_t>(k);
  }
  return out;
}

TEST(KzstdEncoderParts, LiteralsSections) {
  // Counts that follow the Fibonacci numbers make a Huffman tree as deep as
  // the alphabet is large; the code must still be limited to 11 bits.
  Bytes fib;
  std::uint32_t f0 = 1, f1 = 1;
  for (unsigned s = 0; s < 20; ++s) {
    fib.insert(fib.end(), f0, static_cast<std::uint8_t>('A' + s));
    const std::uint32_t f2 = f0 + f1;
    f0 = f1;
    f1 = f2;
  }
  // Many symbols: more than 128 weights to describe.
  Bytes wide = skewed(20000, 8, 4);
  for (std::size_t i = 0; i < wide.size(); i += 50) wide[i] = static_cast<std::uint8_t>(60 + i / 50 % 180);
  Bytes text_1023 = testsupport::text_data(1023, 8);
  Bytes text_1024 = testsupport::text_data(1024, 8);
  const LiteralCase cases[] = {
      {"one value", Bytes(40, 'z'), 0, 1},
      {"seven literals", Bytes{1, 2, 3, 1, 2, 3, 1}, 0, 0},
      {"31 random", testsupport::random_data(31, 1), 0, 0},
      {"4095 random", testsupport::random_data(4095, 1), 0, 1},
      {"4096 random", testsupport::random_data(4096, 1), 0, 3},
      {"1023 text, one stream", text_1023, 2, 0},
      {"1024 text, four streams", text_1024, 2, 2},
      {"16383 text", testsupport::text_data(16383, 2), 2, 2},
      {"16384 text", testsupport::text_data(16384, 2), 2, 3},
      {"128 KiB text", testsupport::text_data(131072, 2), 2, 3},
      {"fibonacci counts", fib, 2, 3},
      {"two symbols", skewed(5000, 2, 9), 2, 2},
      {"over 128 weights", wide, 2, 3},
  };
  for (const LiteralCase& c : cases) check_literals(c);
}

// Sequences coded alone and read back with the decoder's tables, at a level
// that keeps the predefined tables and at one that fits tables to the data;
// among them offset codes whose default probability is below one.
TEST(KzstdEncoderParts, SequencesSections) {
  struct Case {
    const char* name;
    std::vector<kzstd_seq> seqs;
  };
  testsupport::Rng rng(12);
  std::vector<kzstd_seq> many, far, one_code;
  for (int i = 0; i < 3000; ++i)
    many.push_back({rng.below(i % 7 ? 20 : 70000), 3 + rng.below(i % 5 ? 30 : 131000), 1 + rng.below(1u << (1 + i % 20))});
  for (int i = 0; i < 40; ++i) far.push_back({rng.below(4), 4 + rng.below(8), (1u << (24 + i % 5)) + rng.below(1u << 24)});
  for (int i = 0; i < 200; ++i) one_code.push_back({0, 4, 1});
  const Case cases[] = {{"mixed", many}, {"far offsets", far}, {"one code each", one_code},
                        {"single", {{5, 70, 100000}}}};
  auto scratch = std::make_unique<kzstd_enc_scratch>();
  kzstd_enc_scratch_init(scratch.get());
  for (const Case& c : cases) {
    for (int level : {1, 5, 19}) {
      Bytes lits(1);
      Bytes body(64 + c.seqs.size() * 16);
      const std::uint64_t n = kzstd_enc_block(scratch.get(), c.seqs.data(), static_cast<std::uint32_t>(c.seqs.size()),
                                              lits.data(), 0, level, body.data(), body.size());
      ASSERT_NE(n, 0u) << c.name;
      ASSERT_EQ(body[0], 0) << c.name;  // no literals: a 1-byte raw header
      unsigned modes = 0;
      std::vector<kzstd_test::WalkedSeq> back;
      ASSERT_TRUE(kzstd_test::walk_sequences(body.data() + 1, n - 1, modes, back)) << c.name << " level " << level;
      if (level < 5) {
        EXPECT_EQ(modes, 0u) << c.name;
      }
      ASSERT_EQ(back.size(), c.seqs.size()) << c.name;
      for (std::size_t i = 0; i < back.size(); ++i) {
        ASSERT_EQ(back[i].lit_len, c.seqs[i].lit_len) << c.name << " " << i;
        ASSERT_EQ(back[i].match_len, c.seqs[i].match_len) << c.name << " " << i;
        ASSERT_EQ(back[i].offset_value, c.seqs[i].offset_value) << c.name << " " << i;
      }
    }
  }
}

}  // namespace
