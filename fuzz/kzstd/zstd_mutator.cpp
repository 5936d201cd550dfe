// Frame layout (RFC 8878, section 3.1.1):
//
//   magic 0xFD2FB528 (little-endian)
//   frame header descriptor: FCS flag (2) | single segment (1) | unused (1) |
//                            reserved (1) | checksum flag (1) | dictionary ID flag (2)
//   window descriptor (absent for single segment), dictionary ID (0, 1, 2 or 4
//   bytes), frame content size (0, 1, 2, 4 or 8 bytes; 2-byte values are +256)
//   blocks: 3-byte little-endian header, last (1) | type (2) | size (21), then
//           the content (raw: size bytes, RLE: 1 byte, compressed: size bytes)
//   content checksum: low 32 bits of XXH64 of the decoded data (optional)
#include "zstd_mutator.h"

#include <utility>

#include "encoding_kzstd.h"
#include "kzstd_xxhash64.h"

namespace fuzzmut {
namespace {

constexpr std::uint32_t kMagic = 0xFD2FB528u;
constexpr std::uint64_t kMaxDecoded = 1u << 20;  // the most a reseal decodes

std::uint64_t get_le(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void append_le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i, v >>= 8) b.push_back(static_cast<std::uint8_t>(v));
}

struct Block {
  bool last = false;
  std::uint32_t type = 0;
  std::uint32_t size = 0;  // the header's size field (RLE: bytes regenerated)
  Bytes content;
};

struct Frame {
  std::uint8_t descriptor = 0;
  std::uint8_t window = 0;
  std::uint32_t dictionary = 0;
  std::uint64_t content_size = 0;
  std::vector<Block> blocks;
  Bytes tail;  // the checksum, and anything after the frame
};

int dictionary_bytes(std::uint8_t d) { return (d & 3) == 3 ? 4 : d & 3; }
int content_size_bytes(std::uint8_t d) {
  static constexpr int kBytes[4] = {0, 2, 4, 8};
  return (d >> 6) == 0 ? ((d & 0x20) ? 1 : 0) : kBytes[d >> 6];
}

bool parse(const Bytes& in, Frame& f) {
  const std::uint8_t* p = in.data();
  const std::size_t n = in.size();
  if (n < 5 || get_le(p, 4) != kMagic) return false;
  f.descriptor = p[4];
  std::size_t at = 5;
  if (!(f.descriptor & 0x20)) {
    if (at >= n) return false;
    f.window = p[at++];
  }
  const int did = dictionary_bytes(f.descriptor), fcs = content_size_bytes(f.descriptor);
  if (at + static_cast<std::size_t>(did + fcs) > n) return false;
  f.dictionary = static_cast<std::uint32_t>(get_le(p + at, did));
  at += static_cast<std::size_t>(did);
  f.content_size = get_le(p + at, fcs) + (fcs == 2 ? 256 : 0);
  at += static_cast<std::size_t>(fcs);
  while (at + 3 <= n) {
    const std::uint32_t h = static_cast<std::uint32_t>(get_le(p + at, 3));
    Block b;
    b.last = h & 1;
    b.type = (h >> 1) & 3;
    b.size = h >> 3;
    const std::size_t stored = b.type == 1 ? 1 : b.size;
    if (at + 3 + stored > n) break;  // a cut block stays in the tail
    b.content.assign(p + at + 3, p + at + 3 + stored);
    at += 3 + stored;
    f.blocks.push_back(std::move(b));
    if (f.blocks.back().last) break;
  }
  f.tail.assign(p + at, p + n);
  return true;
}

Bytes serialize(const Frame& f, bool with_tail) {
  Bytes out;
  append_le(out, kMagic, 4);
  out.push_back(f.descriptor);
  if (!(f.descriptor & 0x20)) out.push_back(f.window);
  append_le(out, f.dictionary, dictionary_bytes(f.descriptor));
  const int fcs = content_size_bytes(f.descriptor);
  append_le(out, f.content_size - (fcs == 2 ? 256 : 0), fcs);
  for (const Block& b : f.blocks) {
    const std::uint32_t size = b.type == 1 ? b.size : static_cast<std::uint32_t>(b.content.size());
    append_le(out, (b.last ? 1u : 0u) | (b.type & 3) << 1 | (size & 0x1FFFFF) << 3, 3);
    out.insert(out.end(), b.content.begin(), b.content.end());
  }
  if (with_tail) out.insert(out.end(), f.tail.begin(), f.tail.end());
  return out;
}

// The frame's checksum, from the frame as decoded with the checksum flag off.
bool checksum(Frame f, std::uint32_t& sum, std::uint64_t& decoded) {
  f.descriptor &= static_cast<std::uint8_t>(~4u);
  const Bytes plain = serialize(f, false);
  std::uint64_t capacity = kMaxDecoded;
  if (content_size_bytes(f.descriptor) && f.content_size < capacity) capacity = f.content_size;
  // One buffer for every reseal: a fresh megabyte per mutation costs more than the decoding.
  static std::vector<std::uint8_t> out(kMaxDecoded);
  if (kzstd_decode(out.data(), capacity, plain.data(), plain.size(), &decoded) != 1) return false;
  kzstd_xxh64 state;
  kzstd_xxh64_init(&state, 0);
  kzstd_xxh64_update(&state, out.data(), decoded);
  sum = static_cast<std::uint32_t>(kzstd_xxh64_digest(&state));
  return true;
}

void mutate_block(Frame& f, Rng& rng) {
  if (f.blocks.empty()) {
    f.blocks.push_back(Block{true, 0, 0, {}});
  }
  Block& b = f.blocks[rng.below(f.blocks.size())];
  switch (rng.below(6)) {
    case 0: b.type = static_cast<std::uint32_t>(rng.below(4)); break;
    case 1: b.last = !b.last; break;
    case 2:
      if (b.type == 1) b.size = static_cast<std::uint32_t>(interesting(rng, b.size, 21));
      else b.content.resize(rng.below(b.content.size() + 1));
      break;
    case 3:
      // Literals section header of a compressed block: type (2 bits) and size format (2 bits).
      if (!b.content.empty()) b.content[0] = static_cast<std::uint8_t>((b.content[0] & 0xF0) | rng.below(16));
      break;
    default: mutate_bytes(b.content, 64); break;
  }
  if (b.type == 1 && b.content.size() != 1) b.content.resize(1);
}

}  // namespace

bool mutate_zstd_frame(Bytes& in, std::size_t max_size, Rng& rng, std::uint64_t* decoded) {
  Frame f;
  if (!parse(in, f)) return false;
  const bool had_checksum = f.descriptor & 4;
  switch (rng.below(8)) {
    case 0: f.descriptor ^= static_cast<std::uint8_t>(1u << rng.below(8)); break;
    case 1: f.window = static_cast<std::uint8_t>(rng.below(256)); break;
    case 2: f.content_size = interesting(rng, f.content_size, 64); break;
    case 3: {  // duplicate, drop or swap blocks
      if (f.blocks.empty()) break;
      const std::size_t i = rng.below(f.blocks.size()), j = rng.below(f.blocks.size());
      if (rng.one_in(2)) f.blocks.insert(f.blocks.begin() + static_cast<std::ptrdiff_t>(i), f.blocks[j]);
      else if (f.blocks.size() > 1) f.blocks.erase(f.blocks.begin() + static_cast<std::ptrdiff_t>(i));
      for (std::size_t k = 0; k < f.blocks.size(); ++k) f.blocks[k].last = k + 1 == f.blocks.size();
      break;
    }
    default: mutate_block(f, rng); break;
  }
  // Seal the checksum again, when the frame has one and decodes.
  std::uint32_t sum = 0;
  std::uint64_t size = 0;
  const bool decodes = checksum(f, sum, size);
  if (decoded) *decoded = decodes ? size : 0;
  if (had_checksum && !(f.descriptor & 4) && f.tail.size() >= 4 && !rng.one_in(4))
    f.tail.erase(f.tail.begin(), f.tail.begin() + 4);  // the flag went: mostly take the field with it
  if ((f.descriptor & 4) && decodes) {
    // The tail starts with the old checksum if there was one.
    if (had_checksum && f.tail.size() >= 4) f.tail.erase(f.tail.begin(), f.tail.begin() + 4);
    Bytes tail;
    append_le(tail, sum, 4);
    tail.insert(tail.end(), f.tail.begin(), f.tail.end());
    f.tail = std::move(tail);
  }
  Bytes out = serialize(f, true);
  if (out.size() > max_size) return false;
  in = std::move(out);
  return true;
}

}  // namespace fuzzmut
