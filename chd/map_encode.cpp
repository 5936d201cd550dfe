// The compressed version 5 map, written:
//
//   header (16 bytes): coded length L (4), first stored hunk's offset (6),
//                      CRC-16 of the raw map (2), length bits, self bits,
//                      parent bits, reserved (1 each)
//   bit stream (L bytes, MSB first):
//     code lengths of the 16 type symbols, run-length form (4-bit fields)
//     one type symbol per hunk, runs of the previous type folded into
//       7 n      (the hunk and n + 2 more: 3 to 18 in all) or
//       8 a b    (the hunk and 16a + b + 18 more: 19 to 274 in all)
//     per hunk, in order: types 0-3 length and CRC-16, type 4 CRC-16,
//       type 5 the copied hunk's index; types 9 and 10 (the same copy as the
//       previous one, or the hunk after it) carry nothing
//
// The CRC-16 covers the 12-byte raw entry of every hunk: kind, length (3),
// offset (6), CRC-16 (2), offsets of copies being the copied hunk's index.
#include "map_encode.h"

#include <algorithm>
#include <bit>

#include "encoding_crc32.h"
#include "encoding_huffman.h"

namespace kchd_detail {
namespace {

constexpr std::uint8_t kShortRun = 7, kLongRun = 8, kSameCopy = 9, kNextCopy = 10;

int width(std::uint64_t largest) { return static_cast<int>(std::bit_width(largest)); }

}  // namespace

bool encode_compressed_map(const MapHunk* hunks, std::uint32_t count, std::uint32_t hunk_bytes,
                           std::uint64_t first_offset, Array<std::uint8_t>& out) {
  (void)hunk_bytes;
  // Map types (copies of the previous copy's hunk or the one after it get
  // their own short types), then the symbol stream with runs folded.
  Array<std::uint8_t> symbols;
  if (!symbols.reserve(count)) return false;
  std::uint64_t last_copy = 0, longest = 0, largest_copy = 0;
  std::uint8_t last = 0;
  std::uint64_t freq[16] = {};
  auto emit = [&](std::uint8_t s) {
    ++freq[s];
    return symbols.push(s);
  };
  Array<std::uint8_t> types;
  if (!types.reserve(count)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const MapHunk& h = hunks[i];
    std::uint8_t t = h.kind;
    if (t == 5) {
      if (h.offset == last_copy) t = kSameCopy;
      else if (h.offset == last_copy + 1) t = kNextCopy;
      else largest_copy = std::max(largest_copy, h.offset);
      last_copy = h.offset;
    } else if (t < 4) {
      longest = std::max<std::uint64_t>(longest, h.length);
    }
    types.push(t);
  }
  for (std::uint32_t i = 0; i < count;) {
    const std::uint8_t t = types[i];
    if (t != last) {
      if (!emit(t)) return false;
      last = t;
      ++i;
      continue;
    }
    std::uint32_t run = 1;
    while (i + run < count && run < 274 && types[i + run] == t) ++run;
    bool ok = true;
    if (run >= 19) {
      ok = emit(kLongRun) && emit(static_cast<std::uint8_t>((run - 19) >> 4)) && emit((run - 19) & 15);
    } else if (run >= 3) {
      ok = emit(kShortRun) && emit(static_cast<std::uint8_t>(run - 3));
    } else {
      run = 1;
      ok = emit(t);
    }
    if (!ok) return false;
    i += run;
  }

  std::uint8_t lengths[16];
  std::uint32_t codes[16];
  khuff_lengths_from_counts(freq, 16, 8, lengths);
  khuff_codes_from_lengths(lengths, 16, codes);
  const int length_bits = width(longest), self_bits = width(largest_copy), parent_bits = 0;

  // Size of the bit stream: the table (at most 16 items of 12 bits), the
  // symbols, the fields.
  std::uint64_t bits = 16 * 12;
  for (std::uint64_t i = 0; i < symbols.size(); ++i) bits += lengths[symbols[i]];
  bits += std::uint64_t{count} * (24 + 16);
  Block<std::uint8_t> block = allocate<std::uint8_t>(16 + bits / 8 + 1);
  if (!block) return false;
  std::uint8_t* base = block.get();
  khuff_bitw w;
  khuff_bitw_init(&w, base + 16, bits / 8 + 1);
  khuff_write_tree_rle(&w, lengths, 16, 8);
  for (std::uint64_t i = 0; i < symbols.size(); ++i) khuff_bitw_put(&w, codes[symbols[i]], lengths[symbols[i]]);

  // Fields, and the raw map's CRC-16 entry by entry.
  std::uint16_t crc = 0xFFFF;
  std::uint64_t position = first_offset;
  for (std::uint32_t i = 0; i < count; ++i) {
    const MapHunk& h = hunks[i];
    const std::uint8_t t = types[i];
    std::uint8_t raw[12] = {};
    raw[0] = h.kind;
    if (t < 4) {
      khuff_bitw_put(&w, h.length, length_bits);
      khuff_bitw_put(&w, h.crc, 16);
    } else if (t == 4) {
      khuff_bitw_put(&w, h.crc, 16);
    } else if (t == 5) {
      khuff_bitw_put(&w, static_cast<std::uint32_t>(h.offset), self_bits);
    }
    if (h.kind <= 4) {
      put_be(raw + 1, h.length, 3);
      put_be(raw + 4, position, 6);
      put_be(raw + 10, h.crc, 2);
      position += h.length;
    } else {
      put_be(raw + 4, h.offset, 6);
    }
    crc = encoding_crc16_ccitt(crc, raw, sizeof raw);
  }
  if (w.overflow) return false;
  const std::uint64_t coded = khuff_bitw_bytes(&w);
  put_be(base, coded, 4);
  put_be(base + 4, first_offset, 6);
  put_be(base + 10, crc, 2);
  base[12] = static_cast<std::uint8_t>(length_bits);
  base[13] = static_cast<std::uint8_t>(self_bits);
  base[14] = static_cast<std::uint8_t>(parent_bits);
  base[15] = 0;
  return out.append(base, 16 + coded);
}

}  // namespace kchd_detail
