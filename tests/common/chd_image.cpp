/*
 * Assembles CHD bytes in a growing vector, with integers stored big-endian at fixed offsets. A
 * header is laid out by version, and metadata entries are chained by absolute file offsets, so
 * they must be appended to the file they will live in. A whole version 5 image is built front to
 * back: header, zeroed map, hunk slots, metadata. Map entries and the metadata offset are patched
 * in once the positions are known.
 */
#include "chd_image.h"

#include <algorithm>
#include <cstring>

namespace testsupport::chd {

// Fills from the last byte backwards, so 0x1234 in 4 bytes becomes 00 00 12 34, and higher bits
// that do not fit are dropped. The vector grows when the field ends past it, which is what
// append_be relies on.
void put_be(Bytes& b, std::size_t at, std::uint64_t value, int bytes) {
  if (b.size() < at + static_cast<std::size_t>(bytes)) b.resize(at + static_cast<std::size_t>(bytes));
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
}

void append_be(Bytes& b, std::uint64_t value, int bytes) { put_be(b, b.size(), value, bytes); }

std::uint32_t standard_header_length(std::uint32_t version) {
  // Index 0 is only a filler that keeps the version usable as the index.
  static constexpr std::uint32_t lengths[] = {124, 76, 80, 120, 108, 124};
  return version <= 5 ? lengths[version] : 124;
}

// Unlike put_be this does not grow the vector: 20 bytes from `at` must already exist.
static void put_bytes(Bytes& b, std::size_t at, const std::array<std::uint8_t, 20>& v) {
  std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}

Bytes header_bytes(const Header& h) {
  const std::uint32_t length = h.length ? h.length : standard_header_length(h.version);
  // At least 124 bytes while the fields are written, since the last hash of version 5 ends at 104
  // + 20 = 124. The final resize then cuts the header to the requested length, dropping any fields
  // beyond it.
  Bytes b(std::max<std::size_t>(length, 124), 0);
  std::memcpy(b.data(), "MComprHD", 8);
  put_be(b, 8, length, 4);
  put_be(b, 12, h.version, 4);
  if (h.version <= 2) {
    put_be(b, 16, h.flags, 4);
    put_be(b, 20, h.compression, 4);
    put_be(b, 24, h.hunk_sectors, 4);
    put_be(b, 28, h.total_hunks, 4);
    put_be(b, 32, h.cylinders, 4);
    put_be(b, 36, h.heads, 4);
    put_be(b, 40, h.sectors, 4);
    if (h.version == 2) put_be(b, 76, h.sector_length, 4);
  } else if (h.version <= 4) {
    put_be(b, 16, h.flags, 4);
    put_be(b, 20, h.compression, 4);
    put_be(b, 24, h.total_hunks, 4);
    put_be(b, 28, h.logical_bytes, 8);
    put_be(b, 36, h.metadata_offset, 8);
    if (h.version == 3) {
      put_be(b, 76, h.hunk_bytes, 4);
      put_bytes(b, 80, h.sha1);
      put_bytes(b, 100, h.parent_sha1);
    } else {
      put_be(b, 44, h.hunk_bytes, 4);
      put_bytes(b, 48, h.sha1);
      put_bytes(b, 68, h.parent_sha1);
      put_bytes(b, 88, h.raw_sha1);
    }
  } else {
    // Versions above 5 get this layout too.
    for (int i = 0; i < 4; ++i) put_be(b, 16 + 4 * static_cast<std::size_t>(i), h.compressors[static_cast<std::size_t>(i)], 4);
    put_be(b, 32, h.logical_bytes, 8);
    put_be(b, 40, h.map_offset, 8);
    put_be(b, 48, h.metadata_offset, 8);
    put_be(b, 56, h.hunk_bytes, 4);
    put_be(b, 60, h.unit_bytes, 4);
    put_bytes(b, 64, h.raw_sha1);
    put_bytes(b, 84, h.sha1);
    put_bytes(b, 104, h.parent_sha1);
  }
  b.resize(length);
  return b;
}

Bytes metadata_entry(std::uint32_t t, std::uint8_t flags, const Bytes& payload, std::uint64_t next) {
  Bytes b;
  append_be(b, t, 4);
  b.push_back(flags);
  // The payload size has 3 bytes, which with tag, flags and next offset makes the 16-byte entry
  // header.
  append_be(b, payload.size(), 3);
  append_be(b, next, 8);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::uint64_t append_metadata(Bytes& file, const std::vector<Metadata>& entries) {
  if (entries.empty()) return 0;
  const std::uint64_t first = file.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::uint64_t here = file.size();
    // An entry at 1000 with a 10-byte payload points to 1026; the last one holds 0 to end the
    // chain.
    const std::uint64_t next = i + 1 < entries.size() ? here + 16 + entries[i].payload.size() : 0;
    const Bytes e = metadata_entry(entries[i].tag, entries[i].flags, entries[i].payload, next);
    file.insert(file.end(), e.begin(), e.end());
  }
  return first;
}

std::string cd_track(int number, const std::string& type, const std::string& subtype, std::uint32_t frames,
                     std::uint32_t pregap, const std::string& pgtype) {
  return "TRACK:" + std::to_string(number) + " TYPE:" + type + " SUBTYPE:" + subtype +
         " FRAMES:" + std::to_string(frames) + " PREGAP:" + std::to_string(pregap) + " PGTYPE:" + pgtype +
         " PGSUB:RW POSTGAP:0";
}

Bytes v5_image(const V5Image& image) {
  const std::uint64_t logical = image.data.size();
  // Rounds up, so 10000 bytes in hunks of 4096 give 3.
  const std::uint64_t hunks = (logical + image.hunk_bytes - 1) / image.hunk_bytes;
  Header h;
  h.version = 5;
  h.logical_bytes = logical;
  h.map_offset = 124;
  h.hunk_bytes = image.hunk_bytes;
  h.unit_bytes = image.unit_bytes;
  h.raw_sha1 = image.raw_sha1;
  h.sha1 = image.sha1;
  h.parent_sha1 = image.parent_sha1;
  Bytes file = header_bytes(h);
  file.resize(124 + 4 * hunks, 0);
  // Hunk slots start after the header and map.
  std::uint64_t slot = (file.size() + image.hunk_bytes - 1) / image.hunk_bytes;
  // The header alone makes the first slot at least 1, which leaves map value 0 free to mean a hunk
  // that is not stored.
  for (std::uint64_t i = 0; i < hunks; ++i) {
    Bytes hunk(image.hunk_bytes, 0);
    const std::uint64_t start = i * image.hunk_bytes;
    const std::uint64_t n = std::min<std::uint64_t>(image.hunk_bytes, logical - start);
    std::copy_n(image.data.begin() + static_cast<std::ptrdiff_t>(start), n, hunk.begin());
    // The slot number does not advance here, so skipped hunks leave no gap in the file.
    if (std::all_of(hunk.begin(), hunk.end(), [](std::uint8_t v) { return v == 0; })) continue;
    // The map holds a slot number, not a byte offset: slot 2 with 4096-byte hunks lies at 8192.
    put_be(file, 124 + 4 * i, slot, 4);
    // Pads the header and map up to the first slot; for later hunks the file already ends there.
    file.resize(slot * image.hunk_bytes, 0);
    file.insert(file.end(), hunk.begin(), hunk.end());
    ++slot;
  }
  const std::uint64_t meta = append_metadata(file, image.metadata);
  // Offset 48 is the header's metadata offset, known only now that the hunks are in place; it
  // stays 0 without metadata.
  put_be(file, 48, meta, 8);
  return file;
}

}  // namespace testsupport::chd
