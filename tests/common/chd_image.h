// Builds CHD headers, metadata and whole images in memory, so tests never
// need image files from elsewhere. Field layouts follow the CHD format of
// versions 1 to 5 (all integers big-endian).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace testsupport::chd {

constexpr std::uint32_t tag(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

void put_be(Bytes& b, std::size_t at, std::uint64_t value, int bytes);
void append_be(Bytes& b, std::uint64_t value, int bytes);

// Every field of every header version; header_bytes() writes those its version has.
struct Header {
  std::uint32_t version = 5;
  std::uint32_t length = 0;  // 0: the version's own header length
  // Versions 1 to 4.
  std::uint32_t flags = 0;
  std::uint32_t compression = 0;
  std::uint32_t total_hunks = 0;
  // Versions 1 and 2.
  std::uint32_t hunk_sectors = 0, cylinders = 0, heads = 0, sectors = 0, sector_length = 0;
  // Versions 3 to 5.
  std::uint64_t logical_bytes = 0;
  std::uint64_t metadata_offset = 0;
  std::uint32_t hunk_bytes = 0;
  std::array<std::uint8_t, 20> sha1{}, raw_sha1{}, parent_sha1{};
  // Version 5.
  std::array<std::uint32_t, 4> compressors{};
  std::uint64_t map_offset = 0;
  std::uint32_t unit_bytes = 0;
};

std::uint32_t standard_header_length(std::uint32_t version);  // 76, 80, 120, 108, 124
// The header as stored: magic, length, version and the version's fields,
// `length` bytes long (the version's own length unless set).
Bytes header_bytes(const Header& h);

// One metadata entry: 16-byte entry header and payload.
Bytes metadata_entry(std::uint32_t tag, std::uint8_t flags, const Bytes& payload, std::uint64_t next);
Bytes text(const std::string& s);

struct Metadata {
  std::uint32_t tag;
  Bytes payload;
  std::uint8_t flags = 0;
};
// Appends a chain of entries at the end of `file` and returns the offset of
// the first (0 when there are none).
std::uint64_t append_metadata(Bytes& file, const std::vector<Metadata>& entries);

// Track metadata text as CD images carry it ("CHT2" payloads).
std::string cd_track(int number, const std::string& type, const std::string& subtype, std::uint32_t frames,
                     std::uint32_t pregap = 0, const std::string& pgtype = "MODE1");

// A complete version 5 image with hunks stored uncompressed: header, 4-byte
// map, hunks (all-zero hunks are not stored), then the metadata chain.
struct V5Image {
  Bytes data;                 // the logical bytes
  std::uint32_t hunk_bytes = 4096;
  std::uint32_t unit_bytes = 2048;
  std::vector<Metadata> metadata;
  std::array<std::uint8_t, 20> raw_sha1{}, sha1{}, parent_sha1{};
};
Bytes v5_image(const V5Image& image);

}  // namespace testsupport::chd
