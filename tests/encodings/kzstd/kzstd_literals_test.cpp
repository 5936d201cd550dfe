// Literals sections built by hand: Huffman trees and streams at the sizes
// where the four-stream decoder changes phase, and the malformed cases.
#include <gtest/gtest.h>

#include <memory>

#include "kzstd_internal.h"
#include "kzstd_test_util.h"

namespace {

using kzstd_test::Bytes;

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A block of the given literals section and no sequences.
Bytes literals_only(const Bytes& section) { return cat(section, {0}); }

// Random complete code over `symbols` symbols with lengths up to 11: split
// random leaves of a full tree until there are enough.
std::vector<uint8_t> random_weights(std::size_t symbols, testsupport::Rng& rng) {
  std::vector<unsigned> lengths{1, 1};
  while (lengths.size() < symbols) {
    const std::size_t i = rng.below(static_cast<uint32_t>(lengths.size()));
    if (lengths[i] >= 11) continue;
    ++lengths[i];
    lengths.push_back(lengths[i]);
  }
  unsigned max_len = 0;
  for (unsigned l : lengths) max_len = std::max(max_len, l);
  std::vector<uint8_t> w;
  for (unsigned l : lengths) w.push_back(static_cast<uint8_t>(max_len + 1 - l));
  return w;
}

Bytes random_literals(std::size_t n, std::size_t symbols, testsupport::Rng& rng) {
  Bytes lit(n);
  for (auto& b : lit) {
    // Skewed towards small symbols, but every symbol can occur.
    const uint32_t r = rng.below(static_cast<uint32_t>(symbols));
    b = static_cast<uint8_t>(rng.below(2) ? r * rng.below(static_cast<uint32_t>(symbols)) / symbols : r);
  }
  return lit;
}

// Four-stream sections around the points where the decoder changes phase:
// 16/17 (first pass count), 32/33 (the fast passes start), streams of 7 and 8
// bytes (the fast loop needs 8), and long sections.
TEST(KzstdLiterals, FourStreamSizes) {
  testsupport::Rng rng(42);
  // 64 equal symbols: 6-bit codes, so 9 literals take 7 bytes and 10 take 8.
  const std::vector<uint8_t> flat(64, 1);
  const auto flat_code = kzstd_test::huf_codes(flat);
  for (std::size_t n : {1, 4, 5, 15, 16, 17, 28, 32, 33, 36, 40, 41, 100, 1023}) {
    const Bytes lit = random_literals(n, 64, rng);
    const Bytes block = literals_only(kzstd_test::huf_literals(kzstd_test::huf_direct_description(flat), flat_code, lit));
    EXPECT_EQ(kzstd_test::check_all_builds(kzstd_test::compressed_frame(block), lit), "") << n << " literals";
  }
  for (std::size_t n : {16, 17, 32, 33, 64, 65, 300, 5000, 131072}) {
    for (int t = 0; t < 4; ++t) {
      const std::size_t symbols = 2 + rng.below(127);
      const auto weights = random_weights(symbols, rng);
      const auto code = kzstd_test::huf_codes(weights);
      const Bytes lit = random_literals(n, symbols, rng);
      const Bytes block = literals_only(kzstd_test::huf_literals(kzstd_test::huf_direct_description(weights), code, lit));
      EXPECT_EQ(kzstd_test::check_all_builds(kzstd_test::compressed_frame(block), lit), "")
          << n << " literals over " << symbols << " symbols";
    }
  }
}

TEST(KzstdLiterals, OneStream) {
  testsupport::Rng rng(7);
  for (std::size_t n : {1, 3, 4, 5, 8, 9, 100, 1023}) {
    const auto weights = random_weights(2 + rng.below(60), rng);
    const auto code = kzstd_test::huf_codes(weights);
    const Bytes lit = random_literals(n, weights.size(), rng);
    const Bytes block =
        literals_only(kzstd_test::huf_literals(kzstd_test::huf_direct_description(weights), code, lit, false));
    EXPECT_EQ(kzstd_test::check_all_builds(kzstd_test::compressed_frame(block), lit), "") << n;
  }
}

// Treeless literals need a tree from an earlier block of the same frame.
TEST(KzstdLiterals, TreelessReusesThePreviousTree) {
  testsupport::Rng rng(9);
  const auto weights = random_weights(20, rng);
  const auto code = kzstd_test::huf_codes(weights);
  const Bytes a = random_literals(200, 20, rng), b = random_literals(300, 20, rng);
  const Bytes with_tree = literals_only(kzstd_test::huf_literals(kzstd_test::huf_direct_description(weights), code, a));
  const Bytes treeless = literals_only(kzstd_test::huf_literals({}, code, b));

  EXPECT_EQ(kzstd_test::probe(kzstd_test::compressed_frame(treeless), 1000), -2);
  Bytes f = kzstd_test::frame_header(-1);
  kzstd_test::block_header(f, false, 2, static_cast<uint32_t>(with_tree.size()));
  f = cat(f, with_tree);
  kzstd_test::block_header(f, true, 2, static_cast<uint32_t>(treeless.size()));
  f = cat(f, treeless);
  EXPECT_EQ(kzstd_test::check_all_builds(f, cat(a, b)), "");
}

// Malformed literals sections, with the internal code each gives.
TEST(KzstdLiterals, MalformedSections) {
  const std::vector<uint8_t> flat(16, 1);
  const auto flat_code = kzstd_test::huf_codes(flat);
  const Bytes lit(100, 3);
  const Bytes good = kzstd_test::huf_literals(kzstd_test::huf_direct_description(flat), flat_code, lit);

  // Header of a type-2, four-stream section (10-bit sizes) around `body`.
  auto huf_section = [](uint32_t regen, const Bytes& body) {
    const uint32_t v = 2 | 1u << 2 | regen << 4 | static_cast<uint32_t>(body.size()) << 14;
    return cat({static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16)}, body);
  };
  const Bytes tree = kzstd_test::huf_direct_description(flat);
  struct Case {
    const char* what;
    Bytes section;
    int code;
    bool bare = false;  // the block is the section alone, without a sequences section
  };
  const Case cases[] = {
      {"weight nibble 12", huf_section(4, {128, 0xC0, 0, 0, 0, 0, 0, 1, 1, 1, 1}), -2},
      {"code length 12", huf_section(4, {129, 0xBB, 0, 0, 0, 0, 0, 1, 1, 1, 1}), -2},
      {"tree header 0", huf_section(4, {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}), -1},
      {"weights' FSE log 7", huf_section(4, {2, 0x02, 0x00, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1}), -2},
      {"jump table past the end", huf_section(4, cat(tree, {10, 0, 10, 0, 10, 0, 1, 1, 1, 1})), -2},
      {"jump table of 5 bytes", huf_section(4, cat(tree, {1, 0, 1, 0, 1})), -1},
      {"empty fourth stream", huf_section(4, cat(tree, {1, 0, 1, 0, 1, 0, 1, 1, 1})), -2},
      {"stream without end mark", huf_section(4, cat(tree, {1, 0, 1, 0, 1, 0, 1, 1, 1, 0})), -2},
      {"section past the block", Bytes(good.begin(), good.end() - 1), -1, true},
      {"regenerated 131073", kzstd_test::rle_literals(7, 131073), -2},
      {"RLE without its byte", Bytes{0x09}, -1, true},
  };
  for (const Case& c : cases) {
    const Bytes block = c.bare ? c.section : literals_only(c.section);
    EXPECT_EQ(kzstd_test::probe(kzstd_test::compressed_frame(block), 200000), c.code) << c.what;
  }
  EXPECT_EQ(kzstd_test::check_all_builds(kzstd_test::compressed_frame(literals_only(good)), lit), "");
}

TEST(KzstdLiterals, RawAndRleLimits) {
  // RLE: 131072 literals are the most a block may regenerate, 0 are fine.
  EXPECT_EQ(kzstd_test::check_all_builds(kzstd_test::compressed_frame(literals_only(kzstd_test::rle_literals(9, 131072))),
                                         Bytes(131072, 9)),
            "");
  EXPECT_EQ(kzstd_test::check_all_builds(kzstd_test::compressed_frame(literals_only(kzstd_test::rle_literals(9, 0))),
                                         Bytes{}),
            "");
  // Raw literals that fill the whole block leave no sequences section.
  EXPECT_EQ(kzstd_test::probe(kzstd_test::compressed_frame(kzstd_test::raw_literals(Bytes(40, 1))), 100), -1);
  const Bytes lit = testsupport::random_data(5000);
  EXPECT_EQ(kzstd_test::check_all_builds(kzstd_test::compressed_frame(literals_only(kzstd_test::raw_literals(lit))), lit),
            "");
}

// Tree descriptions read directly: the FSE-compressed weights that libzstd
// writes are covered by the differential tests; here the limits.
TEST(KzstdLiterals, TreeDescriptionLimits) {
  for (int b : kzstd_test::builds()) {
    auto read = [b](const Bytes& d, uint64_t* used) {
      std::unique_ptr<kzstd_workspace> ws(new kzstd_workspace);
      return b ? kzstd_huf_read_bmi2(ws.get(), d.data(), d.size(), used) : kzstd_huf_read_sse(ws.get(), d.data(), d.size(), used);
    };
    uint64_t used = 0;
    EXPECT_EQ(read({}, &used), -1);
    EXPECT_EQ(read({128 + 2}, &used), -1);  // three weights need two more bytes
    EXPECT_EQ(read({128, 0x10}, &used), 0);  // one weight 1: two 1-bit codes
    EXPECT_EQ(used, 2u);
    EXPECT_EQ(read({5, 0x30}, &used), -1);   // FSE weights cut short
  }
}

}  // namespace
