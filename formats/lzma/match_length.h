// Match measuring shared by the match finders and the parsers.
#pragma once

#include <cstdint>
#include <cstring>

namespace k7z::lzma {

// A match the finders report: `len` bytes equal at `dist` (1-based) back.
struct Match {
  uint32_t len;
  uint32_t dist;
};

// What a match finder searches and how hard.
struct SearchSetup {
  const uint8_t* data;
  uint32_t size;
  uint32_t window;  // largest distance
  uint32_t depth;   // candidates looked at per position
  uint32_t nice;    // a match this long ends the search
};

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint16_t load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// How far the bytes at `a` and `b` agree, from `len` (known to agree) up to
// `limit`; eight bytes at a time, the first difference located by the lowest
// set bit of their XOR (little-endian loads). Reads nothing at or past
// a + limit or b + limit.
[[gnu::always_inline]] inline uint32_t extend_match(const uint8_t* a, const uint8_t* b, uint32_t len, uint32_t limit) {
  while (len + 8 <= limit) {
    const uint64_t x = load64(a + len) ^ load64(b + len);
    if (x != 0) return len + (static_cast<uint32_t>(__builtin_ctzll(x)) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

}  // namespace k7z::lzma
