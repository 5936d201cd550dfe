// Bit reader of the FLAC decoder: inline field reads on the 64-bit cache, with
// the refill, line fetch and CRC-16 folding out of line (flac_bits.cpp).
#pragma once

#include <cstdint>
#include <cstring>

#include "flac_internal.h"
#include "flac_tables.h"

inline std::uint64_t kflac__load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

// Leading zeros of a 64-bit word (64 for 0) from the top four bits through
// clz_table_4, narrowing the word by 32, 16, 8 and 4 bits while they are zero.
inline std::uint32_t kflac__clz_portable(std::uint64_t x) {
  if (x >> 60) return clz_table_4[x >> 60] - 1;
  if (x == 0) return 64;
  std::uint32_t n = 0;
  if (!(x >> 32)) { n = 32; x <<= 32; }
  if (!(x >> 48)) { n += 16; x <<= 16; }
  if (!(x >> 56)) { n += 8; x <<= 8; }
  if (!(x >> 60)) { n += 4; x <<= 4; }
  return n + clz_table_4[x >> 60] - 1;
}

// Tops the cache up to 56..63 valid bits from eight bytes of the line. Needs
// count < 64 and at least eight bytes left in the line.
[[gnu::always_inline]] inline void kflac__refill_fast(std::uint64_t& cache, std::uint32_t& count,
                                                      std::uint32_t& pos, const std::uint8_t* buf) {
  cache |= kflac__load_be64(buf + pos) >> count;
  const std::uint32_t bytes = (63 - count) >> 3;
  pos += bytes;
  count += bytes * 8;
}

// Makes at least `need` (at most 56) bits valid in the cache, fetching lines
// from the source as needed; false when the input ends first, with the reader
// emptied: the bits of the unfinished field count as taken.
bool kflac__fill(kflac_bits& b, std::uint32_t need);

// Folds the consumed bytes not yet in the CRC-16 into it.
void kflac__update_crc16(kflac_bits& b);

inline std::uint32_t kflac__consumed_pos(const kflac_bits& b) { return b.pos - b.count / 8; }

// Input bytes fetched but not consumed; a partly consumed byte counts as consumed.
inline std::uint64_t kflac__unconsumed(const kflac_bits& b) { return (b.end - b.pos) + b.count / 8; }

inline void kflac__crc16_restart(kflac_bits& b) {
  b.crc16 = 0;
  b.crc_pos = kflac__consumed_pos(b);
}

// The next n bits (1..32) as an unsigned value.
inline bool kflac__read_bits(kflac_bits& b, std::uint32_t n, std::uint32_t& v) {
  if (b.count < n && !kflac__fill(b, n)) [[unlikely]]
    return false;
  v = static_cast<std::uint32_t>(b.cache >> (64 - n));
  b.cache <<= n;
  b.count -= n;
  return true;
}

inline bool kflac__read_uint8(kflac_bits& b, std::uint32_t n, std::uint8_t& v) {
  std::uint32_t x;
  if (!kflac__read_bits(b, n, x)) return false;
  v = static_cast<std::uint8_t>(x);
  return true;
}

// The next n bits (1..32), sign-extended from bit n - 1.
inline bool kflac__read_int32(kflac_bits& b, std::uint32_t n, std::int32_t& v) {
  std::uint32_t x;
  if (!kflac__read_bits(b, n, x)) return false;
  v = static_cast<std::int32_t>(x << (32 - n)) >> (32 - n);
  return true;
}

// The next n bits (1..64), sign-extended: up to 32 bits in one piece, wider
// values as their top n - 32 bits followed by 32 bits.
inline bool kflac__read_int64w(kflac_bits& b, std::uint32_t n, std::int64_t& v) {
  if (n <= 32) {
    std::int32_t x;
    if (!kflac__read_int32(b, n, x)) return false;
    v = x;
    return true;
  }
  std::int32_t hi;
  std::uint32_t lo;
  if (!kflac__read_int32(b, n - 32, hi) || !kflac__read_bits(b, 32, lo)) return false;
  v = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<std::int64_t>(hi)) << 32) | lo);
  return true;
}

// Counts zero bits up to and including the next one bit; the run may cross
// any number of words.
inline bool kflac__read_unary(kflac_bits& b, std::uint64_t& zeros) {
  zeros = 0;
  for (;;) {
    const std::uint32_t lz = kflac__clz_portable(b.cache);
    if (lz < b.count) {
      b.cache = (b.cache << lz) << 1;
      b.count -= lz + 1;
      zeros += lz;
      return true;
    }
    zeros += b.count;
    b.cache = 0;
    b.count = 0;
    if (!kflac__fill(b, 1)) return false;
  }
}

// Drops the bits up to the next byte boundary (whole bytes enter the cache).
inline void kflac__align(kflac_bits& b) {
  const std::uint32_t n = b.count & 7;
  b.cache <<= n;
  b.count -= n;
}
