// Internal building blocks of the CHD Huffman coder: the bit reader
// operations without null-pointer tolerance, and the code assignment and
// table fill shared by the public decoder and the packed-table reader's
// small code. Not part of the public interface.
#pragma once

#include <cstdint>

#include "encoding_huffman.h"

namespace khuff {

// Widest field a single peek or remove may take, and the fewest bits a
// refill leaves (it loads whole bytes until more than 24 are held).
inline constexpr int32_t kMaxField = 24;
inline constexpr int32_t kRefillMin = 25;
static_assert(kRefillMin >= kMaxField, "a refill must leave every field width present");
static_assert(kMaxField >= KHUFF_MAX_BITS, "a code must fit one peek");

// True when `consumed` bits are more than the span holds (8 * length),
// written so that no product can wrap.
[[gnu::always_inline]] inline bool over_read(uint64_t consumed, uint64_t length) {
  return (consumed >> 3) + ((consumed & 7) != 0 ? 1u : 0u) > length;
}

// Loads whole bytes until more than 24 bits are held. Bytes at or past the
// end contribute zero bits but still advance the position, so that
// position * 8 - available == consumed holds whatever the span length.
[[gnu::always_inline]] inline void refill(khuff_bits& r) {
  const uint64_t pos = r.position;
  if (pos < r.length && r.length - pos >= 4) {
    // Whole-word load; keep only the k bytes the byte-wise loop would take
    // (bits below them must stay zero for later ORs).
    const uint32_t k = static_cast<uint32_t>((24 - r.available) >> 3) + 1;  // 1..4
    const uint8_t* p = r.data + pos;
    uint32_t w = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
    w &= ~uint32_t{0} << (32 - 8 * k);
    r.accumulator |= w >> r.available;
    r.position = pos + k;
    r.available += static_cast<int32_t>(8 * k);
    return;
  }
  while (r.available <= 24) {
    if (r.position < r.length) r.accumulator |= uint32_t{r.data[r.position]} << (24 - r.available);
    ++r.position;
    r.available += 8;
  }
}

// n in 1..24.
[[gnu::always_inline]] inline uint32_t peek(khuff_bits& r, int32_t n) {
  if (r.available < n) refill(r);
  return r.accumulator >> (32 - n);
}

// n in 1..24.
[[gnu::always_inline]] inline void remove(khuff_bits& r, int32_t n) {
  if (r.available < n) refill(r);
  r.available -= n;
  r.accumulator <<= n;
  r.consumed += static_cast<uint64_t>(n);
  if (over_read(r.consumed, r.length)) r.overflow = 1;
}

[[gnu::always_inline]] inline uint32_t read(khuff_bits& r, int32_t n) {
  const uint32_t v = peek(r, n);
  remove(r, n);
  return v;
}

inline constexpr uint32_t kLengthMask = 0x1F;
inline constexpr uint32_t kSymbolShift = 5;

// One table probe. An index no code reaches (entry length 0) marks the
// stream bad, consumes one bit and yields symbol 0.
[[gnu::always_inline]] inline uint32_t decode_one(const uint16_t* lookup, uint32_t max_bits, khuff_bits& r) {
  const uint32_t entry = lookup[peek(r, static_cast<int32_t>(max_bits))];
  const uint32_t len = entry & kLengthMask;
  if (len != 0) [[likely]] {
    remove(r, static_cast<int32_t>(len));
    return entry >> kSymbolShift;
  }
  r.overflow = 1;
  remove(r, 1);
  return 0;
}

// Canonical code assignment and lookup fill for `num_codes` lengths (each
// 0..max_bits valid) into a table of 1 << max_bits entries. Parameters are
// the caller's to check. Returns 0 or -1.
int32_t build_table(const uint8_t* lengths, uint32_t num_codes, uint32_t max_bits, uint16_t* lookup);

// Parameter check shared by init, build and the table readers.
inline bool params_ok(const khuff_dec& d) {
  return d.lookup != nullptr && d.num_codes >= 1 && d.num_codes <= KHUFF_MAX_CODES && d.max_bits >= 1 &&
         d.max_bits <= KHUFF_MAX_BITS && d.lookup_len >= (uint64_t{1} << d.max_bits);
}

}  // namespace khuff
