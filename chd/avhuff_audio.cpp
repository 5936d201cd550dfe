// Audio of A/V hunks. Each channel is a sequence of 16-bit deltas: a sample
// is the previous one plus the delta, modulo 2^16, starting from 0 in every
// channel. The deltas are stored three ways:
//   raw      S big-endian 16-bit deltas (a channel may hold more bytes);
//   Huffman  two run-length code tables (high bytes, then low bytes), each
//            starting on a byte boundary, shared by all channels; each
//            channel is its own bit stream of S (high, low) symbol pairs;
//   FLAC     bare mono 16-bit FLAC frames (the FLAC format, no marker or
//            metadata) of the samples themselves.
// Samples are written big-endian, channel after channel.
#include "avhuff.h"

namespace kchd_detail {

namespace {

constexpr std::uint32_t kRawCoding = 0;
constexpr std::uint32_t kFlacCoding = 0xFFFF;

void put_sample(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

std::int32_t raw_channel(const std::uint8_t* in, std::uint32_t size, std::uint32_t samples, std::uint8_t* out) {
  if (size < 2 * samples) return KCHD_ERR_DATA;
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < samples; ++i) {
    previous += static_cast<std::uint32_t>(in[2 * i]) << 8 | in[2 * i + 1];
    put_sample(out + 2 * i, previous);
  }
  return KCHD_OK;
}

std::int32_t huffman_channel(const AvDecoders& d, const std::uint8_t* in, std::uint32_t size, std::uint32_t samples,
                             std::uint8_t* out) {
  khuff_bits bits;
  khuff_bits_init(&bits, in, size);
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < samples; ++i) {
    const std::uint32_t high = khuff_dec_decode_one(&d.audio_high, &bits);
    const std::uint32_t low = khuff_dec_decode_one(&d.audio_low, &bits);
    previous += high << 8 | low;
    put_sample(out + 2 * i, previous);
  }
  return khuff_bits_overflow(&bits) ? KCHD_ERR_DATA : KCHD_OK;
}

std::int32_t flac_channel(const std::uint8_t* in, std::uint32_t size, std::uint32_t samples, std::int16_t* buffer,
                          std::uint8_t* out) {
  const FlacResult r = decode_flac_frames(in, size, buffer, samples, 1, samples);
  if (r.error) return r.error;
  if (r.frames != samples) return KCHD_ERR_DATA;
  for (std::uint32_t i = 0; i < samples; ++i) put_sample(out + 2 * i, static_cast<std::uint16_t>(buffer[i]));
  return KCHD_OK;
}

// The high-byte and low-byte codes from the T bytes of tables.
std::int32_t read_tables(AvDecoders& d, std::uint16_t* lookup, const std::uint8_t* in, std::uint32_t size) {
  khuff_bits bits;
  khuff_bits_init(&bits, in, size);
  khuff_dec* decoders[2] = {&d.audio_high, &d.audio_low};
  for (int k = 0; k < 2; ++k) {
    if (khuff_dec_init(decoders[k], 256, 16, lookup + k * kAvTableEntries, kAvTableEntries) != 0 ||
        khuff_read_tree_rle(decoders[k], &bits) != 0)
      return KCHD_ERR_DATA;
    khuff_bits_flush(&bits);
  }
  return KCHD_OK;
}

}  // namespace

std::int64_t decode_av_audio(AvState& av, AvDecoders& d, const AvAudio& a) {
  std::uint32_t pos = 0;
  std::int16_t* flac = nullptr;
  if (a.coding == kFlacCoding) {
    flac = av_flac_buffer(av, a.samples);
    if (!flac) return KCHD_ERR_NOMEM;
  } else if (a.coding != kRawCoding) {
    std::uint16_t* lookup = av_lookup_tables(av);
    if (!lookup) return KCHD_ERR_NOMEM;
    if (a.coding > a.data_length) return KCHD_ERR_DATA;
    if (std::int32_t r = read_tables(d, lookup, a.data, a.coding)) return r;
    pos = a.coding;
  }
  std::uint8_t* out = a.out;
  for (std::uint32_t c = 0; c < a.channels; ++c, out += 2 * a.samples) {
    const std::uint32_t size = static_cast<std::uint32_t>(a.sizes[2 * c]) << 8 | a.sizes[2 * c + 1];
    if (size > a.data_length - pos) return KCHD_ERR_DATA;
    const std::uint8_t* in = a.data + pos;
    const std::int32_t r = a.coding == kRawCoding    ? raw_channel(in, size, a.samples, out)
                           : a.coding == kFlacCoding ? flac_channel(in, size, a.samples, flac, out)
                                                     : huffman_channel(d, in, size, a.samples, out);
    if (r) return r;
    pos += size;
  }
  return pos;
}

}  // namespace kchd_detail
