// Text forms of an image for people and programs: the JSON description of
// `chd-tool info` (also a mount's info.json), tag and checksum spelling, and
// the image's overall SHA-1 as its header carries it.
#pragma once

#include <cstdint>
#include <string>

#include "image.h"

namespace app {

// One JSON object, ending in a newline: sizes, codecs, stored size and ratio,
// the header's checksums, the tracks and the metadata entries.
std::string info_json(const Image& image);

// Lower-case hexadecimal of `n` bytes.
std::string hex(const std::uint8_t* bytes, std::size_t n);

// A four-character tag as text ("cdlz"); tags with other bytes in hexadecimal.
std::string tag_name(std::uint32_t tag);

// The SHA-1 a version 4 or 5 header carries for data and metadata together:
// the SHA-1 of the raw (data) SHA-1 followed by, for each metadata entry whose
// flags have bit 0 set, its 4-byte tag and the SHA-1 of its payload, these
// 24-byte records sorted in byte order.
void overall_sha1(const kchd* handle, const std::uint8_t raw_sha1[20], std::uint8_t out[20]);

}  // namespace app
