// Writing CHD Huffman codes: bit writer, code lengths, canonical codes, the
// two code-length table forms and whole "huff" payloads. Everything lives on
// the stack or in the caller's spans; nothing is allocated.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>

#include "encoding_huffman.h"

namespace {

// Huffman code lengths of `count` leaves with weights `weight` (sorted
// ascending), by the two-queue method: merged nodes are made in increasing
// weight order, so the smaller of the two queue heads is always the next
// lightest. parent[] links every node (leaves 0..count-1, merged nodes after)
// to the node it was merged into; depths follow from the root down.
void huffman_depths(const std::uint64_t* weight, std::uint32_t count, std::uint8_t* depth) {
  std::array<std::uint64_t, 2 * KHUFF_MAX_CODES> node_weight{};
  std::array<std::uint32_t, 2 * KHUFF_MAX_CODES> parent{};
  std::uint32_t leaf = 0, merged = count, made = count;
  auto take = [&]() {
    if (leaf < count && (merged == made || weight[leaf] <= node_weight[merged])) {
      node_weight[leaf] = weight[leaf];
      return leaf++;
    }
    return merged++;
  };
  while (made < 2 * count - 1) {
    const std::uint32_t a = take(), b = take();
    node_weight[made] = node_weight[a] + node_weight[b];
    parent[a] = parent[b] = made;
    ++made;
  }
  std::array<std::uint8_t, 2 * KHUFF_MAX_CODES> d{};
  for (std::uint32_t n = made - 1; n-- > 0;) d[n] = static_cast<std::uint8_t>(std::min(d[parent[n]] + 1, 255));
  std::copy_n(d.begin(), count, depth);
}

}  // namespace

extern "C" {

void khuff_bitw_init(khuff_bitw* w, std::uint8_t* data, std::uint64_t capacity) {
  if (!w) return;
  w->data = data;
  w->capacity = data ? capacity : 0;
  w->bits = 0;
  w->overflow = 0;
}

void khuff_bitw_put(khuff_bitw* w, std::uint32_t value, std::int32_t n) {
  if (!w || n <= 0) return;
  // A byte's worth at a time: the bits that still fit in the current byte.
  for (int left = std::min(n, 32); left > 0;) {
    const std::uint64_t byte = w->bits >> 3;
    const int used = static_cast<int>(w->bits & 7), take = std::min(8 - used, left);
    const std::uint32_t chunk = (value >> (left - take)) & ((1u << take) - 1);
    if (byte >= w->capacity) {
      w->overflow = 1;
    } else {
      if (used == 0) w->data[byte] = 0;
      w->data[byte] = static_cast<std::uint8_t>(w->data[byte] | chunk << (8 - used - take));
    }
    w->bits += static_cast<std::uint64_t>(take);
    left -= take;
  }
}

std::uint64_t khuff_bitw_bytes(const khuff_bitw* w) { return w ? (w->bits + 7) / 8 : 0; }

// Lengths longer than the limit are avoided by flattening the counts (halving
// them, keeping every used symbol at least 1) and building again: a code stays
// complete, which the decoder's table build relies on.
std::int32_t khuff_lengths_from_counts(const std::uint64_t* counts, std::uint32_t num_codes, std::uint32_t max_bits,
                                      std::uint8_t* lengths) {
  if (!counts || !lengths || num_codes == 0 || num_codes > KHUFF_MAX_CODES || max_bits == 0 ||
      max_bits > KHUFF_MAX_BITS)
    return -2;
  std::array<std::uint16_t, KHUFF_MAX_CODES> order{};
  std::array<std::uint64_t, KHUFF_MAX_CODES> weight{};
  std::uint32_t used = 0;
  for (std::uint32_t s = 0; s < num_codes; ++s) {
    lengths[s] = 0;
    if (counts[s]) order[used++] = static_cast<std::uint16_t>(s);
  }
  if (used == 0) return 0;
  if (used == 1) {
    lengths[order[0]] = 1;
    return 0;
  }
  // Symbols with 2^max_bits or more leaves cannot all fit; never the case
  // for the shapes CHD uses (at most 2048 symbols, and 256 with 8 bits).
  if (max_bits < 12 && used > (1u << max_bits)) return -2;
  std::uint32_t shift = 0;
  std::array<std::uint8_t, KHUFF_MAX_CODES> depth{};
  for (;;) {
    auto flat = [&](std::uint16_t s) { return (counts[s] >> shift) | 1; };
    std::stable_sort(order.begin(), order.begin() + used,
                     [&](std::uint16_t a, std::uint16_t b) { return flat(a) < flat(b); });
    for (std::uint32_t i = 0; i < used; ++i) weight[i] = flat(order[i]);
    huffman_depths(weight.data(), used, depth.data());
    if (*std::max_element(depth.begin(), depth.begin() + used) <= max_bits) break;
    ++shift;
  }
  for (std::uint32_t i = 0; i < used; ++i) lengths[order[i]] = depth[i];
  return 0;
}

void khuff_codes_from_lengths(const std::uint8_t* lengths, std::uint32_t num_codes, std::uint32_t* codes) {
  if (!lengths || !codes) return;
  std::array<std::uint32_t, 33> count{}, next{};
  for (std::uint32_t s = 0; s < num_codes; ++s) ++count[std::min<std::uint32_t>(lengths[s], 32)];
  std::uint32_t start = 0;
  for (std::uint32_t l = 32; l >= 1; --l) {
    next[l] = start;
    start = (start + count[l]) >> 1;
  }
  for (std::uint32_t s = 0; s < num_codes; ++s) codes[s] = lengths[s] ? next[lengths[s]]++ : 0;
}

// Items: a length other than 1 as one field; 1 as the fields 1, 1; a run of
// 3 or more equal lengths (other than 1) as 1, length, run - 3.
void khuff_write_tree_rle(khuff_bitw* w, const std::uint8_t* lengths, std::uint32_t num_codes, std::uint32_t max_bits) {
  if (!w || !lengths) return;
  const int width = max_bits <= 7 ? 3 : max_bits <= 15 ? 4 : 5;
  const std::uint32_t longest = (1u << width) - 1 + 3;
  for (std::uint32_t s = 0; s < num_codes;) {
    const std::uint8_t l = lengths[s];
    std::uint32_t run = 1;
    while (s + run < num_codes && run < longest && lengths[s + run] == l) ++run;
    if (l != 1 && run >= 3) {
      khuff_bitw_put(w, 1, width);
      khuff_bitw_put(w, l, width);
      khuff_bitw_put(w, run - 3, width);
      s += run;
      continue;
    }
    if (l == 1) khuff_bitw_put(w, 1, width);
    khuff_bitw_put(w, l, width);
    ++s;
  }
}

// Tokens: k >= 1 is the length k - 1 (which becomes the last length); k = 0
// repeats the last length, 2 to 8 times in 3 bits (value - 2), or 9 and more
// as the 3-bit value 7 and a count - 9 of W bits. The 24 token kinds get a
// code of at most 6 bits, whose lengths lead in 3-bit fields.
std::int32_t khuff_write_tree_packed(khuff_bitw* w, const std::uint8_t* lengths, std::uint32_t num_codes) {
  if (!w || !lengths || num_codes == 0 || num_codes > KHUFF_MAX_CODES) return -2;
  const int wide = static_cast<int>(std::bit_width(std::max(num_codes, 10u) - 9));
  const std::uint32_t longest = 9 + (1u << wide) - 1;
  struct Token {
    std::uint8_t kind;
    std::uint16_t run;
  };
  std::array<Token, KHUFF_MAX_CODES> tokens{};
  std::uint32_t token_count = 0;
  std::array<std::uint64_t, 24> freq{};
  std::uint8_t last = 0;
  for (std::uint32_t s = 0; s < num_codes;) {
    if (lengths[s] > 22) return -2;
    std::uint32_t run = 0;
    while (s + run < num_codes && run < longest && lengths[s + run] == last) ++run;
    if (run >= 2) {
      tokens[token_count++] = {0, static_cast<std::uint16_t>(run)};
      s += run;
    } else {
      last = lengths[s++];
      tokens[token_count++] = {static_cast<std::uint8_t>(last + 1), 0};
    }
    ++freq[tokens[token_count - 1].kind];
  }
  std::array<std::uint8_t, 24> small{};
  std::array<std::uint32_t, 24> code{};
  khuff_lengths_from_counts(freq.data(), 24, 6, small.data());
  khuff_codes_from_lengths(small.data(), 24, code.data());

  khuff_bitw_put(w, small[0], 3);
  std::uint32_t skip = 0;
  while (skip < 7 && small[1 + skip] == 0) ++skip;
  khuff_bitw_put(w, skip, 3);
  std::uint32_t end = 24;
  while (end > 1 + skip && small[end - 1] == 0) --end;
  for (std::uint32_t k = 1 + skip; k < end; ++k) khuff_bitw_put(w, small[k], 3);
  if (end < 24) khuff_bitw_put(w, 7, 3);

  for (std::uint32_t t = 0; t < token_count; ++t) {
    const Token& tk = tokens[t];
    khuff_bitw_put(w, code[tk.kind], small[tk.kind]);
    if (tk.kind != 0) continue;
    if (tk.run >= 9) {
      khuff_bitw_put(w, 7, 3);
      khuff_bitw_put(w, tk.run - 9u, wide);
    } else {
      khuff_bitw_put(w, tk.run - 2u, 3);
    }
  }
  return 0;
}

std::int32_t khuff_encode_block(const std::uint8_t* src, std::uint64_t src_len, std::uint8_t* dst,
                                std::uint64_t dst_capacity, std::uint64_t* written) {
  if ((!src && src_len) || !dst) return -2;
  std::array<std::uint64_t, 256> counts{};
  for (std::uint64_t i = 0; i < src_len; ++i) ++counts[src[i]];
  std::array<std::uint8_t, 256> lengths{};
  std::array<std::uint32_t, 256> codes{};
  khuff_lengths_from_counts(counts.data(), 256, 16, lengths.data());
  khuff_codes_from_lengths(lengths.data(), 256, codes.data());
  khuff_bitw w;
  khuff_bitw_init(&w, dst, dst_capacity);
  khuff_write_tree_packed(&w, lengths.data(), 256);
  // The payload's size is known before coding: give up early when it cannot fit.
  std::uint64_t bits = w.bits;
  for (unsigned s = 0; s < 256; ++s) bits += counts[s] * lengths[s];
  if ((bits + 7) / 8 > dst_capacity) return -1;
  for (std::uint64_t i = 0; i < src_len; ++i) khuff_bitw_put(&w, codes[src[i]], lengths[src[i]]);
  if (w.overflow) return -1;
  if (written) *written = khuff_bitw_bytes(&w);
  return 0;
}

}  // extern "C"
