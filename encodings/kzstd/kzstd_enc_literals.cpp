// The literals section of a compressed block (RFC 8878 sections 3.1.1.3.1
// and 4.2): a length-limited Huffman code, its tree description (4-bit
// weights or FSE-compressed weights) and one or four streams, or the
// literals stored as they are when coding does not pay.
#include <bit>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "kzstd_enc.h"

namespace {

constexpr uint32_t max_code_len = 11;
constexpr uint32_t max_direct_weights = 128;  // 4-bit weights: header byte 128 + 127 at most

// The present symbols by ascending count, ascending symbol among equal
// counts (the order a stable sort by count gives); returns how many. A
// least-significant-digit radix sort, 8 bits of the count per pass, is
// stable, so symbols taken in ascending order stay ascending within a count;
// counts are below 2^24 (a block holds at most 2^17 literals).
uint32_t sort_by_count(const uint32_t* counts, uint8_t* sorted) {
  uint8_t a[256], b[256];
  uint32_t n = 0, all = 0;
  for (uint32_t sym = 0; sym < 256; ++sym) {
    if (counts[sym] == 0) continue;
    a[n++] = static_cast<uint8_t>(sym);
    all |= counts[sym];
  }
  uint8_t* from = a;
  uint8_t* to = b;
  for (uint32_t shift = 0; shift < 24 && (all >> shift) != 0; shift += 8) {
    uint32_t start[257] = {};
    for (uint32_t i = 0; i < n; ++i) ++start[((counts[from[i]] >> shift) & 255) + 1];
    for (uint32_t d = 1; d <= 256; ++d) start[d] += start[d - 1];
    for (uint32_t i = 0; i < n; ++i) to[start[(counts[from[i]] >> shift) & 255]++] = from[i];
    std::swap(from, to);
  }
  std::memcpy(sorted, from, n);
  return n;
}

// Code lengths of a Huffman tree over the present symbols of `counts`;
// returns the longest. Leaves are taken before internal nodes of equal
// count, which keeps the tree shallow.
uint32_t huffman_lengths(kzstd_enc_scratch* s, const uint32_t* counts) {
  const uint32_t n = sort_by_count(counts, s->sorted);
  uint32_t* node = s->node_count;
  uint16_t* parent = s->parent;
  for (uint32_t i = 0; i < n; ++i) node[i] = counts[s->sorted[i]];
  // Two queues: the sorted leaves, and the internal nodes, which are made in
  // ascending order of count.
  uint32_t leaf = 0, inner = n, made = n;
  auto take = [&]() -> uint32_t {
    if (leaf < n && (inner >= made || node[leaf] <= node[inner])) return leaf++;
    return inner++;
  };
  for (uint32_t k = 0; k + 1 < n; ++k) {
    const uint32_t a = take();
    const uint32_t b = take();
    node[made] = node[a] + node[b];
    parent[a] = parent[b] = static_cast<uint16_t>(made);
    ++made;
  }
  // Depths from the root down; every parent has a higher index than its children.
  uint32_t* depth = node;  // counts are no longer needed
  depth[made - 1] = 0;
  uint32_t longest = 0;
  for (uint32_t i = made - 1; i-- > 0;) {
    depth[i] = depth[parent[i]] + 1;
    if (i < n) {
      s->code_len[s->sorted[i]] = static_cast<uint8_t>(depth[i]);
      if (depth[i] > longest) longest = depth[i];
    }
  }
  return longest;
}

// Canonical codes in the order the decoder fills its table: longest codes
// first, symbols ascending within a length. Also sets the weights.
void canonical_codes(kzstd_enc_scratch* s, uint32_t longest, uint32_t max_symbol) {
  uint32_t per_len[max_code_len + 2] = {};
  for (uint32_t sym = 0; sym <= max_symbol; ++sym) ++per_len[s->code_len[sym]];
  // First table position of each length, longest first.
  uint32_t start[max_code_len + 2] = {};
  uint32_t running = 0;
  for (uint32_t len = longest; len >= 1; --len) {
    start[len] = running;
    running += per_len[len] << (longest - len);
  }
  for (uint32_t sym = 0; sym <= max_symbol; ++sym) {
    const uint32_t len = s->code_len[sym];
    if (len == 0) {
      s->weight[sym] = 0;
      continue;
    }
    s->code[sym] = static_cast<uint16_t>(start[len] >> (longest - len));
    start[len] += 1u << (longest - len);
    s->weight[sym] = static_cast<uint8_t>(longest - len + 1);
  }
}

// The tree description as 4-bit weights; returns its size.
uint64_t direct_description(const kzstd_enc_scratch* s, uint32_t described, uint8_t* out) {
  out[0] = static_cast<uint8_t>(described + 127);
  for (uint32_t i = 0; i < described; i += 2) {
    const uint32_t low = i + 1 < described ? s->weight[i + 1] : 0;
    out[1 + i / 2] = static_cast<uint8_t>(s->weight[i] << 4 | low);
  }
  return 1 + (described + 1) / 2;
}

// The tree description with FSE-compressed weights, or 0 when that form
// cannot be made or reaches 128 bytes.
uint64_t fse_description(kzstd_enc_scratch* s, uint32_t described, uint8_t* out) {
  uint32_t hist[12] = {};
  uint32_t top = 0;
  for (uint32_t i = 0; i < described; ++i) {
    ++hist[s->weight[i]];
    if (s->weight[i] > top) top = s->weight[i];
  }
  const uint32_t log = described < 33 ? 5 : 6;
  int16_t norm[12];
  if (!kzstd_fse_normalize(hist, top + 1, described, log, norm)) return 0;
  kzstd_fse_ctable* ct = &s->tables[3];
  if (kzstd_fse_build_ct(ct, norm, top + 1, log) != 0) return 0;
  constexpr uint64_t limit = 127;  // header plus stream, held in the first byte
  const uint64_t header = kzstd_fse_write_counts(out + 1, limit, norm, top + 1, log);
  if (header == 0) return 0;
  // Two states alternate, the decoder's first state decoding the even
  // weights. Encoding runs backwards so that weight 0 ends in the state
  // flushed last, which the decoder reads first.
  kzstd_wbits w;
  kzstd_wbits_init(w, out + 1 + header, limit - header);
  kzstd_fse_cstate even, odd;
  uint32_t i = described;
  if (described & 1) {
    kzstd_fse_init_state(even, ct, s->weight[--i]);
    kzstd_fse_init_state(odd, ct, s->weight[--i]);
    kzstd_fse_encode(w, even, s->weight[--i]);
  } else {
    kzstd_fse_init_state(odd, ct, s->weight[--i]);
    kzstd_fse_init_state(even, ct, s->weight[--i]);
  }
  while (i > 0) {
    kzstd_fse_encode(w, odd, s->weight[--i]);
    kzstd_fse_encode(w, even, s->weight[--i]);
  }
  kzstd_fse_flush(w, odd);
  kzstd_fse_flush(w, even);
  const uint64_t stream = kzstd_wbits_close(w);
  if (stream == 0) return 0;
  out[0] = static_cast<uint8_t>(header + stream);
  return 1 + header + stream;
}

// Reads a written description back with the decoder and checks that it
// gives exactly this code: the reader must accept it, consume all of it and
// build the same table.
bool description_decodes(kzstd_enc_scratch* s, const uint8_t* desc, uint64_t size, uint32_t longest,
                         uint32_t max_symbol) {
  if (s->check == nullptr) s->check.reset(static_cast<kzstd_workspace*>(std::malloc(sizeof(kzstd_workspace))));
  kzstd_workspace* ws = s->check.get();
  if (ws == nullptr) return false;  // unchecked: the direct form serves
  uint64_t consumed = 0;
  const int rc = kzstd_bmi2_active() ? kzstd_huf_read_bmi2(ws, desc, size, &consumed)
                                     : kzstd_huf_read_sse(ws, desc, size, &consumed);
  if (rc != 0 || consumed != size || ws->huf.max_bits != longest) return false;
  for (uint32_t sym = 0; sym <= max_symbol; ++sym) {
    const uint32_t len = s->code_len[sym];
    if (len == 0) continue;
    // The decoder's table is indexed by 11 bits whatever the longest code.
    const uint32_t span = 1u << (kzstd_huf_index_bits - len);
    const uint16_t want = static_cast<uint16_t>(sym << 8 | len);
    const uint16_t* e = ws->huf.entries + (uint32_t{s->code[sym]} << (kzstd_huf_index_bits - len));
    for (uint32_t k = 0; k < span; ++k)
      if (e[k] != want) return false;
  }
  return true;
}

// Huffman-coded literals; returns the section size, or 0 when they are
// better stored raw or do not fit.
uint64_t huffman_literals(kzstd_enc_scratch* s, const uint8_t* lits, uint32_t m, uint8_t* dst, uint64_t room) {
  uint32_t* counts = s->literal_counts;
  uint32_t max_symbol = 0;
  uint32_t distinct = 0;
  for (uint32_t sym = 0; sym < 256; ++sym) {
    if (counts[sym] == 0) continue;
    max_symbol = sym;
    ++distinct;
  }
  if (distinct < 2) return 0;
  std::memset(s->code_len, 0, sizeof s->code_len);
  uint32_t limited[256];
  const uint32_t* use = counts;
  uint32_t longest = huffman_lengths(s, use);
  while (longest > max_code_len) {
    // Flatten the distribution until the tree is shallow enough.
    for (uint32_t sym = 0; sym < 256; ++sym) limited[sym] = use[sym] ? (use[sym] / 2) | 1 : 0;
    use = limited;
    longest = huffman_lengths(s, use);
  }
  uint64_t bits = 0;
  for (uint32_t sym = 0; sym <= max_symbol; ++sym) bits += uint64_t{counts[sym]} * s->code_len[sym];
  if (bits / 8 + 40 >= m) return 0;
  canonical_codes(s, longest, max_symbol);

  // Tree description: every weight but the last symbol's, which the decoder infers.
  const uint32_t described = max_symbol;
  uint8_t direct[1 + max_direct_weights / 2];
  uint8_t fse[128];
  const uint8_t* desc = nullptr;
  uint64_t desc_size = 0;
  const uint64_t direct_size = described <= max_direct_weights ? direct_description(s, described, direct) : 0;
  if (described > 1) {
    const uint64_t n = fse_description(s, described, fse);
    if (n != 0 && (direct_size == 0 || n <= direct_size) && description_decodes(s, fse, n, longest, max_symbol)) {
      desc = fse;
      desc_size = n;
    }
  }
  if (desc == nullptr) {
    if (direct_size == 0) return 0;
    desc = direct;
    desc_size = direct_size;
  }

  const uint32_t header = m <= 1023 ? 3 : m <= 16383 ? 4 : 5;
  if (room < header + desc_size) return 0;
  // Nothing longer than the literals themselves is of use.
  const uint64_t limit = room < m ? room : m;
  if (limit <= header + desc_size) return 0;
  std::memcpy(dst + header, desc, desc_size);
  uint8_t* body = dst + header + desc_size;
  uint64_t body_room = limit - header - desc_size;
  uint64_t compressed = 0;  // description, jump table and streams
  if (m < 1024) {
    const uint64_t n = kzstd_huf_write_stream(body, body_room, lits, m, s->code, s->code_len);
    if (n == 0 || n + desc_size > 1023) return 0;
    compressed = desc_size + n;
    if (header + compressed >= m) return 0;
    kzstd_put_le(dst, 2 | uint64_t{m} << 4 | compressed << 14, 3);
    return header + compressed;
  }
  if (body_room < 6) return 0;
  const uint32_t part = (m + 3) / 4;
  uint64_t at = 6;
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t from = k * part;
    const uint32_t to = k == 3 ? m : from + part;
    const uint64_t n = kzstd_huf_write_stream(body + at, body_room - at, lits + from, to - from, s->code, s->code_len);
    if (n == 0) return 0;
    if (k < 3) {
      if (n > 65535) return 0;
      kzstd_put_le(body + 2 * k, n, 2);
    }
    at += n;
  }
  compressed = desc_size + at;
  if (header + compressed >= m) return 0;
  if (header == 4) {
    kzstd_put_le(dst, 2 | 2 << 2 | uint64_t{m} << 4 | compressed << 18, 4);
  } else {
    if (compressed >= (1u << 18)) return 0;
    kzstd_put_le(dst, 2 | 3 << 2 | uint64_t{m} << 4 | compressed << 22, 5);
  }
  return header + compressed;
}

}  // namespace

uint64_t kzstd_huf_write_stream(uint8_t* dst, uint64_t room, const uint8_t* literals, uint64_t count,
                                const uint16_t* codes, const uint8_t* lengths) {
  kzstd_fbits w;
  kzstd_fbits_init(w, dst, room);
  // Last literal first: the decoder reads the stream from its end. Codes
  // have at most 11 bits, so four fit between flushes.
  uint64_t i = count;
  for (; i >= 4; i -= 4) {
    kzstd_fbits_put(w, codes[literals[i - 1]], lengths[literals[i - 1]]);
    kzstd_fbits_put(w, codes[literals[i - 2]], lengths[literals[i - 2]]);
    kzstd_fbits_put(w, codes[literals[i - 3]], lengths[literals[i - 3]]);
    kzstd_fbits_put(w, codes[literals[i - 4]], lengths[literals[i - 4]]);
    kzstd_fbits_flush(w);
  }
  for (; i > 0; --i) kzstd_fbits_put(w, codes[literals[i - 1]], lengths[literals[i - 1]]);
  return kzstd_fbits_close(w, dst);
}

uint64_t kzstd_enc_literals(kzstd_enc_scratch* s, const uint8_t* literals, uint32_t count, uint8_t* dst,
                            uint64_t room) {
  if (count >= 8) {
    // Four partial histograms: runs of one byte value would otherwise make
    // every increment wait for the one before.
    uint32_t part[4][256] = {};
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4) {
      ++part[0][literals[i]];
      ++part[1][literals[i + 1]];
      ++part[2][literals[i + 2]];
      ++part[3][literals[i + 3]];
    }
    for (; i < count; ++i) ++part[0][literals[i]];
    for (uint32_t sym = 0; sym < 256; ++sym)
      s->literal_counts[sym] = part[0][sym] + part[1][sym] + part[2][sym] + part[3][sym];
    const uint64_t n = huffman_literals(s, literals, count, dst, room);
    if (n != 0) return n;
  }
  // Stored as they are, behind the smallest header that holds the count.
  const uint32_t header = count <= 31 ? 1 : count <= 4095 ? 2 : 3;
  if (room < header + uint64_t{count}) return 0;
  if (header == 1) {
    dst[0] = static_cast<uint8_t>(count << 3);
  } else if (header == 2) {
    kzstd_put_le(dst, uint64_t{count} << 4 | 1 << 2, 2);
  } else {
    kzstd_put_le(dst, uint64_t{count} << 4 | 3 << 2, 3);
  }
  if (count) std::memcpy(dst + header, literals, count);
  return header + count;
}
