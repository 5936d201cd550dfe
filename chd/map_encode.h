// Encoder of the Huffman-coded hunk map of compressed version 5 images.
// Internal to the container library.
#pragma once

#include <cstdint>

#include "kchd_memory.h"

namespace kchd_detail {

// One hunk as the map records it.
struct MapHunk {
  std::uint8_t kind;     // 0-3 codec, 4 uncompressed, 5 copy of an earlier hunk
  std::uint32_t length;  // stored bytes (kinds 0-4)
  std::uint64_t offset;  // file offset (kinds 0-4) or the copied hunk's index (kind 5)
  std::uint16_t crc;     // CRC-16 of the decoded hunk (kinds 0-4)
};

// Appends the map (16-byte header, then the coded bit stream) for `count`
// hunks whose stored bytes follow one another from `first_offset`. False
// when memory runs out.
bool encode_compressed_map(const MapHunk* hunks, std::uint32_t count, std::uint32_t hunk_bytes,
                           std::uint64_t first_offset, Array<std::uint8_t>& out);

}  // namespace kchd_detail
