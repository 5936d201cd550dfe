// Zstandard frames (RFC 8878 section 3.1): the frame header, the block loop,
// the content checksum, and the public entry points.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "encoding_kzstd.h"
#include "kzstd_bits.h"
#include "kzstd_fse.h"
#include "kzstd_internal.h"
#include "kzstd_xxhash64.h"

namespace {

constexpr uint32_t frame_magic = 0xFD2FB528;
// A window descriptor can name exponents up to 41. Testing against this limit before shifting also
// keeps 1u << log within 32 bits.
constexpr uint32_t max_window_log = 27;

enum : uint32_t { block_raw = 0, block_rle = 1, block_compressed = 2 };

// The literals come first and report how many bytes they took; the rest of the block is the
// sequences section. dst is the start of the whole frame's output, and *pos moves on past what
// this block adds. ws carries repeat offsets from one block to the next.
int decode_block(kzstd_workspace* ws, const uint8_t* block, uint64_t size, uint8_t* dst,
                 uint64_t capacity, uint64_t* pos) {
  const uint8_t* lits = nullptr;
  uint64_t lit_count = 0, lit_capacity = 0, section = 0;
  int rc = kzstd_decode_literals(ws, block, size, &lits, &lit_count, &lit_capacity, &section);
  if (rc != 0) return rc;
  const uint64_t start = *pos;
  const uint8_t* seq = block + section;
  const uint64_t seq_size = size - section;
  rc = kzstd_bmi2_active()
           ? kzstd_decode_sequences_bmi2(ws, seq, seq_size, lits, lit_count, lit_capacity, dst, capacity,
                                         pos, ws->rep)
           : kzstd_decode_sequences_sse(ws, seq, seq_size, lits, lit_count, lit_capacity, dst, capacity,
                                        pos, ws->rep);
  if (rc != 0) return rc;
  return *pos - start > kzstd_block_max ? -2 : 0;
}

// Fixed process-wide workspaces of the probe entry points.
uint8_t state_literals[kzstd_block_max + kzstd_literal_slack];
kzstd_workspace state;
kzstd_fse_entry table[512];

}  // namespace

// Returns -1 when the input ends early, -2 for a wrong magic number and -3 for a feature that is
// refused: the reserved bit, an oversized window or a dictionary. The first two checks return
// before *h is cleared, so its fields mean nothing then.
int kzstd_read_frame_header(const uint8_t* src, uint64_t size, kzstd_frame_header* h) {
  if (size < 5) return -1;
  if (kzstd_rd32le(src) != frame_magic) return -2;
  *h = {};
  const uint32_t d = src[4];
  h->checksum_flag = (d >> 2) & 1;
  h->single_segment = (d >> 5) & 1;
  const uint32_t fcs_flag = d >> 6;
  const uint32_t did_flag = d & 3;
  if (d & 8) return -3;  // reserved bit
  uint64_t pos = 5;
  if (!h->single_segment) {
    if (size <= pos) return -1;
    const uint32_t wd = src[pos++];
    const uint32_t log = 10 + (wd >> 3);
    if (log > max_window_log) return -3;
    const uint32_t base = 1u << log;
    // The low three bits add eighths of the base: descriptor 11 gives log 11 and base 2048, plus 3
    // * 256, so 2816 bytes.
    h->window_size = base + (base >> 3) * (wd & 7);
  }
  if (did_flag) {
    const uint32_t n = did_flag == 3 ? 4 : did_flag;
    if (size < pos + n) return -1;
    // The ID is stored before the refusal, so a caller can still read it after -3. An ID field
    // whose bytes are all zero is refused too.
    for (uint32_t i = 0; i < n; ++i) h->dictionary_id |= uint32_t{src[pos + i]} << (8 * i);
    return -3;  // no dictionary support
  }
  // Flags 1, 2 and 3 mean 2, 4 and 8 bytes. Flag 0 means one byte in a single-segment frame and no
  // size field otherwise.
  const uint32_t fcs_bytes = fcs_flag == 0 ? h->single_segment : 1u << fcs_flag;
  if (size < pos + fcs_bytes) return -1;
  if (fcs_bytes) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < fcs_bytes; ++i) v |= uint64_t{src[pos + i]} << (8 * i);
    // The two-byte form is biased, since smaller sizes fit one byte: a stored 0 means 256, and
    // 65535 means 65791.
    if (fcs_bytes == 2) v += 256;
    h->content_size = v;
    h->content_size_known = 1;
    if (h->single_segment) h->window_size = static_cast<uint32_t>(v);
  }
  h->header_size = static_cast<uint32_t>(pos + fcs_bytes);
  return 0;
}

// The caller must set ws->literals and ws->literal_room; the other state that must not leak from
// an earlier frame is reset here. Bytes after the frame are left alone and show up as
// *consumed_size below src_size. Both outputs are written only on success.
int kzstd_decode_frame(const uint8_t* src, uint64_t src_size, uint8_t* dst, uint64_t capacity,
                       uint64_t* decoded_size, uint64_t* consumed_size, kzstd_workspace* ws) {
  ws->huf_valid = 0;
  ws->tables_valid = 0;
  ws->rep[0] = 1;
  ws->rep[1] = 4;
  ws->rep[2] = 8;
  kzstd_frame_header h;
  int rc = kzstd_read_frame_header(src, src_size, &h);
  if (rc != 0) return rc;
  kzstd_xxh64 hash;
  if (h.checksum_flag) kzstd_xxh64_init(&hash, 0);
  uint64_t at = h.header_size;
  uint64_t p = 0;
  // The header reader has checked that at does not exceed src_size, so this subtraction cannot
  // wrap. Later checks keep that true by comparing with what is left before advancing.
  if (src_size - at < 3) return -1;
  for (;;) {
    // Bit 0 marks the last block, bits 1 and 2 hold the type and the rest the size: 69 is a last,
    // compressed block of 8 bytes.
    const uint32_t bh = kzstd_rd24le(src + at);
    at += 3;
    const bool last = bh & 1;
    const uint32_t type = (bh >> 1) & 3;
    const uint64_t size = bh >> 3;
    if (type == 3 || size > kzstd_block_max) return -2;
    const uint64_t start = p;
    if (type == block_raw) {
      if (size > src_size - at) return -1;
      if (size > capacity - p) return -2;
      std::memcpy(dst + p, src + at, size);
      p += size;
      at += size;
    } else if (type == block_rle) {
      // For this type size counts output bytes; the input holds just the one byte to repeat.
      if (src_size - at < 1) return -1;
      if (size > capacity - p) return -2;
      std::memset(dst + p, src[at], size);
      p += size;
      at += 1;
    } else {
      if (size > src_size - at || size == 0) return -1;
      rc = decode_block(ws, src + at, size, dst, capacity, &p);
      if (rc != 0) return rc;
      at += size;
    }
    // Hashing block by block covers exactly the bytes just produced, whatever the block type.
    if (h.checksum_flag) kzstd_xxh64_update(&hash, dst + start, p - start);
    if (last) break;
    if (src_size - at < 3) return -1;
  }
  if (h.checksum_flag) {
    if (src_size - at < 4) return -1;
    // The frame stores only the low 32 bits of the 64-bit hash.
    if (kzstd_rd32le(src + at) != static_cast<uint32_t>(kzstd_xxh64_digest(&hash))) return -2;
    at += 4;
  }
  if (h.content_size_known && p != h.content_size) return -2;
  if (decoded_size) *decoded_size = p;
  if (consumed_size) *consumed_size = at;
  return 0;
}

// Returns 1 on success and -2 for every failure, so the finer codes are lost here. The source must
// be exactly one frame: trailing bytes also fail.
extern "C" int kzstd_decode(void* dst, uint64_t dst_capacity, const void* src, uint64_t src_size,
                            uint64_t* decoded_size) {
  if (!dst || !src) return -2;
  // One allocation: the workspace, then a literal buffer no larger than the
  // frame can use (a 19,584-byte hunk needs about 20 KiB, not 128).
  kzstd_frame_header h;
  if (kzstd_read_frame_header(static_cast<const uint8_t*>(src), src_size, &h) != 0) return -2;
  uint64_t room = std::min<uint64_t>(kzstd_block_max, dst_capacity);
  if (h.content_size_known) room = std::min(room, h.content_size);
  auto* ws = static_cast<kzstd_workspace*>(std::malloc(sizeof(kzstd_workspace) + room + kzstd_literal_slack));
  if (!ws) return -2;
  // The literal buffer starts right behind the struct, so the single free releases both.
  ws->literals = reinterpret_cast<uint8_t*>(ws + 1);
  ws->literal_room = room;
  uint64_t decoded = 0, consumed = 0;
  const int rc = kzstd_decode_frame(static_cast<const uint8_t*>(src), src_size, static_cast<uint8_t*>(dst),
                                    dst_capacity, &decoded, &consumed, ws);
  std::free(ws);
  if (rc != 0 || consumed != src_size) return -2;
  if (decoded_size) *decoded_size = decoded;
  return 1;
}

extern "C" int kzstd_frame_header_size(const void* src, uint64_t src_size) {
  if (!src) return -2;
  kzstd_frame_header h;
  if (kzstd_read_frame_header(static_cast<const uint8_t*>(src), src_size, &h) != 0) return -2;
  return static_cast<int>(h.header_size);
}

extern "C" uint64_t kzstd_frame_content_size(const void* src, uint64_t src_size) {
  if (!src) return KZSTD_CONTENT_SIZE_ERROR;
  kzstd_frame_header h;
  if (kzstd_read_frame_header(static_cast<const uint8_t*>(src), src_size, &h) != 0)
    return KZSTD_CONTENT_SIZE_ERROR;
  return h.content_size_known ? h.content_size : KZSTD_CONTENT_SIZE_UNKNOWN;
}

extern "C" const char* kzstd_error_name(int code) {
  if (code == 1) return "no error";
  if (code == 0) return "more input or output needed";
  return "frame does not decode";
}

// Unlike kzstd_decode, this passes the frame decoder's own codes through, with 0 for success, and
// accepts trailing bytes. Calls share one static workspace, so they must not overlap.
extern "C" int kzstd_probe_frame(const void* src, uint64_t src_size, void* dst, uint64_t dst_capacity,
                                 uint64_t* decoded_size, uint64_t* consumed_size) {
  state.literals = state_literals;
  state.literal_room = kzstd_block_max;
  return kzstd_decode_frame(static_cast<const uint8_t*>(src), src_size, static_cast<uint8_t*>(dst),
                            dst_capacity, decoded_size, consumed_size, &state);
}

extern "C" int kzstd_probe_fse(const int16_t* counts, uint32_t symbol_count, uint32_t log,
                               uint8_t* bit_counts, uint16_t* baselines, uint8_t* symbols) {
  // Log 9 gives 512 states, the size of the static table, and the builder keeps one counter per
  // symbol for at most 256. Each output array needs room for 2^log entries.
  if (log > 9 || symbol_count > 256) return -2;
  std::memset(table, 0, sizeof table);
  if (kzstd_fse_build(table, counts, symbol_count, log) != 0) return -2;
  for (uint32_t u = 0; u < (1u << log); ++u) {
    bit_counts[u] = table[u].bits;
    baselines[u] = table[u].baseline;
    symbols[u] = table[u].symbol;
  }
  return 0;
}
