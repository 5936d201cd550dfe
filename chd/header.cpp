// Opening an image: the step driver over the three stages, and stage 1, the
// header. CHD versions 1 to 5 share a 16-byte prefix (magic, header length,
// version); the rest of the layout depends on the version:
//
//   v1/v2 (76/80 bytes): flags, compression, hunk size in sectors, total hunks,
//                        cylinders, heads, sectors, 2 x MD5, [v2: sector length]
//   v3    (120 bytes):   flags, compression, total hunks, logical bytes,
//                        metadata offset, 2 x MD5, hunk bytes, SHA-1, parent SHA-1
//   v4    (108 bytes):   flags, compression, total hunks, logical bytes,
//                        metadata offset, hunk bytes, SHA-1, parent SHA-1, raw SHA-1
//   v5    (124 bytes):   4 compressor tags, logical bytes, map offset, metadata
//                        offset, hunk bytes, unit bytes, raw SHA-1, SHA-1, parent SHA-1
//
// All integers are big-endian.
#include <cstring>

#include "kchd_internal.h"

using namespace kchd_detail;

namespace {

constexpr std::uint8_t kMagic[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
constexpr std::uint32_t kHeaderLength[6] = {0, 76, 80, 120, 108, 124};
constexpr std::uint64_t kMaxHunkCount = std::uint64_t{1} << 25;
constexpr std::uint32_t kMaxHunkBytesV5 = 512 * 1024;
constexpr std::uint32_t kMaxHunkBytesOld = 16 * 1024 * 1024;

// Compression types of versions 1 to 4 become the first codec tag.
std::int32_t old_compression_tag(std::uint32_t type, std::uint32_t* tag_out) {
  switch (type) {
    case 0: *tag_out = 0; return KCHD_OK;
    case 1:
    case 2: *tag_out = tag("zlib"); return KCHD_OK;
    case 3: *tag_out = tag("avhu"); return KCHD_OK;
    default: return KCHD_ERR_UNSUPPORTED;
  }
}

std::int32_t decode_v1_v2(const std::uint8_t* p, std::uint32_t version, struct kchd_info& info) {
  const std::uint32_t flags = be32(p + 16);
  const std::uint32_t hunk_sectors = be32(p + 24);
  const std::uint32_t cylinders = be32(p + 32), heads = be32(p + 36), sectors = be32(p + 40);
  const std::uint32_t sector_length = version == 1 ? 512 : be32(p + 76);
  if (!cylinders || !heads || !sectors || !hunk_sectors || !sector_length) return KCHD_ERR_DATA;
  if (std::int32_t e = old_compression_tag(be32(p + 20), &info.compressors[0])) return e;
  info.hunk_bytes = hunk_sectors * sector_length;  // 32-bit product, as the format stores it
  info.logical_bytes = std::uint64_t{cylinders} * heads * sectors * sector_length;
  info.unit_bytes = sector_length;
  info.hunk_count = be32(p + 28);
  info.has_parent = flags & 1;
  return KCHD_OK;
}

std::int32_t decode_v3_v4(const std::uint8_t* p, std::uint32_t version, struct kchd_info& info,
                          std::uint64_t& metadata_offset) {
  const std::uint32_t flags = be32(p + 16);
  if (std::int32_t e = old_compression_tag(be32(p + 20), &info.compressors[0])) return e;
  info.hunk_count = be32(p + 24);
  info.logical_bytes = be64(p + 28);
  metadata_offset = be64(p + 36);
  if (version == 3) {
    info.hunk_bytes = be32(p + 76);
    std::memcpy(info.sha1, p + 80, 20);
    std::memcpy(info.parent_sha1, p + 100, 20);
  } else {
    info.hunk_bytes = be32(p + 44);
    std::memcpy(info.sha1, p + 48, 20);
    std::memcpy(info.parent_sha1, p + 68, 20);
    std::memcpy(info.raw_sha1, p + 88, 20);
  }
  info.unit_bytes = info.hunk_bytes;  // a "BPS:" metadata value may replace it
  info.has_parent = flags & 1;
  return KCHD_OK;
}

std::int32_t decode_v5(const std::uint8_t* p, struct kchd_info& info, std::uint64_t& map_offset,
                       std::uint64_t& metadata_offset) {
  for (int i = 0; i < 4; ++i) info.compressors[i] = be32(p + 16 + 4 * i);
  info.logical_bytes = be64(p + 32);
  map_offset = be64(p + 40);
  metadata_offset = be64(p + 48);
  info.hunk_bytes = be32(p + 56);
  info.unit_bytes = be32(p + 60);
  std::memcpy(info.raw_sha1, p + 64, 20);
  std::memcpy(info.sha1, p + 84, 20);
  std::memcpy(info.parent_sha1, p + 104, 20);
  if (!info.hunk_bytes || !info.unit_bytes) return KCHD_ERR_DATA;
  info.has_parent = 0;
  for (int i = 0; i < 20; ++i) info.has_parent |= info.parent_sha1[i] != 0;
  const std::uint64_t q = info.logical_bytes / info.hunk_bytes;
  info.hunk_count = static_cast<std::uint32_t>(q + (info.logical_bytes % info.hunk_bytes != 0));
  return KCHD_OK;
}

std::int32_t validate(const struct kchd_info& info) {
  const std::uint32_t limit = info.version == 5 ? kMaxHunkBytesV5 : kMaxHunkBytesOld;
  if (info.hunk_bytes > limit) return KCHD_ERR_DATA;
  if (info.hunk_count == 0 || info.hunk_count > kMaxHunkCount) return KCHD_ERR_DATA;
  // The hunks must cover the data, and the last one must hold at least one byte of it.
  const std::uint64_t covered = std::uint64_t{info.hunk_bytes} * info.hunk_count;
  if (covered < info.logical_bytes || covered - info.logical_bytes >= info.hunk_bytes) return KCHD_ERR_DATA;
  return KCHD_OK;
}

}  // namespace

namespace kchd_detail {

std::int32_t open_header(kchd* h, kchd_request* request) {
  const int w = kchd_want(h, 0, 124, request);
  if (w != kWantReady) return want_step_result(w);
  const std::uint8_t* p = h->request.data;
  if (std::memcmp(p, kMagic, 8) != 0) return KCHD_ERR_DATA;
  const std::uint32_t header_length = be32(p + 8);
  const std::uint32_t version = be32(p + 12);
  if (version == 0 || version > 5) return KCHD_ERR_UNSUPPORTED;
  if (header_length != kHeaderLength[version]) return KCHD_ERR_DATA;

  // Decode into a scratch record so a failure leaves the handle as it was.
  struct kchd_info info{};
  info.version = version;
  std::uint64_t map_offset = header_length;  // versions 1 to 4: the map follows the header
  std::uint64_t metadata_offset = 0;
  std::int32_t e = KCHD_OK;
  if (version <= 2) {
    e = decode_v1_v2(p, version, info);
  } else if (version <= 4) {
    e = decode_v3_v4(p, version, info, metadata_offset);
  } else {
    e = decode_v5(p, info, map_offset, metadata_offset);
  }
  if (e == KCHD_OK) e = validate(info);
  if (e != KCHD_OK) return e;

  Block<kchd_map_entry> map = allocate<kchd_map_entry>(info.hunk_count, true);
  if (!map) return KCHD_ERR_NOMEM;
  h->info = info;
  h->map = std::move(map);
  h->map_offset = map_offset;
  h->map_header_known = false;
  h->metadata = MetadataState{};
  h->metadata.next_offset = metadata_offset;
  h->open_state = kOpenHeaderRead;
  return KCHD_OK;
}

}  // namespace kchd_detail

extern "C" {

int32_t kchd_open_step(kchd* handle, kchd_request* request) {
  if (!handle || !request) return KCHD_ERR_ARG;
  if (handle->open_state == kOpenNew) {
    if (std::int32_t r = open_header(handle, request)) return r;
  }
  if (handle->open_state == kOpenHeaderRead) {
    if (std::int32_t r = open_map(handle, request)) return r;
  }
  if (handle->open_state == kOpenMapRead) {
    if (std::int32_t r = open_metadata(handle, request)) return r;
  }
  return KCHD_OK;
}

const struct kchd_info* kchd_info(const kchd* handle) {
  if (!handle || handle->open_state != kOpenComplete) return nullptr;
  return &handle->info;
}

}  // extern "C"
