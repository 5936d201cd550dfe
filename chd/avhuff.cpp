// The A/V Huffman codec ("avhu"): one frame of video with its audio and a
// little metadata per hunk. This file reads the hunk's header, checks every
// size against the compressed bytes and the destination, lays out the
// decoded frame and keeps the handle's reusable decoder state.
//
// Compressed hunk (integers big-endian):
//
//   offset  size  field
//   0       1     M  metadata bytes
//   1       1     N  audio channels, 1 to 16
//   2       2     S  samples per channel
//   4       2     W  pixels per row, even
//   6       2     H  rows
//   8       2     T  audio coding: 0 raw deltas, 0xFFFF FLAC frames,
//                    otherwise T bytes of Huffman code tables
//   10      2N    compressed size of each channel's audio
//   10+2N   M     metadata
//   then          audio, only when S is not 0: the T bytes of tables
//                 (Huffman coding), then each channel's bytes in order
//   then          video, to the end of the hunk
//
// Decoded frame: "chav", the 8 header bytes M N S W H, the metadata, N
// channels of S big-endian samples, H rows of 2W bytes, then zeros.
#include <cstring>
#include <new>

#include "avhuff.h"
#include "kchd_test_hooks.h"

using namespace kchd_detail;

namespace {

constexpr std::uint32_t kHunkHeaderBytes = 10;
constexpr std::uint32_t kFrameHeaderBytes = 12;
constexpr std::uint32_t kMaxChannels = 16;
constexpr std::uint8_t kFrameTag[4] = {'c', 'h', 'a', 'v'};

std::uint32_t be16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }

// Bytes of a decoded frame without its zero tail. At most about 8.6 GB, so
// 64 bits hold it.
std::uint64_t frame_bytes(std::uint64_t meta, std::uint64_t channels, std::uint64_t samples, std::uint64_t width,
                          std::uint64_t height) {
  return kFrameHeaderBytes + meta + 2 * (channels * samples + width * height);
}

template <typename T>
Block<T> av_allocate(AvState& av, std::uint64_t count) {
  if (av.allocation_hook && !av.allocation_hook(av.allocation_user, count * sizeof(T))) return nullptr;
  return allocate<T>(count);
}

AvDecoders* decoder_block(AvState& av) {
  if (!av.decoders) av.decoders = av_allocate<AvDecoders>(av, 1);
  return av.decoders.get();
}

}  // namespace

namespace kchd_detail {

std::uint16_t* av_lookup_tables(AvState& av) {
  if (!av.lookup) av.lookup = av_allocate<std::uint16_t>(av, 3 * std::uint64_t{kAvTableEntries});
  return av.lookup.get();
}

std::int16_t* av_flac_buffer(AvState& av, std::uint32_t samples) {
  if (samples > av.flac_capacity || !av.flac_samples) {
    Block<std::int16_t> grown = av_allocate<std::int16_t>(av, samples);
    if (!grown) return nullptr;
    av.flac_samples = std::move(grown);
    av.flac_capacity = samples;
  }
  return av.flac_samples.get();
}

std::int32_t decode_avhuff(kchd* h, const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* out,
                           std::uint32_t out_len) {
  if (in_len < kHunkHeaderBytes) return KCHD_ERR_DATA;
  const std::uint32_t meta = in[0], channels = in[1], samples = be16(in + 2), width = be16(in + 4),
                      height = be16(in + 6), coding = be16(in + 8);
  if (channels < 1 || channels > kMaxChannels || width % 2 != 0) return KCHD_ERR_DATA;
  AvDecoders* d = decoder_block(h->av);
  if (!d) return KCHD_ERR_NOMEM;
  const std::uint32_t sizes_end = kHunkHeaderBytes + 2 * channels;
  if (in_len < sizes_end) return KCHD_ERR_DATA;
  const std::uint64_t frame = frame_bytes(meta, channels, samples, width, height);
  if (out_len < frame) return KCHD_ERR_DATA;
  // Without samples there is no audio section, and the channel sizes mean nothing.
  std::uint64_t audio_bytes = 0;
  if (samples != 0)
    for (std::uint32_t c = 0; c < channels; ++c) audio_bytes += be16(in + kHunkHeaderBytes + 2 * c);
  if (sizes_end + meta + audio_bytes > in_len) return KCHD_ERR_DATA;

  std::memcpy(out, kFrameTag, 4);
  std::memcpy(out + 4, in, 8);
  std::memcpy(out + kFrameHeaderBytes, in + sizes_end, meta);
  // Audio and video overwrite every byte up to the frame's end.
  std::memset(out + frame, 0, out_len - frame);

  std::uint32_t pos = sizes_end + meta;
  std::uint8_t* audio_out = out + kFrameHeaderBytes + meta;
  if (samples != 0) {
    const AvAudio audio{channels, samples, coding, in + kHunkHeaderBytes, in + pos, in_len - pos, audio_out};
    const std::int64_t used = decode_av_audio(h->av, *d, audio);
    if (used < 0) return static_cast<std::int32_t>(used);
    pos += static_cast<std::uint32_t>(used);
  }
  std::uint16_t* lookup = av_lookup_tables(h->av);
  if (!lookup) return KCHD_ERR_NOMEM;
  return decode_av_video(*d, lookup, in + pos, in_len - pos, width, height,
                         audio_out + std::uint64_t{2} * channels * samples);
}

}  // namespace kchd_detail

void kchd__set_av_allocation_hook(kchd* handle, kchd_detail::AvAllocationHook hook, void* user) {
  if (!handle) return;
  handle->av.allocation_hook = hook;
  handle->av.allocation_user = user;
}

extern "C" {

int32_t kchd_decode_avhuff(kchd* handle, const uint8_t* compressed, uint32_t compressed_length,
                           uint8_t* destination, uint32_t destination_length) {
  if (!handle || (!compressed && compressed_length) || (!destination && destination_length)) return KCHD_ERR_ARG;
  return decode_avhuff(handle, compressed, compressed_length, destination, destination_length);
}

int32_t kchd_decode_av_for_test(const uint8_t* compressed, uint32_t compressed_length, uint8_t* destination,
                                uint32_t destination_length) {
  kchd* h = kchd_new();
  if (!h) return KCHD_ERR_NOMEM;
  const std::int32_t r = kchd_decode_avhuff(h, compressed, compressed_length, destination, destination_length);
  kchd_free(h);
  return r;
}

int32_t kchd_av_parse(const uint8_t* decoded, uint64_t length, kchd_av_frame* frame) {
  if (!decoded || !frame || length < kFrameHeaderBytes) return KCHD_ERR_ARG;
  const std::uint32_t meta = decoded[4], channels = decoded[5], samples = be16(decoded + 6),
                      width = be16(decoded + 8), height = be16(decoded + 10);
  if (std::memcmp(decoded, kFrameTag, 4) != 0 || channels > kMaxChannels ||
      frame_bytes(meta, channels, samples, width, height) > length)
    return KCHD_ERR_DATA;
  *frame = kchd_av_frame{};
  const std::uint8_t* p = decoded + kFrameHeaderBytes;
  frame->meta = meta ? p : nullptr;
  p += meta;
  for (std::uint32_t c = 0; c < channels; ++c, p += std::uint64_t{2} * samples) frame->audio[c] = p;
  frame->video = p;
  frame->meta_bytes = meta;
  frame->width = width;
  frame->height = height;
  frame->video_stride = 2 * width;
  frame->channels = channels;
  frame->samples = samples;
  return KCHD_OK;
}

}  // extern "C"
