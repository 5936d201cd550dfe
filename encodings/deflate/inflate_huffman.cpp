// The fixed Huffman tables of RFC 1951 section 3.2.6, computed at compile time
// by the same builder that decodes dynamic blocks.
#include "inflate_huffman.h"

namespace flate {

namespace {

constexpr HuffmanTable make_fixed_litlen() {
  std::uint8_t lengths[kNumLitLenSymbols] = {};
  for (unsigned s = 0; s < kNumLitLenSymbols; ++s) lengths[s] = static_cast<std::uint8_t>(fixed_litlen_length(s));
  HuffmanTable table{};
  build_huffman_table(table, lengths, kNumLitLenSymbols, Alphabet::kLitLen);
  return table;
}

constexpr HuffmanTable make_fixed_dist() {
  std::uint8_t lengths[kNumDistSymbols] = {};
  for (auto& len : lengths) len = kFixedDistLength;
  HuffmanTable table{};
  build_huffman_table(table, lengths, kNumDistSymbols, Alphabet::kDist);
  return table;
}

}  // namespace

constinit const HuffmanTable kFixedLitLenTable = make_fixed_litlen();
constinit const HuffmanTable kFixedDistTable = make_fixed_dist();

}  // namespace flate
