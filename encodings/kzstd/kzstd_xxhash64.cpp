// XXH64: four 64-bit lanes over 32-byte stripes, then the tail in 8-, 4- and
// 1-byte steps and a final avalanche, as the xxHash algorithm document describes XXH64.
#include "kzstd_xxhash64.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr uint64_t p1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t p2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t p3 = 0x165667B19E3779F9ull;
constexpr uint64_t p4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t p5 = 0x27D4EB2F165667C5ull;

// The copy through memcpy allows any alignment of p. The value is in host byte order, and XXH64
// defines its input words as little-endian.
uint64_t rd64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t rd32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint64_t round(uint64_t acc, uint64_t input) { return std::rotl(acc + input * p2, 31) * p1; }

uint64_t merge(uint64_t acc, uint64_t lane) { return (acc ^ round(0, lane)) * p1 + p4; }

// Consumes whole stripes from p, returns the number of bytes used.
uint64_t stripes(uint64_t* v, const uint8_t* p, uint64_t size) {
  uint64_t v0 = v[0], v1 = v[1], v2 = v[2], v3 = v[3];
  uint64_t i = 0;
  // Only whole stripes are taken: for size 70 the loop runs twice and returns 64, leaving 6 bytes
  // to the caller.
  for (; i + 32 <= size; i += 32) {
    v0 = round(v0, rd64(p + i));
    v1 = round(v1, rd64(p + i + 8));
    v2 = round(v2, rd64(p + i + 16));
    v3 = round(v3, rd64(p + i + 24));
  }
  v[0] = v0;
  v[1] = v1;
  v[2] = v2;
  v[3] = v3;
  return i;
}

}  // namespace

void kzstd_xxh64_init(kzstd_xxh64* s, uint64_t seed) {
  s->v[0] = seed + p1 + p2;
  s->v[1] = seed + p2;
  s->v[2] = seed;
  s->v[3] = seed - p1;
  s->total = 0;
  s->buffered = 0;
}

// Between calls buffered stays below 32, so the buffer holds just the bytes that do not yet make a
// stripe. Splitting the input differently gives the same lanes.
void kzstd_xxh64_update(kzstd_xxh64* s, const uint8_t* data, uint64_t size) {
  s->total += size;
  if (s->buffered) {
    const uint64_t take = std::min<uint64_t>(32 - s->buffered, size);
    std::memcpy(s->buffer + s->buffered, data, take);
    s->buffered += static_cast<uint32_t>(take);
    data += take;
    size -= take;
    // Without this return the code below would start the buffer again from its first byte and lose
    // what has been gathered.
    if (s->buffered < 32) return;
    stripes(s->v, s->buffer, 32);
    s->buffered = 0;
  }
  const uint64_t used = stripes(s->v, data, size);
  std::memcpy(s->buffer, data + used, size - used);
  s->buffered = static_cast<uint32_t>(size - used);
}

// The state is only read, so a digest can be taken midway and updates can go on afterwards.
uint64_t kzstd_xxh64_digest(const kzstd_xxh64* s) {
  uint64_t h;
  // The test uses total, not buffered: after exactly 32 bytes the buffer is empty but the lanes
  // already carry the data.
  if (s->total >= 32) {
    h = std::rotl(s->v[0], 1) + std::rotl(s->v[1], 7) + std::rotl(s->v[2], 12) + std::rotl(s->v[3], 18);
    for (const uint64_t lane : s->v) h = merge(h, lane);
  } else {
    h = s->v[2] + p5;  // v[2] is the seed until a stripe is hashed
  }
  h += s->total;
  const uint8_t* p = s->buffer;
  uint32_t n = s->buffered;
  // The tail is at most 31 bytes. With 15 left, this loop takes 8, the next step 4 and the last
  // loop the remaining 3 singly.
  for (; n >= 8; n -= 8, p += 8) h = std::rotl(h ^ round(0, rd64(p)), 27) * p1 + p4;
  if (n >= 4) {
    h = std::rotl(h ^ (uint64_t{rd32(p)} * p1), 23) * p2 + p3;
    n -= 4;
    p += 4;
  }
  for (; n > 0; --n, ++p) h = std::rotl(h ^ (*p * p5), 11) * p1;
  h ^= h >> 33;
  h *= p2;
  h ^= h >> 29;
  h *= p3;
  h ^= h >> 32;
  return h;
}
