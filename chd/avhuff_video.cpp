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

// The next byte of one plane.
inline std::uint8_t next_byte(VideoContext& c, khuff_bits& bits) {
  if (c.run != 0) {
    --c.run;
    return static_cast<std::uint8_t>(c.previous);
  }
  const std::uint32_t s = khuff_dec_decode_one(&c.dec, &bits);
  if (s < kFirstRun) {
    c.previous = (c.previous + s) & 0xFF;
  } else {
    c.run = (s < kFirstLongRun ? s - 248 : 16u << (s - kFirstLongRun)) - 1;
  }
  return static_cast<std::uint8_t>(c.previous);
}

void decode_row(VideoContext& y, VideoContext& cb, VideoContext& cr, khuff_bits& bits, std::uint32_t pairs,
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
  khuff_bits bits;
  khuff_bits_init(&bits, in, in_len);
  khuff_bits_remove(&bits, 8);
  for (std::uint32_t k = 0; k < 3; ++k) {
    VideoContext& c = d.video[k];
    if (khuff_dec_init(&c.dec, kVideoSymbols, 16, lookup + k * kAvTableEntries, kAvTableEntries) != 0 ||
        khuff_read_tree_rle(&c.dec, &bits) != 0)
      return KCHD_ERR_DATA;
    khuff_bits_flush(&bits);
    c.run = 0;
    c.previous = 0;
  }
  VideoContext& y = d.video[0];
  VideoContext& cb = d.video[1];
  VideoContext& cr = d.video[2];
  const std::uint64_t stride = std::uint64_t{2} * width;
  for (std::uint32_t row = 0; row < height; ++row, out += stride) {
    decode_row(y, cb, cr, bits, width / 2, out);
    y.run = cb.run = cr.run = 0;
  }
  // A stream that ran out, or held a code its table does not have, decoded
  // zeros somewhere: the frame is not what was stored.
  return khuff_bits_overflow(&bits) ? KCHD_ERR_DATA : KCHD_OK;
}

}  // namespace kchd_detail
