// Frame layer (RFC 9639, section 9.1): the search for the next frame sync, the
// frame header with its CRC-8, the subframes, and the frame's CRC-16.
#include "flac_bits.h"

namespace {

enum class Header { ok, skip, need_input };

// Reads one header byte into the running CRC-8.
inline bool header_byte(kflac_bits& b, std::uint8_t& crc8, std::uint32_t& v) {
  if (!kflac__read_bits(b, 8, v)) return false;
  crc8 = kflac__crc8_table[crc8 ^ v];
  return true;
}

// The coded frame or sample number, in the extended UTF-8 form of up to seven
// bytes (RFC 9639, section 9.1.5).
Header read_utf8_coded_number(kflac_bits& b, std::uint8_t& crc8, std::uint64_t& value) {
  std::uint32_t x;
  if (!header_byte(b, crc8, x)) return Header::need_input;
  std::uint32_t extra;
  if (x < 0x80) {
    value = x;
    return Header::ok;
  } else if ((x & 0xE0) == 0xC0) {
    value = x & 0x1F, extra = 1;
  } else if ((x & 0xF0) == 0xE0) {
    value = x & 0x0F, extra = 2;
  } else if ((x & 0xF8) == 0xF0) {
    value = x & 0x07, extra = 3;
  } else if ((x & 0xFC) == 0xF8) {
    value = x & 0x03, extra = 4;
  } else if ((x & 0xFE) == 0xFC) {
    value = x & 0x01, extra = 5;
  } else if (x == 0xFE) {
    value = 0, extra = 6;
  } else {
    return Header::skip;  // 0xFF, or a continuation byte in first place
  }
  for (; extra; --extra) {
    if (!header_byte(b, crc8, x)) return Header::need_input;
    value = (value << 6) | (x & 0x3F);
  }
  return Header::ok;
}

struct ParsedHeader {
  std::uint32_t block_size;        // 1 .. 65536
  std::uint32_t bits_per_sample;   // 0: the stream's
  std::uint8_t channel_assignment;
  std::uint8_t crc8;
  std::uint32_t sample_rate;
  bool variable;
  std::uint64_t number;
};

// The header after the 14-bit sync code (whose byte's two low bits are low2). Candidates with reserved values or a
// wrong CRC-8 are skipped; the search then goes on from the next byte boundary.
Header parse_header(kflac_bits& b, std::uint32_t low2, ParsedHeader& h) {
  static constexpr std::uint8_t kBitsBySizeCode[8] = {0, 8, 12, 0, 16, 20, 24, 32};
  std::uint8_t crc8 = kflac__crc8_table[0xFF];
  std::uint32_t x = low2;
  if (x & 2) return Header::skip;  // reserved bit
  h.variable = x & 1;
  crc8 = kflac__crc8_table[crc8 ^ (0xF8u | x)];

  if (!header_byte(b, crc8, x)) return Header::need_input;
  const std::uint32_t size_code = x >> 4;
  const std::uint32_t rate_code = x & 15;
  if (size_code == 0) return Header::skip;

  if (!header_byte(b, crc8, x)) return Header::need_input;
  h.channel_assignment = static_cast<std::uint8_t>(x >> 4);
  const std::uint32_t bits_code = (x >> 1) & 7;
  if (h.channel_assignment > 10 || bits_code == 3 || (x & 1)) return Header::skip;
  h.bits_per_sample = kBitsBySizeCode[bits_code];

  if (Header r = read_utf8_coded_number(b, crc8, h.number); r != Header::ok) return r;

  if (size_code == 1) {
    h.block_size = 192;
  } else if (size_code <= 5) {
    h.block_size = 576u << (size_code - 2);
  } else if (size_code == 6) {
    if (!header_byte(b, crc8, x)) return Header::need_input;
    h.block_size = x + 1;
  } else if (size_code == 7) {
    std::uint32_t lo;
    if (!header_byte(b, crc8, x) || !header_byte(b, crc8, lo)) return Header::need_input;
    h.block_size = ((x << 8) | lo) + 1;
  } else {
    h.block_size = 256u << (size_code - 8);
  }

  static constexpr std::uint32_t kRates[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                               22050, 24000, 32000,  44100,  48000, 96000};
  if (rate_code == 15) return Header::skip;
  if (rate_code < 12) {
    h.sample_rate = kRates[rate_code];
  } else if (rate_code == 12) {
    if (!header_byte(b, crc8, x)) return Header::need_input;
    h.sample_rate = x * 1000;
  } else {
    std::uint32_t lo;
    if (!header_byte(b, crc8, x) || !header_byte(b, crc8, lo)) return Header::need_input;
    h.sample_rate = (x << 8) | lo;
    if (rate_code == 14) h.sample_rate *= 10;
  }

  if (!kflac__read_bits(b, 8, x)) return Header::need_input;
  if (x != crc8) return Header::skip;
  h.crc8 = crc8;
  return Header::ok;
}

// Finds the next frame sync code: 0xFF, then a byte whose top six bits are
// 111110 (RFC 9639, section 9.1). A 0xFF followed by another 0xFF leaves the
// second one as the new candidate, so junk that ends in 0xFF does not hide
// the frame behind it. The CRC-16 restarts at every candidate 0xFF, so it
// covers the frame from its first sync byte. `low2` receives the two bits of
// the second byte that follow the sync code.
bool find_sync(kflac_bits& b, std::uint32_t& low2) {
  kflac__align(b);
  bool after_ff = false;
  for (;;) {
    if (!after_ff) kflac__crc16_restart(b);
    std::uint32_t x;
    if (!kflac__read_bits(b, 8, x)) return false;
    if (after_ff && (x >> 2) == 0x3E) {
      low2 = x & 3;
      return true;
    }
    if (x == 0xFF && after_ff) {
      b.crc16 = 0;
      b.crc_pos = kflac__consumed_pos(b) - 1;
    }
    after_ff = x == 0xFF;
  }
}

// The channel that carries the difference signal, one bit wider than the
// others; -1 for independent channels.
inline int side_channel(std::uint32_t assignment) {
  if (assignment == 8 || assignment == 10) return 1;
  if (assignment == 9) return 0;
  return -1;
}

}  // namespace

kflac_status kflac__read_and_decode_next_flac_frame(kflac_decoder& d) {
  kflac_bits& b = d.bits;
  kflac_frame& f = d.frame;
  f.remaining = 0;
  f.block_size = 0;
  for (;;) {
    std::uint32_t low2;
    if (!find_sync(b, low2)) return kflac_status::need_input;
    ParsedHeader h;
    const Header r = parse_header(b, low2, h);
    if (r == Header::need_input) return kflac_status::need_input;
    if (r == Header::skip) continue;

    // A header with a valid CRC-8 is taken as a frame: from here on any
    // disagreement with the stream fails the frame instead of skipping it.
    const std::uint32_t channels = h.channel_assignment < 8 ? h.channel_assignment + 1u : 2u;
    if ((h.bits_per_sample && h.bits_per_sample != d.bits_per_sample) || h.block_size > d.max_block_size ||
        channels != d.channels)
      return kflac_status::bad;

    f = kflac_frame{};
    f.sample_number = h.variable ? h.number : 0;
    f.frame_number = h.variable ? 0 : static_cast<std::uint32_t>(h.number);
    f.sample_rate = h.sample_rate;
    f.block_size = static_cast<std::uint16_t>(h.block_size);
    f.channel_assignment = h.channel_assignment;
    f.bits_per_sample = d.bits_per_sample;
    f.crc8 = h.crc8;
    d.wide_channel = kflac_no_wide_channel;

    const std::uint32_t bs = h.block_size;
    const int side = side_channel(h.channel_assignment);
    for (std::uint32_t k = 0; k < channels; ++k) {
      kflac_subframe& sf = f.subframes[k];
      const bool is_side = static_cast<int>(k) == side;
      kflac_status st;
      if (is_side && d.bits_per_sample == 32) {
        st = kflac__decode_subframe_wide(b, sf, d.side64, bs);
        d.wide_channel = static_cast<std::uint8_t>(k);
      } else {
        sf.samples = d.samples + static_cast<std::size_t>(k) * bs;
        st = kflac__decode_subframe(b, sf, d.bits_per_sample + (is_side ? 1u : 0u), bs);
      }
      if (st != kflac_status::ok) {
        f.block_size = 0;
        return st;
      }
    }

    // Zero padding to a byte boundary, then the CRC-16 of everything from the
    // first sync byte up to here.
    kflac__align(b);
    kflac__update_crc16(b);
    const std::uint16_t computed = b.crc16;
    std::uint32_t stored;
    if (!kflac__read_bits(b, 16, stored)) {
      f.block_size = 0;
      return kflac_status::need_input;
    }
    if (stored == computed) {
      f.remaining = bs;
      return kflac_status::ok;
    }
    f.block_size = 0;  // dropped; search on after the CRC field
  }
}
