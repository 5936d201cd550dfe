// Pieces of the A/V codec shared by its files: the decoder block, the lookup
// tables and the two decoding stages. avhuff.cpp parses the hunk and calls
// the audio stage (avhuff_audio.cpp), then the video stage (avhuff_video.cpp).
#pragma once

#include <cstdint>

#include "encoding_huffman.h"
#include "kchd_internal.h"

namespace kchd_detail {

// One video plane's state: Y, Cb and Cr each keep their own code, a count of
// bytes still owed by the last run symbol and the last value produced.
struct VideoContext {
  khuff_dec dec;
  std::uint32_t run;
  std::uint32_t previous;
};

// The decoder block: one allocation per handle, rebuilt from each hunk's tables.
struct AvDecoders {
  VideoContext video[3];
  khuff_dec audio_high;
  khuff_dec audio_low;
};

inline constexpr std::uint32_t kAvTableEntries = 65536;  // 16-bit codes, one probe each

// The three lookup tables, made on first use; null when memory runs out.
// Audio uses tables 0 and 1, the video planes all three.
std::uint16_t* av_lookup_tables(AvState& av);
// The FLAC channel buffer, grown to at least `samples`; null when memory runs out.
std::int16_t* av_flac_buffer(AvState& av, std::uint32_t samples);

// Where the audio of a hunk lies and how it is laid out in the frame.
struct AvAudio {
  std::uint32_t channels;
  std::uint32_t samples;         // per channel, not 0
  std::uint32_t coding;          // 0 raw, 0xFFFF FLAC, otherwise bytes of Huffman tables
  const std::uint8_t* sizes;     // channel sizes, 2 bytes each
  const std::uint8_t* data;      // tables (Huffman) then the channels
  std::uint32_t data_length;     // bytes from data to the end of the hunk
  std::uint8_t* out;             // channel 0's first sample in the frame
};
// Decodes every channel into the frame. Returns the bytes of the hunk the
// audio took (at most data_length), or a negative result.
std::int64_t decode_av_audio(AvState& av, AvDecoders& d, const AvAudio& a);

// Decodes the video section (skipped byte, three tables, coded pixels) into
// `height` rows of `width` pixels at out.
std::int32_t decode_av_video(AvDecoders& d, std::uint16_t* lookup, const std::uint8_t* in, std::uint32_t in_len,
                             std::uint32_t width, std::uint32_t height, std::uint8_t* out);

}  // namespace kchd_detail
