// The fixed Huffman tables of RFC 1951 section 3.2.6, computed at compile time
// by the same builder that decodes dynamic blocks.
#include "inflate_huffman.h"

namespace flate {

namespace {

constexpr BlockTables make_fixed_tables() {
  std::uint8_t litlen[kNumLitLenSymbols] = {};
  for (unsigned s = 0; s < kNumLitLenSymbols; ++s) litlen[s] = static_cast<std::uint8_t>(fixed_litlen_length(s));
  std::uint8_t dist[kNumDistSymbols] = {};
  for (auto& len : dist) len = kFixedDistLength;
  BlockTables tables{};
  build_huffman_table(tables.litlen, litlen, kNumLitLenSymbols, Alphabet::kLitLen);
  build_huffman_table(tables.dist, dist, kNumDistSymbols, Alphabet::kDist);
  return tables;
}

}  // namespace

constinit const BlockTables kFixedTables = make_fixed_tables();

}  // namespace flate
