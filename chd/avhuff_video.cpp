// Video of A/V hunks: rows of YUY2 pixels (Y0 Cb Y1 Cr per pair), coded as
// byte deltas in three planes, Y, Cb and Cr, each with its own code of 272
// symbols read in run-length form:
//
//   symbol     meaning
//   0-255      add the symbol to the plane's last value (mod 256), emit it
//   256-263    emit the last value 8 to 15 times (symbol - 248)
//   264-271    emit the last value 16 << (symbol - 264) times (16 to 2048)
//
// All three planes share one bit stream, read in pixel order. Runs never
// cross a row end: every plane's run count is cleared after each row, while
// the last values carry on into the next row. The section starts with one
// byte that is skipped, then the three tables, each on a byte boundary.
#include <algorithm>
#include <cstring>

#include "avhuff.h"

namespace kchd_detail {

namespace {

constexpr std::uint32_t kVideoSymbols = 272;
constexpr std::uint32_t kFirstRun = 256;
constexpr std::uint32_t kFirstLongRun = 264;
constexpr std::uint32_t kCodeBits = 16;
// Each plane's full table takes 128 KiB, and busy pictures probe it all over.
// The codes of busy areas are mostly short, so a 2 KiB table of the codes of
// up to 10 bits, taken from the full one for every hunk, keeps most probes
// in the first-level cache.
constexpr std::uint32_t kSmallBits = 10;
using SmallTable = std::uint16_t[1u << kSmallBits];

// Entry 0 (no code of at most kSmallBits bits starts here) sends the decoder
// to the full table.
void fill_small(const std::uint16_t* lookup, SmallTable& small) {
  for (std::uint32_t i = 0; i < (1u << kSmallBits); ++i) {
    const std::uint16_t e = lookup[i << (kCodeBits - kSmallBits)];
    small[i] = (e & 0x1F) <= kSmallBits ? e : 0;
  }
}

// The pixel stream's bit reader: MSB first, with a 64-bit window so that a
// refill serves at least three codes. Bytes past the end read as zeros; the
// reader notes how far it went, and the caller tests that afterwards.
//
//   window: | next bit (63) ... | `bits` valid bits | bits of the next byte(s), or 0 |
//
// A refill may leave bits of a byte it did not count below the valid ones;
// the refill that counts that byte ORs the same bits into the same place.
class PixelBits {
 public:
  PixelBits(const std::uint8_t* data, std::uint64_t length) : data_(data), length_(length) {}

  // One symbol: through the small table when its code is that short, else
  // through the full one indexed by the next 16 bits. A bit pattern no code
  // starts (entry length 0) marks the stream bad and gives symbol 0 after
  // one bit, as the table decoder of encoding_huffman does.
  [[gnu::always_inline]] std::uint32_t decode(const std::uint16_t* small, const std::uint16_t* lookup) {
    if (bits_ < static_cast<int>(kCodeBits)) refill();
    std::uint32_t entry = small[window_ >> (64 - kSmallBits)];
    if (entry == 0) [[unlikely]]
      entry = lookup[window_ >> (64 - kCodeBits)];
    std::uint32_t length = entry & 0x1F;  // bits 0-4: code length; 5-15: symbol
    if (length == 0) [[unlikely]] {
      bad_ = true;
      entry = 0;
      length = 1;
    }
    window_ <<= length;
    bits_ -= static_cast<int>(length);
    return entry >> 5;
  }

  // True when a bad code was met or more bits were taken than the span holds.
  bool failed() const { return bad_ || position_ * 8 - static_cast<std::uint64_t>(bits_) > length_ * 8; }

 private:
  [[gnu::always_inline]] void refill() {
    if (length_ >= 8 && position_ <= length_ - 8) [[likely]] {
      std::uint64_t w = 0;
      for (int i = 0; i < 8; ++i) w = w << 8 | data_[position_ + static_cast<std::uint64_t>(i)];
      window_ |= w >> bits_;
      const int take = (63 - bits_) >> 3;
      position_ += static_cast<std::uint64_t>(take);
      bits_ += 8 * take;
      return;
    }
    while (bits_ <= 56) {
      if (position_ < length_) window_ |= std::uint64_t{data_[position_]} << (56 - bits_);
      ++position_;
      bits_ += 8;
    }
  }

  const std::uint8_t* data_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
  std::uint64_t window_ = 0;
  int bits_ = 0;
  bool bad_ = false;
};

// A plane's state while a frame is decoded, kept in locals: the output bytes
// could alias anything in memory, which would force a reload after every store.
struct Plane {
  const std::uint16_t* small;
  const std::uint16_t* lookup;
  std::uint32_t run;
  std::uint32_t previous;
};

// The next byte of one plane.
[[gnu::always_inline]] inline std::uint8_t next_byte(Plane& c, PixelBits& bits) {
  if (c.run != 0) {
    --c.run;
    return static_cast<std::uint8_t>(c.previous);
  }
  const std::uint32_t s = bits.decode(c.small, c.lookup);
  if (s < kFirstRun) {
    c.previous = (c.previous + s) & 0xFF;
  } else {
    c.run = (s < kFirstLongRun ? s - 248 : 16u << (s - kFirstLongRun)) - 1;
  }
  return static_cast<std::uint8_t>(c.previous);
}

[[gnu::always_inline]] inline void decode_row(Plane& y, Plane& cb, Plane& cr, PixelBits& bits, std::uint32_t pairs,
                                             std::uint8_t* out) {
  while (pairs != 0) {
    // A flat stretch: every plane still owes bytes, so no bits are read.
    const std::uint32_t flat = std::min({y.run / 2, cb.run, cr.run, pairs});
    if (flat != 0) {
      const std::uint8_t pair[4] = {static_cast<std::uint8_t>(y.previous), static_cast<std::uint8_t>(cb.previous),
                                    static_cast<std::uint8_t>(y.previous), static_cast<std::uint8_t>(cr.previous)};
      for (std::uint32_t i = 0; i < flat; ++i, out += 4) std::memcpy(out, pair, 4);
      y.run -= 2 * flat;
      cb.run -= flat;
      cr.run -= flat;
      pairs -= flat;
      continue;
    }
    out[0] = next_byte(y, bits);
    out[1] = next_byte(cb, bits);
    out[2] = next_byte(y, bits);
    out[3] = next_byte(cr, bits);
    out += 4;
    --pairs;
  }
}

}  // namespace

std::int32_t decode_av_video(AvDecoders& d, std::uint16_t* lookup, const std::uint8_t* in, std::uint32_t in_len,
                             std::uint32_t width, std::uint32_t height, std::uint8_t* out) {
  khuff_bits tables;
  khuff_bits_init(&tables, in, in_len);
  khuff_bits_remove(&tables, 8);
  std::uint64_t start = 0;  // the pixels start at the byte after the last table
  for (std::uint32_t k = 0; k < 3; ++k) {
    VideoContext& c = d.video[k];
    if (khuff_dec_init(&c.dec, kVideoSymbols, kCodeBits, lookup + k * kAvTableEntries, kAvTableEntries) != 0 ||
        khuff_read_tree_rle(&c.dec, &tables) != 0)
      return KCHD_ERR_DATA;
    start = khuff_bits_flush(&tables);
    c.run = 0;
    c.previous = 0;
  }
  PixelBits bits(in + start, in_len - start);
  SmallTable small[3];
  for (std::uint32_t k = 0; k < 3; ++k) fill_small(d.video[k].dec.lookup, small[k]);
  Plane y{small[0], d.video[0].dec.lookup, 0, 0}, cb{small[1], d.video[1].dec.lookup, 0, 0},
      cr{small[2], d.video[2].dec.lookup, 0, 0};
  const std::uint64_t stride = std::uint64_t{2} * width;
  for (std::uint32_t row = 0; row < height; ++row, out += stride) {
    decode_row(y, cb, cr, bits, width / 2, out);
    y.run = cb.run = cr.run = 0;
  }
  d.video[0].previous = y.previous;
  d.video[1].previous = cb.previous;
  d.video[2].previous = cr.previous;
  // A stream that ran out, or held a code its table does not have, decoded
  // zeros somewhere: the frame is not what was stored.
  return bits.failed() ? KCHD_ERR_DATA : KCHD_OK;
}

}  // namespace kchd_detail
