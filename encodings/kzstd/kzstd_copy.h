// Copies for executing sequences into a flat output buffer: wide moves that
// may run past the requested length (the callers keep margins for that) and
// the overlapping copy of matches closer than 8 bytes.
#pragma once

#include <cstdint>
#include <cstring>

#include "kzstd_bits.h"

KZSTD_INLINE void kzstd_copy8(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 8); }
KZSTD_INLINE void kzstd_copy16(uint8_t* d, const uint8_t* s) { std::memcpy(d, s, 16); }
KZSTD_INLINE void kzstd_copy32(uint8_t* d, const uint8_t* s) {
  kzstd_copy16(d, s);
  kzstd_copy16(d + 16, s + 16);
}

// Copies at least `length` bytes: 16 at first, then 32 at a time. May write
// up to 31 bytes past the length and read as far past the source; the source
// may trail the destination by 16 bytes or more, since every 16-byte move
// completes before the next one reads. Short copies (most literal runs and
// matches) store only 16 bytes, which keeps fewer overlapping stores in
// flight for the next match to read back.
KZSTD_INLINE void kzstd_wild_copy(uint8_t* d, const uint8_t* s, uint64_t length) {
  kzstd_copy16(d, s);
  if (length <= 16) [[likely]]
    return;
  const uint8_t* const e = d + length;
  d += 16;
  s += 16;
  do {
    kzstd_copy16(d, s);
    kzstd_copy16(d + 16, s + 16);
    d += 32;
    s += 32;
  } while (d < e);
}

namespace kzstd_detail {
// For a match at distance o < 8: after its first 8 bytes are written, the
// source is moved back so that it trails the destination by a multiple of o
// that is at least 8, and whole words can be copied from then on.
inline constexpr uint32_t overlap_fwd[8] = {0, 1, 2, 1, 4, 4, 4, 4};
inline constexpr uint32_t overlap_back[8] = {8, 8, 8, 7, 8, 9, 10, 11};
}  // namespace kzstd_detail

// Copies a match of `length` bytes from `offset` bytes back, writing up to 63
// bytes (offsets of 16 or more) or 7 bytes (shorter offsets) past its end.
KZSTD_INLINE void kzstd_match_copy(uint8_t* d, uint64_t offset, uint64_t length) {
  const uint8_t* s = d - offset;
  if (offset >= 16) {
    kzstd_wild_copy(d, s, length);
  } else if (offset >= 8) {
    for (uint64_t k = 0; k < length; k += 8) kzstd_copy8(d + k, s + k);
  } else {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
    d[3] = s[3];
    s += kzstd_detail::overlap_fwd[offset];
    std::memcpy(d + 4, s, 4);
    s -= kzstd_detail::overlap_back[offset];
    for (uint64_t k = 8; k < length; k += 8) kzstd_copy8(d + k, s + k);
  }
}
