// Bit reader refills: line fetches from the push source (4096 bytes per
// request), the byte-wise tail of a line, and the lazy CRC-16 fold.
#include <cstring>

#include "flac_bits.h"
#include "flac_crc16.h"

void kflac__reset_bits(kflac_bits& b) {
  b.cache = 0;
  b.count = 0;
  b.pos = kflac_carry;
  b.end = kflac_carry;
  b.crc_pos = kflac_carry;
  b.crc16 = 0;
}

void kflac__update_crc16(kflac_bits& b) {
  const std::uint32_t to = kflac__consumed_pos(b);
  if (to > b.crc_pos) b.crc16 = kflac__crc16(b.crc16, b.buf + b.crc_pos, to - b.crc_pos);
  b.crc_pos = to;
}

namespace {

// Replaces the used-up line (pos == end) by the next one. The bytes still in the
// cache (at most 7 whole ones) move into the carry area with the rest of the
// old line's last eight bytes, so they stay addressable for the CRC-16.
bool fetch_line(kflac_bits& b) {
  kflac__update_crc16(b);
  const std::uint32_t keep_from = b.end - kflac_carry;
  std::memmove(b.buf, b.buf + keep_from, kflac_carry);
  b.crc_pos -= keep_from;
  const std::uint64_t got = b.read_fn(b.ctx, b.buf + kflac_carry, kflac_line_bytes);
  b.pos = kflac_carry;
  b.end = kflac_carry + static_cast<std::uint32_t>(got);
  return got > 0;
}

}  // namespace

bool kflac__fill(kflac_bits& b, std::uint32_t need) {
  for (;;) {
    if (b.end - b.pos >= 8) {
      kflac__refill_fast(b.cache, b.count, b.pos, b.buf);
      return true;  // 56 or more bits now
    }
    while (b.count <= 55 && b.pos < b.end) {
      b.cache |= static_cast<std::uint64_t>(b.buf[b.pos++]) << (56 - b.count);
      b.count += 8;
    }
    if (b.count >= need) return true;
    if (!fetch_line(b)) {
      // The input ends inside this field: like every read that runs out, it
      // takes the bits that were there and leaves the reader empty. A step
      // that ends the stream here has then taken, and counts as consumed,
      // every byte it was given; a step that waits for more input rolls the
      // reader back anyway.
      b.cache = 0;
      b.count = 0;
      return false;
    }
  }
}

#if !defined(__x86_64__) && !defined(__i386__)
std::uint16_t kflac__crc16_clmul(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
  return kflac__crc16_bytes(crc, p, n);
}
#endif
