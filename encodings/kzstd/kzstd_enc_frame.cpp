// The encoder's frame layer (RFC 8878 section 3.1): a single-segment frame
// header carrying the content size, then blocks of up to 128 KiB, each stored
// as an RLE block, a compressed block, or raw when compression does not pay.
#include <cstdlib>
#include <cstring>
#include <new>

#include "encoding_kzstd.h"
#include "kzstd_enc.h"

namespace {

constexpr uint32_t frame_magic = 0xFD2FB528;
constexpr uint64_t max_source = uint64_t{1} << 32;  // positions are 32-bit

enum : uint32_t { block_raw = 0, block_rle = 1, block_compressed = 2 };

// Everything the compressed blocks of one call need, in one allocation made
// on the first block that is neither RLE nor too short: the hash table
// (zeroed), the chain table (every entry read was written first), the
// sequence array and literal buffer of the largest block, and the scratch
// area of the block coder.
struct Arena {
  void* memory = nullptr;
  kzstd_match_tables tables{};
  kzstd_seq* seqs = nullptr;
  uint8_t* lits = nullptr;
  kzstd_enc_scratch* scratch = nullptr;

  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    if (scratch != nullptr) scratch->~kzstd_enc_scratch();
    std::free(memory);
  }

  bool make(uint32_t log, uint32_t block) {
    auto up = [](std::size_t v) { return (v + 63) & ~std::size_t{63}; };
    const std::size_t table = std::size_t{4} << log;
    const std::size_t seq_bytes = up((std::size_t{block} / 4 + 1) * sizeof(kzstd_seq));
    const std::size_t total = 2 * table + seq_bytes + up(block) + sizeof(kzstd_enc_scratch);
    auto* base = static_cast<uint8_t*>(std::malloc(total));
    if (base == nullptr) return false;
    memory = base;
    std::memset(base, 0, table);
    tables = {reinterpret_cast<uint32_t*>(base), reinterpret_cast<uint32_t*>(base + table), log};
    seqs = reinterpret_cast<kzstd_seq*>(base + 2 * table);
    lits = base + 2 * table + seq_bytes;
    scratch = new (base + 2 * table + seq_bytes + up(block)) kzstd_enc_scratch;
    kzstd_enc_scratch_init(scratch);
    return true;
  }
};

// Single segment, content size present, no checksum, no dictionary:
//   descriptor 0x20: 1-byte size       (0 .. 255)
//              0x60: 2-byte size - 256 (256 .. 65791)
//              0xA0: 4-byte size       (65792 and up)
uint64_t frame_header(uint8_t* dst, uint64_t n) {
  kzstd_put_le(dst, frame_magic, 4);
  if (n < 256) {
    dst[4] = 0x20;
    dst[5] = static_cast<uint8_t>(n);
    return 6;
  }
  if (n < 65792) {
    dst[4] = 0x60;
    kzstd_put_le(dst + 5, n - 256, 2);
    return 7;
  }
  dst[4] = 0xA0;
  kzstd_put_le(dst + 5, n, 4);
  return 9;
}

void block_header(uint8_t* dst, bool last, uint32_t type, uint64_t size) {
  kzstd_put_le(dst, (size << 3) | (type << 1) | (last ? 1 : 0), 3);
}

// Hash and chain tables just large enough for the source, at most 2^17.
uint32_t window_log(uint64_t n) {
  uint32_t log = 8;
  while (log < 17 && (uint64_t{1} << log) < n) ++log;
  return log;
}

}  // namespace

uint64_t kzstd_compress_bound(uint64_t src_size) { return src_size + 3 * (src_size >> 17) + 25; }

int kzstd_encode(void* dst_v, uint64_t dst_capacity, const void* src_v, uint64_t src_size, int level,
                 uint64_t* encoded_size) {
  if (dst_v == nullptr || (src_v == nullptr && src_size != 0)) return -2;
  if (src_size >= max_source || dst_capacity < kzstd_compress_bound(src_size)) return -2;
  auto* dst = static_cast<uint8_t*>(dst_v);
  const auto* src = static_cast<const uint8_t*>(src_v);
  const uint32_t n = static_cast<uint32_t>(src_size);
  uint64_t pos = frame_header(dst, n);
  if (n == 0) {
    block_header(dst + pos, true, block_raw, 0);
    pos += 3;
  }
  Arena arena;
  uint32_t rep[3] = {1, 4, 8};
  for (uint32_t start = 0; start < n;) {
    const uint32_t size = n - start < kzstd_block_max ? n - start : kzstd_block_max;
    const bool last = start + size == n;
    const uint8_t* block = src + start;
    if (std::memcmp(block, block + 1, size - 1) == 0) {
      block_header(dst + pos, last, block_rle, size);
      dst[pos + 3] = block[0];
      pos += 4;
      start += size;
      continue;
    }
    uint64_t body = 0;
    if (size >= 4 && (arena.memory != nullptr || arena.make(window_log(n), n < kzstd_block_max ? n : kzstd_block_max))) {
      // A block that ends up raw must leave the repeat history as the
      // decoder will see it: untouched.
      const uint32_t saved[3] = {rep[0], rep[1], rep[2]};
      uint32_t lit_count = 0;
      const uint32_t seq_count = kzstd_find_matches(arena.tables, src, start, start + size, level, rep,
                                                    arena.seqs, arena.lits, &lit_count);
      if (seq_count != 0) {
        // Only a body smaller than the block is worth keeping.
        const uint64_t room_left = dst_capacity - pos - 3;
        const uint64_t room = room_left < size - 1 ? room_left : size - 1;
        body = kzstd_enc_block(arena.scratch, arena.seqs, seq_count, arena.lits, lit_count, level,
                               dst + pos + 3, room);
      }
      if (body == 0) std::memcpy(rep, saved, sizeof rep);
    }
    if (body != 0) {
      block_header(dst + pos, last, block_compressed, body);
      pos += 3 + body;
    } else {
      block_header(dst + pos, last, block_raw, size);
      std::memcpy(dst + pos + 3, block, size);
      pos += 3 + size;
    }
    start += size;
  }
  if (encoded_size != nullptr) *encoded_size = pos;
  return 1;
}
