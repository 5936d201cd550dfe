// A small CHD Huffman encoder for tests: MSB-first bit writer, length-limited
// code lengths, the canonical code assignment of the format and the two
// code-length table encodings. Written from the format's rules and kept
// deliberately different in method from the decoder (code values come from
// Kraft sums, not from a length-by-length walk), so that the two check each
// other. Header-only, so other test folders can include it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <queue>
#include <stdexcept>
#include <vector>

namespace huffenc {

struct BitWriter {
  std::vector<uint8_t> bytes;
  uint64_t bit_count = 0;

  void put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (bit_count % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (bit_count % 8));
      ++bit_count;
    }
  }
};

// Huffman code lengths for `freq`, none longer than `limit`. Unused symbols
// get 0. A single used symbol gets length 1. Frequencies are flattened and
// the code rebuilt until it fits the limit.
inline std::vector<uint8_t> code_lengths(std::vector<uint64_t> freq, uint32_t limit) {
  const size_t n = freq.size();
  std::vector<uint8_t> len(n, 0);
  size_t used = 0;
  for (uint64_t f : freq) used += f != 0;
  if (used == 0) return len;
  if (used == 1) {
    for (size_t s = 0; s < n; ++s)
      if (freq[s] != 0) len[s] = 1;
    return len;
  }
  for (;;) {
    // Classic two-queue-free Huffman with a priority queue of (weight, node).
    struct Node {
      uint64_t weight;
      int left, right;
    };
    std::vector<Node> nodes;
    using Item = std::pair<uint64_t, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> pq;
    std::vector<int> leaf_of(n, -1);
    for (size_t s = 0; s < n; ++s) {
      if (freq[s] == 0) continue;
      leaf_of[s] = static_cast<int>(nodes.size());
      nodes.push_back({freq[s], -1, -1});
      pq.push({freq[s], leaf_of[s]});
    }
    while (pq.size() > 1) {
      auto [wa, a] = pq.top();
      pq.pop();
      auto [wb, b] = pq.top();
      pq.pop();
      nodes.push_back({wa + wb, a, b});
      pq.push({wa + wb, static_cast<int>(nodes.size()) - 1});
    }
    std::vector<uint32_t> depth(nodes.size(), 0);
    for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
      if (nodes[i].left >= 0) {
        depth[nodes[i].left] = depth[i] + 1;
        depth[nodes[i].right] = depth[i] + 1;
      }
    }
    uint32_t longest = 0;
    for (size_t s = 0; s < n; ++s)
      if (leaf_of[s] >= 0) longest = std::max(longest, depth[leaf_of[s]]);
    if (longest <= limit) {
      for (size_t s = 0; s < n; ++s)
        if (leaf_of[s] >= 0) len[s] = static_cast<uint8_t>(depth[leaf_of[s]]);
      return len;
    }
    for (auto& f : freq)
      if (f != 0) f = f / 2 + 1;
  }
}

// Code value of each symbol. The format puts the longest codes at the
// numerically smallest values and orders codes of one length by symbol.
// So a symbol's code is the code space (in units of its own length) taken by
// every longer code plus the earlier symbols of its length: a Kraft sum.
inline std::vector<uint32_t> canonical_codes(const std::vector<uint8_t>& len) {
  uint32_t max_len = 0;
  for (uint8_t l : len) max_len = std::max<uint32_t>(max_len, l);
  std::vector<uint32_t> code(len.size(), 0);
  for (size_t s = 0; s < len.size(); ++s) {
    if (len[s] == 0) continue;
    uint64_t space = 0;  // in units of 2^-max_len
    for (size_t t = 0; t < len.size(); ++t) {
      if (len[t] > len[s] || (len[t] == len[s] && t < s)) space += uint64_t{1} << (max_len - len[t]);
    }
    const uint64_t unit = uint64_t{1} << (max_len - len[s]);
    if (space % unit != 0) throw std::logic_error("lengths do not form a canonical code");
    code[s] = static_cast<uint32_t>(space / unit);
  }
  return code;
}

// Run-length form: field width 3/4/5 bits by the longest allowed code.
inline void write_rle_table(BitWriter& bw, const std::vector<uint8_t>& len, uint32_t max_bits) {
  const int w = max_bits <= 7 ? 3 : max_bits <= 15 ? 4 : 5;
  const uint32_t max_run = (1u << w) - 1 + 3;
  size_t i = 0;
  while (i < len.size()) {
    size_t run = 1;
    while (i + run < len.size() && len[i + run] == len[i]) ++run;
    if (len[i] != 1 && run >= 3) {
      const uint32_t take = static_cast<uint32_t>(std::min<size_t>(run, max_run));
      bw.put(1, w);
      bw.put(len[i], w);
      bw.put(take - 3, w);
      i += take;
    } else if (len[i] == 1) {
      bw.put(1, w);
      bw.put(1, w);
      ++i;
    } else {
      bw.put(len[i], w);
      ++i;
    }
  }
}

// Packed form: lengths become tokens (k >= 1: length k - 1; 0: repeat the
// last length), the tokens get their own code of at most 6 bits, whose
// lengths are sent first in 3-bit fields.
inline void write_packed_table(BitWriter& bw, const std::vector<uint8_t>& len) {
  const uint32_t n = static_cast<uint32_t>(len.size());
  const int wide = static_cast<int>(std::bit_width(std::max(n, 10u) - 9));
  const uint32_t max_long = 9 + (1u << wide) - 1;
  struct Token {
    uint32_t symbol;
    uint32_t extra_bits_value;
    int extra_bits;  // 3, or 3 + wide
    uint32_t wide_value;
  };
  std::vector<Token> tokens;
  uint8_t last = 0;
  size_t i = 0;
  while (i < n) {
    size_t run = 0;
    while (i + run < n && len[i + run] == last) ++run;
    if (run >= 2) {
      const uint32_t take = static_cast<uint32_t>(std::min<size_t>(run, max_long));
      if (take >= 9)
        tokens.push_back({0, 7, 3, take - 9});
      else
        tokens.push_back({0, take - 2, 3, 0});
      i += take;
    } else {
      tokens.push_back({static_cast<uint32_t>(len[i]) + 1, 0, 0, 0});
      last = len[i];
      ++i;
    }
  }
  std::vector<uint64_t> freq(24, 0);
  for (const Token& t : tokens) ++freq.at(t.symbol);
  const std::vector<uint8_t> small = code_lengths(freq, 6);
  const std::vector<uint32_t> small_code = canonical_codes(small);

  bw.put(small[0], 3);
  uint32_t skip = 0;
  while (skip < 7 && 1 + skip < 24 && small[1 + skip] == 0) ++skip;
  bw.put(skip, 3);
  uint32_t last_used = 0;
  for (uint32_t k = 1; k < 24; ++k)
    if (small[k] != 0) last_used = k;
  uint32_t k = skip + 1;
  for (; k <= last_used; ++k) bw.put(small[k], 3);
  if (k < 24) bw.put(7, 3);

  for (const Token& t : tokens) {
    bw.put(small_code[t.symbol], small[t.symbol]);
    if (t.symbol == 0) {
      bw.put(t.extra_bits_value, 3);
      if (t.extra_bits_value == 7) bw.put(t.wide_value, wide);
    }
  }
}

inline void write_symbols(BitWriter& bw, const std::vector<uint8_t>& len, const std::vector<uint32_t>& code,
                          const std::vector<uint32_t>& symbols) {
  for (uint32_t s : symbols) {
    if (len.at(s) == 0) throw std::logic_error("symbol without a code");
    bw.put(code[s], len[s]);
  }
}

// A whole "huff" payload for `data`: packed table of 256 lengths (at most
// 16 bits), then one code per byte.
inline std::vector<uint8_t> encode_block(const std::vector<uint8_t>& data, uint32_t limit = 16) {
  std::vector<uint64_t> freq(256, 0);
  for (uint8_t b : data) ++freq[b];
  const std::vector<uint8_t> len = code_lengths(freq, limit);
  const std::vector<uint32_t> code = canonical_codes(len);
  BitWriter bw;
  write_packed_table(bw, len);
  std::vector<uint32_t> symbols(data.begin(), data.end());
  write_symbols(bw, len, code, symbols);
  return bw.bytes;
}

}  // namespace huffenc
