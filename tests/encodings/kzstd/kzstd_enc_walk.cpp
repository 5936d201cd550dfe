/*
 * Reads a frame in one pass, with walk_frame stepping from block header to block header and
 * handing each compressed block's sequences section to walk_sequences. One decoder workspace
 * serves the whole frame, so literals state set up by one block is there for the next. Sequences
 * come out with raw offset values; resolve_distances turns these into distances afterwards and
 * needs the blocks in frame order.
 */
#include "kzstd_enc_walk.h"


#include "kzstd_bits.h"
#include "kzstd_internal.h"
#include "kzstd_tables.h"
#include "kzstd_test_util.h"

namespace kzstd_test {

// The section is read forwards through the count, the mode byte and three table descriptions; what
// remains is the bitstream. A false return can leave seqs partly or fully filled.
bool walk_sequences(const std::uint8_t* s, std::size_t size, unsigned& modes, std::vector<WalkedSeq>& seqs) {
  kzstd_fse_entry storage[3][512];
  seqs.clear();
  modes = 0;
  if (size == 0) return false;
  std::size_t at = 0;
  std::uint32_t n = s[at++];
  if (n >= 128) {
    if (n == 255 || at >= size) return false;  // the encoder never writes the 3-byte form
    // Bytes 0x81 0x02 give (1 << 8) + 2 = 258 sequences.
    n = ((n - 128) << 8) + s[at++];
  }
  // With no sequences there is no mode byte either, so modes stays 0.
  if (n == 0) return true;
  if (at >= size) return false;
  modes = s[at++];
  struct Code {
    unsigned mode, default_log, max_symbol, max_log;
    kzstd_fse_entry* storage;
    const kzstd_fse_entry* predefined;
    kzstd_fse_table table;
  } codes[3] = {{modes >> 6 & 3, 6, 35, 9, storage[0], kzstd_ll_predef.data(), {}},
                {modes >> 4 & 3, 5, 31, 8, storage[1], kzstd_of_predef.data(), {}},
                {modes >> 2 & 3, 6, 52, 9, storage[2], kzstd_ml_predef.data(), {}}};
  // The descriptions lie back to back in this order, so each table's used count locates the next
  // one.
  for (Code& c : codes) {
    std::uint64_t used = 0;
    if (kzstd_seq_table(&c.table, c.storage, c.mode, c.default_log, c.max_symbol, c.max_log, s + at, size - at,
                        &used, 0, c.predefined) != 0)
      return false;
    at += used;
  }
  kzstd_rbits r;
  if (kzstd_rbits_init(r, s + at, size - at) != 0) return false;
  const kzstd_fse_table &ll = codes[0].table, &of = codes[1].table, &ml = codes[2].table;
  std::uint32_t lls = static_cast<std::uint32_t>(kzstd_read_checked(r, ll.log));
  std::uint32_t ofs = static_cast<std::uint32_t>(kzstd_read_checked(r, of.log));
  std::uint32_t mls = static_cast<std::uint32_t>(kzstd_read_checked(r, ml.log));
  for (std::uint32_t i = 0; i < n; ++i) {
    const kzstd_fse_entry &le = ll.entries[lls], &oe = of.entries[ofs], &me = ml.entries[mls];
    WalkedSeq q;
    // The offset symbol is also its count of extra bits: symbol 5 with extra bits 11 gives 32 + 11
    // = 43, a distance of 40.
    q.offset_value = (1u << oe.symbol) + static_cast<std::uint32_t>(kzstd_read_checked(r, oe.symbol));
    q.match_len = kzstd_ml_base[me.symbol] + static_cast<std::uint32_t>(kzstd_read_checked(r, kzstd_ml_bits[me.symbol]));
    q.lit_len = kzstd_ll_base[le.symbol] + static_cast<std::uint32_t>(kzstd_read_checked(r, kzstd_ll_bits[le.symbol]));
    seqs.push_back(q);
    // States advance in a different order from their first reading, with the offset last. The
    // final sequence has no update bits, and reading some would break the end check.
    if (i + 1 < n) {
      lls = le.baseline + static_cast<std::uint32_t>(kzstd_read_checked(r, le.bits));
      mls = me.baseline + static_cast<std::uint32_t>(kzstd_read_checked(r, me.bits));
      ofs = oe.baseline + static_cast<std::uint32_t>(kzstd_read_checked(r, oe.bits));
    }
  }
  // An encoder's stream is consumed exactly.
  return kzstd_rbits_finished(r);
}

bool walk_frame(const testsupport::Bytes& f, std::vector<WalkedBlock>& blocks, std::string& error) {
  blocks.clear();
  kzstd_frame_header h;
  if (kzstd_read_frame_header(f.data(), f.size(), &h) != 0) {
    error = "frame header does not parse";
    return false;
  }
  Workspace ws;
  ws->huf_valid = 0;
  std::size_t pos = h.header_size;
  for (;;) {
    if (pos + 3 > f.size()) {
      error = "block header past the end";
      return false;
    }
    // Bytes 43 06 00 read as 0x643: last block, type 1, size 200.
    const std::uint32_t bh = kzstd_rd24le(f.data() + pos);
    pos += 3;
    WalkedBlock b;
    b.last = bh & 1;
    b.type = bh >> 1 & 3;
    b.size = bh >> 3;
    // For an RLE block the size is the run length, while a single byte is stored.
    const std::size_t stored = b.type == 1 ? 1 : b.size;
    if (b.type == 3 || pos + stored > f.size()) {
      error = "bad block at " + std::to_string(pos - 3);
      return false;
    }
    b.content = b.type == 2 ? 0 : b.size;
    if (b.type == 2) {
      const std::uint8_t* block = f.data() + pos;
      const std::uint8_t *lits = nullptr;
      std::uint64_t count = 0, cap = 0, section = 0;
      if (kzstd_decode_literals(ws.get(), block, b.size, &lits, &count, &cap, &section) != 0) {
        error = "literals section does not decode at " + std::to_string(pos);
        return false;
      }
      b.literals_type = block[0] & 3;
      b.literals_format = block[0] >> 2 & 3;
      b.literal_count = static_cast<std::uint32_t>(count);
      if (!walk_sequences(block + section, b.size - section, b.modes, b.seqs)) {
        error = "sequences section does not decode at " + std::to_string(pos);
        return false;
      }
      // Literals after the last sequence count too, so the literal total is used rather than the
      // sum of lit_len.
      b.content = b.literal_count;
      for (const WalkedSeq& q : b.seqs) b.content += q.match_len;
    }
    pos += stored;
    blocks.push_back(b);
    if (b.last) break;
  }
  // A content checksum would also be rejected here, as it follows the last block.
  if (pos != f.size()) {
    error = "bytes after the last block";
    return false;
  }
  return true;
}

// Blocks without sequences still get an empty vector, keeping indices aligned with blocks.
std::vector<std::vector<std::uint32_t>> resolve_distances(const std::vector<WalkedBlock>& blocks) {
  std::uint32_t rep[3] = {1, 4, 8};
  std::vector<std::vector<std::uint32_t>> out;
  for (const WalkedBlock& b : blocks) {
    out.emplace_back();
    for (const WalkedSeq& q : b.seqs) {
      std::uint32_t d = 0;
      if (q.offset_value > 3) {
        d = q.offset_value - 3;
      } else {
        // With history 10, 20, 30 and no literals, value 3 gives k = 3 and distance 9.
        const std::uint32_t k = q.offset_value - (q.lit_len == 0 ? 0 : 1);  // 0..3 with 3 = rep[0] - 1
        d = k == 3 ? rep[0] - 1 : rep[k];
        if (k == 0) {
          out.back().push_back(d);
          continue;
        }
        // Only the first two entries swap: 10, 20, 30 becomes 20, 10, 30.
        if (k == 1) {
          rep[1] = rep[0];
          rep[0] = d;
          out.back().push_back(d);
          continue;
        }
      }
      rep[2] = rep[1];
      rep[1] = rep[0];
      rep[0] = d;
      out.back().push_back(d);
    }
  }
  return out;
}

}  // namespace kzstd_test
