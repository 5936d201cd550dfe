// Huffman code construction for the encoder and the choice of block type
// (RFC 1951 sections 3.2.2 to 3.2.7).
#include <algorithm>
#include <cstring>

#include "deflate_encoder.h"

namespace flate::enc {

void kd_gen_lengths(const std::uint32_t* freq, unsigned n, unsigned limit, std::uint8_t* lengths) {
  constexpr unsigned kMaxSymbols = kNumLitLenSymbols;
  std::memset(lengths, 0, n);
  // Symbols with their frequency, ascending by frequency and by symbol
  // within one frequency (the keys are unique, so any sort gives this order;
  // frequencies stay far below 2^23).
  std::uint32_t key[kMaxSymbols];
  unsigned used = 0;
  for (unsigned s = 0; s < n; ++s) {
    if (freq[s] != 0) key[used++] = freq[s] << 9 | s;
  }
  if (used == 0) return;
  if (used == 1) {
    lengths[key[0] & 511] = 1;
    return;
  }
  std::sort(key, key + used);
  std::uint16_t sym[kMaxSymbols];
  for (unsigned i = 0; i < used; ++i) sym[i] = static_cast<std::uint16_t>(key[i] & 511);

  // Two queues: the sorted leaves and the internal nodes, which are created
  // in order of weight. Each step joins the two lightest fronts, taking the
  // leaf on a tie (this keeps the tree shallow).
  std::uint32_t node_weight[kMaxSymbols];
  std::uint16_t node_parent[kMaxSymbols];
  std::uint16_t leaf_parent[kMaxSymbols];
  unsigned leaf = 0, node = 0, made = 0;
  const auto take = [&](std::uint32_t& weight) -> std::uint16_t* {
    if (leaf < used && (node >= made || freq[sym[leaf]] <= node_weight[node])) {
      weight = freq[sym[leaf]];
      return &leaf_parent[leaf++];
    }
    weight = node_weight[node];
    return &node_parent[node++];
  };
  while (made < used - 1) {
    std::uint32_t wa = 0, wb = 0;
    std::uint16_t* a = take(wa);
    std::uint16_t* b = take(wb);
    *a = *b = static_cast<std::uint16_t>(made);
    node_weight[made++] = wa + wb;
  }
  // Depths from the root (the last node) down; children always come earlier.
  std::uint8_t depth[kMaxSymbols];
  depth[made - 1] = 0;
  for (unsigned j = made - 1; j-- > 0;) depth[j] = static_cast<std::uint8_t>(depth[node_parent[j]] + 1);
  unsigned longest = 0;
  std::uint8_t len[kMaxSymbols];  // by sorted index
  for (unsigned i = 0; i < used; ++i) {
    len[i] = static_cast<std::uint8_t>(depth[leaf_parent[i]] + 1);
    longest = std::max<unsigned>(longest, len[i]);
  }

  if (longest > limit) {
    // Cut to the limit, then restore the Kraft equality sum 2^-len = 1,
    // counted in units of 2^-limit.
    std::uint32_t kraft = 0;
    for (unsigned i = 0; i < used; ++i) {
      len[i] = static_cast<std::uint8_t>(std::min<unsigned>(len[i], limit));
      kraft += 1u << (limit - len[i]);
    }
    const std::uint32_t full = 1u << limit;
    const auto first_with = [&](unsigned l) {
      unsigned i = 0;
      while (len[i] != l) ++i;
      return i;
    };
    const auto count_with = [&](unsigned l) { return std::count(len, len + used, static_cast<std::uint8_t>(l)); };
    while (kraft > full) {
      // Lengthen one code of the longest length below the limit.
      unsigned l = limit - 1;
      while (count_with(l) == 0) --l;
      len[first_with(l)] = static_cast<std::uint8_t>(l + 1);
      kraft -= 1u << (limit - l - 1);
    }
    while (kraft < full) {
      // Shorten one code of the longest length in use.
      unsigned l = limit;
      while (count_with(l) == 0) --l;
      len[first_with(l)] = static_cast<std::uint8_t>(l - 1);
      kraft += 1u << (limit - l);
    }
  }
  for (unsigned i = 0; i < used; ++i) lengths[sym[i]] = len[i];
}

void kd_codes_from_lengths(const std::uint8_t* lengths, unsigned n, std::uint16_t* codes) {
  unsigned count[kMaxCodeLength + 1] = {};
  for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
  count[0] = 0;
  unsigned next[kMaxCodeLength + 2] = {};
  unsigned code = 0;
  for (unsigned l = 1; l <= kMaxCodeLength; ++l) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  for (unsigned s = 0; s < n; ++s) {
    const unsigned l = lengths[s];
    if (l == 0) {
      codes[s] = 0;
      continue;
    }
    unsigned c = next[l]++, r = 0;
    for (unsigned i = 0; i < l; ++i, c >>= 1) r = (r << 1) | (c & 1);
    codes[s] = static_cast<std::uint16_t>(r);
  }
}

namespace {

constexpr std::uint8_t kRepeatBits[3] = {2, 3, 7};  // symbols 16, 17, 18

struct FixedCodes {
  std::uint8_t litlen_len[kNumLitLenSymbols];
  std::uint16_t litlen_code[kNumLitLenSymbols];
  std::uint16_t dist_code[kNumValidDistSymbols];
};

const FixedCodes& fixed_codes() {
  static const FixedCodes f = [] {
    FixedCodes t{};
    for (unsigned s = 0; s < kNumLitLenSymbols; ++s) t.litlen_len[s] = static_cast<std::uint8_t>(fixed_litlen_length(s));
    kd_codes_from_lengths(t.litlen_len, kNumLitLenSymbols, t.litlen_code);
    std::uint8_t dist_len[kNumValidDistSymbols];
    std::fill(dist_len, dist_len + kNumValidDistSymbols, static_cast<std::uint8_t>(kFixedDistLength));
    kd_codes_from_lengths(dist_len, kNumValidDistSymbols, t.dist_code);
    return t;
  }();
  return f;
}

// RFC 1951 section 3.2.7: the literal/length and distance lengths as one
// sequence, runs of a non-zero length as the length then 16 (repeat 3..6),
// runs of zeros as 18 (11..138) and 17 (3..10).
void run_length_code(BlockCodes& c, std::uint32_t* freq) {
  std::uint8_t all[kMaxCodeLenSequence];
  const unsigned total = c.hlit + c.hdist;
  std::memcpy(all, c.litlen_len, c.hlit);
  std::memcpy(all + c.hlit, c.dist_len, c.hdist);
  unsigned n = 0;
  const auto put = [&](unsigned sym, unsigned extra) {
    c.sequence[n++] = static_cast<std::uint16_t>(sym | extra << 5);
    ++freq[sym];
  };
  for (unsigned i = 0; i < total;) {
    const std::uint8_t l = all[i];
    unsigned run = 1;
    while (i + run < total && all[i + run] == l) ++run;
    i += run;
    if (l == 0) {
      for (; run > 10; run -= std::min(run, 138u)) put(18, std::min(run, 138u) - 11);
      if (run > 2) {
        put(17, run - 3);
        run = 0;
      }
      for (; run > 0; --run) put(0, 0);
    } else {
      put(l, 0);
      --run;
      for (; run >= 3; run -= std::min(run, 6u)) put(16, std::min(run, 6u) - 3);
      for (; run > 0; --run) put(l, 0);
    }
  }
  c.sequence_length = n;
}

}  // namespace

namespace {

// Packed codes for emission: the code's bits with their count in the top byte.
constexpr std::uint32_t pack(std::uint32_t bits, unsigned count) { return bits | count << 24; }

void pack_codes(BlockCodes& c) {
  for (unsigned v = 0; v < 256; ++v) c.literal[v] = pack(c.litlen_code[v], c.litlen_len[v]);
  for (unsigned len = kMinMatch; len <= kMaxMatch; ++len) {
    const unsigned ls = kSymbols.length_symbol[len], sym = kFirstLengthSymbol + ls;
    c.length[len] = pack(c.litlen_code[sym] | (len - kLengthBase[ls]) << c.litlen_len[sym],
                         c.litlen_len[sym] + kLengthExtra[ls]);
  }
  for (unsigned ds = 0; ds < kNumValidDistSymbols; ++ds) c.distance[ds] = pack(c.dist_code[ds], c.dist_len[ds]);
}

}  // namespace

void plan_block(kdeflate& e) {
  Stream& s = e.s;
  BlockCodes& c = e.codes;
  const std::uint64_t bytes = s.pos - s.block_start;
  if (e.params.tokenizer == Tokenizer::kStored) {
    s.kind = BlockKind::kStored;
    return;
  }
  std::uint32_t* lf = s.litlen_freq;
  const std::uint32_t* df = s.dist_freq;
  lf[kEndOfBlock] = 1;

  kd_gen_lengths(lf, kNumLitLenCodes, kMaxCodeLength, c.litlen_len);
  kd_gen_lengths(df, kNumValidDistSymbols, kMaxCodeLength, c.dist_len);
  c.hlit = kNumLitLenCodes;
  while (c.hlit > kFirstLengthSymbol && c.litlen_len[c.hlit - 1] == 0) --c.hlit;
  c.hdist = kNumValidDistSymbols;
  while (c.hdist > 1 && c.dist_len[c.hdist - 1] == 0) --c.hdist;
  std::uint32_t cl_freq[kNumCodeLenSymbols] = {};
  run_length_code(c, cl_freq);
  kd_gen_lengths(cl_freq, kNumCodeLenSymbols, kMaxCodeLenCodeLength, c.codelen_len);
  c.hclen = kNumCodeLenSymbols;
  while (c.hclen > 4 && c.codelen_len[kCodeLenOrder[c.hclen - 1]] == 0) --c.hclen;

  // Sizes in bits of the three ways to send the block.
  std::uint64_t extra = 0, fixed = 0, dynamic = 0;
  for (unsigned k = 0; k < kNumLengthSymbols; ++k) extra += std::uint64_t{lf[kFirstLengthSymbol + k]} * kLengthExtra[k];
  for (unsigned k = 0; k < kNumValidDistSymbols; ++k) {
    extra += std::uint64_t{df[k]} * kDistExtra[k];
    fixed += std::uint64_t{df[k]} * kFixedDistLength;
    dynamic += std::uint64_t{df[k]} * c.dist_len[k];
  }
  for (unsigned k = 0; k < kNumLitLenCodes; ++k) {
    if (k != kEndOfBlock) fixed += std::uint64_t{lf[k]} * fixed_litlen_length(k);
    dynamic += std::uint64_t{lf[k]} * c.litlen_len[k];
  }
  fixed += extra + 3 + fixed_litlen_length(kEndOfBlock);
  dynamic += extra + 3 + 14 + 3 * c.hclen;
  for (unsigned k = 0; k < kNumCodeLenSymbols; ++k) {
    dynamic += std::uint64_t{cl_freq[k]} * (c.codelen_len[k] + (k >= 16 ? kRepeatBits[k - 16] : 0));
  }
  const std::uint64_t stored = 8 * bytes + 43;

  if (bytes <= kMaxStoredLength && stored <= std::min(fixed, dynamic)) {
    s.kind = BlockKind::kStored;
  } else if (fixed < dynamic) {
    s.kind = BlockKind::kFixed;
    const FixedCodes& f = fixed_codes();
    std::memcpy(c.litlen_len, f.litlen_len, sizeof c.litlen_len);
    std::memcpy(c.litlen_code, f.litlen_code, sizeof c.litlen_code);
    std::fill(c.dist_len, c.dist_len + kNumValidDistSymbols, static_cast<std::uint8_t>(kFixedDistLength));
    std::memcpy(c.dist_code, f.dist_code, sizeof c.dist_code);
  } else {
    s.kind = BlockKind::kDynamic;
    kd_codes_from_lengths(c.litlen_len, kNumLitLenCodes, c.litlen_code);
    kd_codes_from_lengths(c.dist_len, kNumValidDistSymbols, c.dist_code);
    kd_codes_from_lengths(c.codelen_len, kNumCodeLenSymbols, c.codelen_code);
  }
  if (s.kind != BlockKind::kStored) pack_codes(c);
}

}  // namespace flate::enc
