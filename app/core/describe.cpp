/*
 * Describes an open image as JSON and computes the overall SHA-1 that covers its data and
 * metadata. info_json writes its object piece by piece from the image's header fields, tracks and
 * metadata entries, with hex, tag_name and json_string turning raw bytes into text. overall_sha1
 * stands apart: the caller supplies the SHA-1 of the logical data, and the metadata is read
 * through the handle.
 */
#include "describe.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "encoding_sha1.h"

namespace app {
namespace {

constexpr std::uint8_t kMetadataChecksum = 0x01;  // entry flag: part of the overall SHA-1

std::string json_string(const std::uint8_t* p, std::size_t n) {
  std::string s(1, '"');
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      s += '\\';
      s += static_cast<char>(c);
    } else if (c == '\n') {
      s += "\\n";
    } else if (c == '\r') {
      s += "\\r";
    } else if (c == '\t') {
      s += "\\t";
    } else if (c < 0x20 || c >= 0x7F) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      s += u;
    } else {
      s += static_cast<char>(c);
    }
  }
  s += '"';
  return s;
}

// Printable ASCII with line breaks and tabs, allowing NUL padding at the end.
bool is_text(const std::uint8_t* p, std::uint32_t& n) {
  while (n > 0 && p[n - 1] == 0) --n;
  // By now n excludes the trailing NULs, and the caller sees that shorter length; a NUL before
  // other bytes still makes the data not text.
  for (std::uint32_t i = 0; i < n; ++i)
    if ((p[i] < 0x20 || p[i] >= 0x7F) && p[i] != '\n' && p[i] != '\r' && p[i] != '\t') return false;
  return true;
}

}  // namespace

std::string hex(const std::uint8_t* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[bytes[i] >> 4];
    s += digits[bytes[i] & 15];
  }
  return s;
}

std::string tag_name(std::uint32_t tag) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(tag >> shift);
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second. One such byte makes the whole tag come out as a number, while
    // 0x43485432 gives "CHT2".
    if (c < 0x20 || c >= 0x7F) {
      char h[16];
      std::snprintf(h, sizeof h, "0x%08x", tag);
      return h;
    }
    s += c;
  }
  return s;
}

void overall_sha1(const kchd* handle, const std::uint8_t raw_sha1[20], std::uint8_t out[20]) {
  std::vector<std::array<std::uint8_t, 24>> records;
  for (std::uint32_t i = 0; i < kchd_metadata_count(handle); ++i) {
    const kchd_metadata_entry* m = kchd_metadata(handle, i);
    if ((m->flags & kMetadataChecksum) == 0) continue;
    // A record is the tag's four bytes, most significant first, then the 20-byte SHA-1 of the
    // entry's data.
    std::array<std::uint8_t, 24> r{};
    for (int b = 0; b < 4; ++b) r[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(m->tag >> (24 - 8 * b));
    encoding_sha1(m->data, m->length, r.data() + 4);
    records.push_back(r);
  }
  // Sorting by bytes makes the result independent of the order in which the entries are stored.
  // The raw SHA-1 must still go in first, ahead of the records.
  std::sort(records.begin(), records.end());
  encoding_sha1_ctx ctx;
  encoding_sha1_init(&ctx);
  encoding_sha1_update(&ctx, raw_sha1, 20);
  for (const auto& r : records) encoding_sha1_update(&ctx, r.data(), r.size());
  encoding_sha1_final(&ctx, out);
}

std::string info_json(const Image& image) {
  const struct kchd_info& info = image.info();
  const kchd* h = image.handle();
  char buf[512];
  std::string j;
  std::snprintf(buf, sizeof buf, "{\"version\":%u,\"logicalBytes\":%llu,\"unitBytes\":%u,\"hunkBytes\":%u,\"hunkCount\":%u,",
                info.version, static_cast<unsigned long long>(info.logical_bytes), info.unit_bytes, info.hunk_bytes,
                info.hunk_count);
  j += buf;
  j += "\"codecs\":[";
  bool first = true;
  for (std::uint32_t c : info.compressors) {
    // A zero marks an unused codec slot. As slots can be skipped, the comma depends on `first` and
    // not on the position.
    if (c == 0) continue;
    j += first ? "" : ",";
    j += '"';
    j += tag_name(c);
    j += '"';
    first = false;
  }
  const std::uint64_t stored = image.file().size();
  // The ratio is stored size over logical size, so 250 bytes for 1000 give 0.2500; an image with
  // no logical data gets 0 instead of a division by zero.
  std::snprintf(buf, sizeof buf, "],\"storedBytes\":%llu,\"ratio\":%.4f,", static_cast<unsigned long long>(stored),
                info.logical_bytes ? static_cast<double>(stored) / static_cast<double>(info.logical_bytes) : 0.0);
  j += buf;
  // The checksums each header version carries (versions 1 and 2 only have MD5s).
  j += "\"hasParent\":";
  j += info.has_parent ? "true" : "false";
  // Each checksum brings its own leading comma, which works because hasParent is written before
  // them in every case.
  auto checksum = [&j](const char* key, const std::uint8_t* sha1) {
    j += ",\"";
    j += key;
    j += "\":\"";
    j += hex(sha1, 20);
    j += '"';
  };
  if (info.version >= 3) checksum("sha1", info.sha1);
  if (info.version >= 4) checksum("rawSha1", info.raw_sha1);
  if (info.version >= 3) checksum("parentSha1", info.parent_sha1);
  j += ",\"tracks\":[";
  for (std::uint32_t i = 0; i < kchd_track_count(h); ++i) {
    const struct kchd_track* t = kchd_track(h, i);
    std::snprintf(buf, sizeof buf,
                  "%s{\"offset\":%llu,\"number\":%u,\"type\":%u,\"dataSize\":%u,\"subSize\":%u,\"frames\":%u,"
                  "\"pregap\":%u,\"storedPregap\":%u,\"postgap\":%u,\"synthetic\":%u}",
                  i == 0 ? "" : ",", static_cast<unsigned long long>(t->offset), t->number, t->type, t->dataSize,
                  t->subSize, t->frames, t->pregap, t->storedPregap, t->postgap, t->synthetic);
    j += buf;
  }
  j += "],\"metadata\":[";
  for (std::uint32_t i = 0; i < kchd_metadata_count(h); ++i) {
    const kchd_metadata_entry* m = kchd_metadata(h, i);
    const std::string name = tag_name(m->tag);
    j += i == 0 ? "" : ",";
    j += "{\"tag\":";
    // A tag can itself contain a quote or a backslash, so it is escaped like other text.
    j += json_string(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    std::snprintf(buf, sizeof buf, ",\"flags\":%u,\"length\":%u", m->flags, m->length);
    j += buf;
    // is_text shortens its argument, so it gets a copy: data "AB" with one NUL after it is listed
    // with length 3 and text "AB".
    std::uint32_t text_length = m->length;
    if (m->length > 0 && is_text(m->data, text_length)) {
      j += ",\"text\":";
      j += json_string(m->data, text_length);
    }
    j += "}";
  }
  j += "]}\n";
  return j;
}

}  // namespace app
