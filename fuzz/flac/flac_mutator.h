// Structure-aware mutation of bare FLAC frames: the frames are found by their
// sync code and CRC-8, one frame's header fields, subframe header or body is
// changed (or a frame is duplicated, dropped or cut), and every frame's CRC-8
// and CRC-16 is sealed again, so that the mutation reaches the subframe
// decoders instead of stopping at a checksum.
#pragma once

#include <cstdint>

#include "fuzz_mutate.h"

namespace fuzzmut {

// What a frame header says about the stream, for callers that must agree with it.
struct FlacFormat {
  std::uint32_t channels = 0;
  std::uint32_t bits_per_sample = 0;  // 0: the header leaves it to the stream
  std::uint32_t block_size = 0;
};

// Mutates the frames in `frames` (bytes before the first frame and after the
// last one are kept). False when no frame header is found.
bool mutate_flac_frames(Bytes& frames, std::size_t max_size, Rng& rng);

// The format of the first frame, if there is one.
bool first_flac_format(const Bytes& frames, FlacFormat& format);

}  // namespace fuzzmut
