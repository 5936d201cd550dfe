// Literals section of a compressed block (RFC 8878 section 3.1.1.3.1): raw
// literals are used in place, RLE and Huffman-coded ones are regenerated into
// the workspace's literal buffer, which has slack behind them for wide copies.
#include <cstring>

#include "kzstd_bits.h"
#include "kzstd_internal.h"

namespace {

// Splits the section's first byte into a type (low two bits) and a size format (next two), reads
// the sizes that format calls for, and leaves the literals either in the block or in ws->literals.
// A compressed section first builds the table in ws->huf; a treeless one decodes with the table an
// earlier section left there, so a frame's sections must run in order on one workspace. The checks
// here return -1 when the block is too short and -2 when a value is refused.
enum : uint32_t { raw = 0, rle = 1, compressed = 2, treeless = 3 };

}  // namespace

int kzstd_decode_literals(kzstd_workspace* ws, const uint8_t* block, uint64_t block_size,
                          const uint8_t** lits, uint64_t* lit_count, uint64_t* lit_capacity,
                          uint64_t* section_size) {
  // block_size is at least 1: empty compressed blocks are refused earlier.
  const uint32_t b0 = block[0];
  const uint32_t type = b0 & 3;
  const uint32_t format = (b0 >> 2) & 3;
  if (type == raw || type == rle) {
    uint64_t header = 1;
    // Formats 0 and 2 both end here, since bit 3 then belongs to the 5-bit size: 0x58 has format 2
    // and gives 11.
    uint64_t regenerated = b0 >> 3;
    if (format == 1) {
      header = 2;
      if (block_size < header) return -1;
      regenerated = (b0 >> 4) + (uint64_t{block[1]} << 4);
    } else if (format == 3) {
      header = 3;
      if (block_size < header) return -1;
      regenerated = (b0 >> 4) + (uint64_t{block[1]} << 4) + (uint64_t{block[2]} << 12);
    }
    if (regenerated > kzstd_block_max) return -2;
    // No copy is made, so the block must outlive the use of *lits, and wide reads may run on to
    // the block's end.
    if (type == raw) {
      if (regenerated > block_size - header) return -1;
      *lits = block + header;
      *lit_count = regenerated;
      *lit_capacity = block_size - header;
      *section_size = header + regenerated;
      return 0;
    }
    if (block_size < header + 1) return -1;
    if (regenerated > ws->literal_room) return -2;  // more than the output can take
    std::memset(ws->literals, block[header], regenerated);
    *lits = ws->literals;
    *lit_count = regenerated;
    *lit_capacity = regenerated + kzstd_literal_slack;
    *section_size = header + 1;
    return 0;
  }

  uint64_t header = 0;
  uint64_t regenerated = 0;
  uint64_t size = 0;
  // Formats 0 and 1 share this layout of two 10-bit sizes and differ only in the stream count
  // chosen below.
  if (format <= 1) {
    header = 3;
    if (block_size < header) return -1;
    const uint32_t v = kzstd_rd24le(block);
    regenerated = (v >> 4) & 0x3FF;
    size = (v >> 14) & 0x3FF;
  } else if (format == 2) {
    header = 4;
    if (block_size < header) return -1;
    const uint32_t v = kzstd_rd32le(block);
    regenerated = (v >> 4) & 0x3FFF;
    size = v >> 18;
  } else {
    header = 5;
    if (block_size < header) return -1;
    const uint64_t v = kzstd_rd32le(block) | (uint64_t{block[4]} << 32);
    regenerated = (v >> 4) & 0x3FFFF;
    size = (v >> 22) & 0x3FFFF;
  }
  // The 18-bit field reaches 262143, twice the block limit.
  if (regenerated > kzstd_block_max) return -2;
  if (size > block_size - header) return -1;
  if (regenerated > ws->literal_room) return -2;  // more than the output can take
  const bool bmi2 = kzstd_bmi2_active();
  const uint8_t* data = block + header;
  // The coded size includes the tree description, whose length is taken off once it has been read.
  uint64_t streams = size;
  if (type == compressed) {
    uint64_t used = 0;
    const int rc = bmi2 ? kzstd_huf_read_bmi2(ws, data, size, &used) : kzstd_huf_read_sse(ws, data, size, &used);
    if (rc != 0) return rc;
    ws->huf_valid = 1;
    data += used;
    streams -= used;
  } else if (!ws->huf_valid) {
    return -2;
  }
  const bool four = format != 0;
  const int rc = bmi2 ? kzstd_huf_decode_bmi2(ws, data, streams, ws->literals, regenerated, four)
                      : kzstd_huf_decode_sse(ws, data, streams, ws->literals, regenerated, four);
  // On failure the outputs stay unset, though the literal buffer may be partly overwritten.
  if (rc != 0) return rc;
  *lits = ws->literals;
  *lit_count = regenerated;
  *lit_capacity = regenerated + kzstd_literal_slack;
  *section_size = header + size;
  return 0;
}
