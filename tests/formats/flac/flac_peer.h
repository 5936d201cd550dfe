// libFLAC as a black-box peer for the tests and the benchmark: encodes PCM into
// a FLAC stream (keeping the frames apart from the stream header) and decodes
// whole FLAC files into interleaved 32-bit samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flacpeer {

struct EncodeOptions {
  unsigned channels = 2;
  unsigned bits = 16;
  unsigned sample_rate = 44100;
  unsigned level = 5;
  unsigned block_size = 4096;
};

struct Encoded {
  std::vector<std::uint8_t> frames;     // the bare frames, stream header stripped
  std::vector<std::size_t> frame_ends;  // end offset of each frame in `frames`
};

// Encodes interleaved samples (right-justified, `bits` wide). False when the
// encoder refuses the settings.
bool encode(const std::vector<std::int32_t>& interleaved, const EncodeOptions& options, Encoded& out);

struct Decoded {
  unsigned channels = 0;
  unsigned bits = 0;
  unsigned sample_rate = 0;
  std::vector<std::int32_t> samples;  // interleaved
  bool ok = false;                    // reached the end without an error
};

// Decodes a complete FLAC file (marker, metadata, frames).
Decoded decode(const std::uint8_t* data, std::size_t size);

}  // namespace flacpeer
