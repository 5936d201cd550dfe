// Little-endian loads and the backward bit reader of Zstandard's entropy
// streams (RFC 8878 section 4.1: a stream is read from its last byte towards
// its first, and the highest set bit of the last byte marks where it starts).
// Everything here is force-inlined so that each build of the hot routines
// compiles it with its own instruction set.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#define KZSTD_INLINE [[gnu::always_inline]] inline

KZSTD_INLINE uint64_t kzstd_rd64le(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

KZSTD_INLINE uint32_t kzstd_rd32le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

KZSTD_INLINE uint32_t kzstd_rd16le(const uint8_t* p) { return p[0] | (uint32_t{p[1]} << 8); }

KZSTD_INLINE uint32_t kzstd_rd24le(const uint8_t* p) { return kzstd_rd16le(p) | (uint32_t{p[2]} << 16); }

// The 32-bit little-endian value at data[pos], with bytes at or past `size`
// read as zero, so that header parsers never read past their input.
KZSTD_INLINE uint32_t kzstd_rd32_safe(const uint8_t* data, uint64_t size, uint64_t pos) {
  if (pos + 4 <= size) return kzstd_rd32le(data + pos);
  uint32_t v = 0;
  for (uint64_t i = 0; i < 4 && pos + i < size; ++i) v |= uint32_t{data[pos + i]} << (8 * i);
  return v;
}

// Backward bit reader. `bits` holds the unread bits left-aligned (the next bit
// is the most significant) and zeros below them. While at least 8 bytes are
// still unloaded the container always equals the 8 bytes at start + remaining
// shifted left by the number of bits already consumed from them, so a refill
// is one unaligned load; the last few bytes are loaded one at a time.
struct kzstd_rbits {
  const uint8_t* start;
  uint64_t remaining;   // bytes not yet loaded, counted from start
  uint64_t bits;
  uint32_t valid;       // unread bits in the container
  uint32_t exhausted;   // a read wanted more bits than the stream had
};

// Fails with -2 for an empty stream or one whose last byte is 0 (no end mark).
KZSTD_INLINE int kzstd_rbits_init(kzstd_rbits& r, const uint8_t* p, uint64_t size) {
  if (size == 0 || p[size - 1] == 0) return -2;
  r.start = p;
  r.exhausted = 0;
  if (size >= 8) {
    r.bits = kzstd_rd64le(p + size - 8);
    r.remaining = size - 8;
    r.valid = 64;
  } else {
    uint64_t c = 0;
    for (uint64_t i = 0; i < size; ++i) c |= uint64_t{p[size - 1 - i]} << (56 - 8 * i);
    r.bits = c;
    r.remaining = 0;
    r.valid = static_cast<uint32_t>(8 * size);
  }
  const uint32_t skip = static_cast<uint32_t>(std::countl_zero(p[size - 1])) + 1;
  r.bits <<= skip;
  r.valid -= skip;
  return 0;
}

// Refill when at least 8 bytes are known to be unloaded, or more generally
// when at least 64 bits of the stream are still unread.
KZSTD_INLINE void kzstd_refill_fast(kzstd_rbits& r) {
  const uint32_t used = 64 - r.valid;
  r.remaining -= used >> 3;
  r.bits = kzstd_rd64le(r.start + r.remaining) << (used & 7);
  r.valid = 64 - (used & 7);
}

// Tops the container up to more than 56 bits, or to everything that is left.
KZSTD_INLINE void kzstd_refill(kzstd_rbits& r) {
  if (r.remaining >= 8) {
    kzstd_refill_fast(r);
    return;
  }
  while (r.valid <= 56 && r.remaining > 0) {
    --r.remaining;
    r.bits |= uint64_t{r.start[r.remaining]} << (56 - r.valid);
    r.valid += 8;
  }
}

// The next n bits (n <= 56) without consuming them; 0 when n is 0.
KZSTD_INLINE uint64_t kzstd_peek(const kzstd_rbits& r, uint32_t n) { return (r.bits >> 1) >> (63 - n); }

// Consumes n bits the caller knows are in the container.
KZSTD_INLINE void kzstd_skip(kzstd_rbits& r, uint32_t n) {
  r.bits <<= n;
  r.valid -= n;
}

// Consumes n bits that may run past the end of the stream: the missing bits
// read as zero (the container holds zeros below its valid bits) and the
// reader is marked exhausted.
KZSTD_INLINE void kzstd_skip_checked(kzstd_rbits& r, uint32_t n) {
  if (n > r.valid) {
    r.exhausted = 1;
    r.valid = 0;
    r.bits = 0;
    return;
  }
  r.bits <<= n;
  r.valid -= n;
}

KZSTD_INLINE uint64_t kzstd_read(kzstd_rbits& r, uint32_t n) {
  const uint64_t v = kzstd_peek(r, n);
  kzstd_skip(r, n);
  return v;
}

// Reads n bits (n <= 56), refilling first when the container is short.
KZSTD_INLINE uint64_t kzstd_read_checked(kzstd_rbits& r, uint32_t n) {
  if (r.valid < n) kzstd_refill(r);
  const uint64_t v = kzstd_peek(r, n);
  kzstd_skip_checked(r, n);
  return v;
}

// Unread bits: bytes not yet loaded plus the container.
KZSTD_INLINE uint64_t kzstd_bits_left(const kzstd_rbits& r) { return r.remaining * 8 + r.valid; }

// Repositions a reader (after init) so that `left` bits of its stream remain
// unread, keeping the invariants above.
KZSTD_INLINE void kzstd_rbits_seek(kzstd_rbits& r, uint64_t left) {
  if (left >= 64) {
    r.remaining = (left >> 3) - 7;  // the unread top bit is in the loaded word's last byte
    const uint32_t used = static_cast<uint32_t>(r.remaining * 8 + 64 - left);
    r.bits = kzstd_rd64le(r.start + r.remaining) << used;
    r.valid = 64 - used;
    return;
  }
  // Fewer than 8 bytes hold unread bits: load them one at a time.
  const uint32_t bytes = static_cast<uint32_t>((left + 7) >> 3);
  uint64_t c = 0;
  for (uint32_t i = 0; i < bytes; ++i) c |= uint64_t{r.start[bytes - 1 - i]} << (56 - 8 * i);
  const uint32_t used = bytes * 8 - static_cast<uint32_t>(left);
  r.remaining = 0;
  r.bits = c << used;
  r.valid = static_cast<uint32_t>(left);
}

// Whether the stream was consumed exactly: every bit read, none invented.
KZSTD_INLINE bool kzstd_rbits_finished(const kzstd_rbits& r) {
  return r.remaining == 0 && r.valid == 0 && r.exhausted == 0;
}
