// Stage 2 of opening: the hunk map, decoded into one kchd_map_entry per hunk
// whatever the version.
//
//   v1/v2  8 bytes per hunk, then "EndOfLis":  big-endian 64-bit value,
//          | 63 ... 44: length | 43 ... 0: offset |
//   v3/v4  16 bytes per hunk, then "EndOfListCookie\0":
//          0: offset (8) | 8: CRC-32 (4) | 12: length bits 0-15 (2) |
//          14: length bits 16-23 (1) | 15: flags, low nibble = kind (1)
//   v5     uncompressed image: 4 bytes per hunk, the slot number (0 = zeros)
//   v5     compressed image: a 16-byte header, then a Huffman-coded bit stream
//          holding every hunk's compression type (with run markers), then the
//          hunks' lengths, CRC-16s and reference indexes; a CRC-16 over the
//          rebuilt 12-byte-per-hunk raw map guards the result.
#include <cstring>

#include "encoding_crc32.h"
#include "encoding_huffman.h"
#include "kchd_internal.h"

using namespace kchd_detail;

namespace {

constexpr std::uint64_t kMaxMapBytes = 64 * 1024 * 1024;
constexpr std::uint8_t kEndOfListV1[8] = {'E', 'n', 'd', 'O', 'f', 'L', 'i', 's'};
constexpr std::uint8_t kchd_end_of_list[16] = {'E', 'n', 'd', 'O', 'f', 'L', 'i', 's',
                                               't', 'C', 'o', 'o', 'k', 'i', 'e', 0};

// Compression types of the compressed version 5 map.
enum MapType : std::uint32_t {
  kTypeCodec0 = 0,     // 0 to 3: compressed with compressors[type]
  kTypeCodec3 = 3,
  kTypeUncompressed = 4,
  kTypeSelf = 5,       // copy of another hunk, index given
  kTypeParent = 6,     // parent unit, index given
  kTypeRunShort = 7,   // the previous type again, 3 to 18 hunks in all
  kTypeRunLong = 8,    // the previous type again, 19 to 274 hunks in all
  kTypeSelfSame = 9,   // the same hunk as the previous copy
  kTypeSelfNext = 10,  // the hunk after the previous copy
  kTypeParentSelf = 11,  // the parent unit at this hunk's position
  kTypeParentSame = 12,  // the same parent unit as the previous reference
  kTypeParentNext = 13,  // the parent unit one hunk after the previous reference
};

void decode_v1_v2(kchd* h, const std::uint8_t* p) {
  for (std::uint32_t i = 0; i < h->info.hunk_count; ++i, p += 8) {
    const std::uint64_t v = be64(p);
    kchd_map_entry& e = h->map[i];
    e.offset = v & ((std::uint64_t{1} << 44) - 1);
    e.length = static_cast<std::uint32_t>(v >> 44);
    e.crc = 0;
    e.kind = e.length == h->info.hunk_bytes ? 2 : 1;  // uncompressed : compressed
  }
}

void decode_v3_v4(kchd* h, const std::uint8_t* p) {
  for (std::uint32_t i = 0; i < h->info.hunk_count; ++i, p += 16) {
    kchd_map_entry& e = h->map[i];
    e.offset = be64(p);
    e.crc = be32(p + 8);
    e.length = static_cast<std::uint32_t>(be(p + 12, 2)) | (std::uint32_t{p[14]} << 16);
    e.kind = p[15] & 0x0F;
  }
}

void decode_v5_uncompressed(kchd* h, const std::uint8_t* p) {
  for (std::uint32_t i = 0; i < h->info.hunk_count; ++i, p += 4) {
    const std::uint32_t slot = be32(p);
    kchd_map_entry& e = h->map[i];
    e.offset = std::uint64_t{slot} * h->info.hunk_bytes;
    e.length = slot ? h->info.hunk_bytes : 0;
    e.crc = 0;
    e.kind = kTypeUncompressed;
  }
}

// The compressed map's decoder: 16 symbols, codes of at most 8 bits.
struct MapDecoder {
  khuff_dec dec;
  std::uint16_t lookup[256];
};

std::int32_t decode_v5_compressed(kchd* h, const std::uint8_t* p, std::uint64_t n) {
  const std::uint64_t coded_length = be32(p);
  std::uint64_t position = be(p + 4, 6);
  const std::uint16_t stored_crc = static_cast<std::uint16_t>(be(p + 10, 2));
  const int length_bits = p[12], self_bits = p[13], parent_bits = p[14];
  if (length_bits > 24 || self_bits > 24 || parent_bits > 24 || n < coded_length + 16) return KCHD_ERR_DATA;

  const std::uint32_t count = h->info.hunk_count;
  Block<MapDecoder> decoder = allocate<MapDecoder>(1);
  Block<std::uint8_t> types = allocate<std::uint8_t>(count);
  if (!decoder || !types) return KCHD_ERR_NOMEM;

  khuff_dec* dec = &decoder[0].dec;
  khuff_bits bits;
  khuff_bits_init(&bits, p + 16, coded_length);
  if (khuff_dec_init(dec, 16, 8, decoder[0].lookup, 256) != 0 || khuff_read_tree_rle(dec, &bits) != 0)
    return KCHD_ERR_DATA;

  // Pass 1: the types, with run markers repeating the previous type.
  std::uint32_t last = 0, repeat = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (repeat > 0) {
      types[i] = static_cast<std::uint8_t>(last);
      --repeat;
      continue;
    }
    const std::uint32_t s = khuff_dec_decode_one(dec, &bits);
    if (s == kTypeRunShort) {
      types[i] = static_cast<std::uint8_t>(last);
      repeat = khuff_dec_decode_one(dec, &bits) + 2;
    } else if (s == kTypeRunLong) {
      types[i] = static_cast<std::uint8_t>(last);
      repeat = khuff_dec_decode_one(dec, &bits) * 16;
      repeat += khuff_dec_decode_one(dec, &bits) + 18;
    } else {
      types[i] = static_cast<std::uint8_t>(s);
      last = s;
    }
  }

  // Pass 2: the values of each hunk, from the same bit stream.
  const std::uint32_t hunk_bytes = h->info.hunk_bytes, unit_bytes = h->info.unit_bytes;
  std::uint64_t self = 0, parent = 0;
  // The CRC-16 covers the raw map, 12 bytes per hunk; it is computed in
  // batches rather than over a materialised copy of the whole raw map.
  constexpr std::uint32_t kBatch = 1024;
  std::uint8_t raw[kBatch * 12];
  std::uint16_t crc = 0xFFFF;
  for (std::uint32_t i = 0; i < count; ++i) {
    kchd_map_entry& e = h->map[i];
    e.crc = 0;
    e.length = 0;
    switch (types[i]) {
      case 0: case 1: case 2: case 3:
        e.kind = types[i];
        e.length = khuff_bits_read(&bits, length_bits);
        e.crc = khuff_bits_read(&bits, 16);
        e.offset = position;
        position += e.length;
        break;
      case kTypeUncompressed:
        e.kind = kTypeUncompressed;
        e.length = hunk_bytes;
        e.crc = khuff_bits_read(&bits, 16);
        e.offset = position;
        position += hunk_bytes;
        break;
      case kTypeSelf: e.kind = kTypeSelf; e.offset = self = khuff_bits_read(&bits, self_bits); break;
      case kTypeSelfSame: e.kind = kTypeSelf; e.offset = self; break;
      case kTypeSelfNext: e.kind = kTypeSelf; e.offset = ++self; break;
      case kTypeParent: e.kind = kTypeParent; e.offset = parent = khuff_bits_read(&bits, parent_bits); break;
      case kTypeParentSelf:
        e.kind = kTypeParent;
        e.offset = parent = std::uint64_t{i} * hunk_bytes / unit_bytes;
        break;
      case kTypeParentSame: e.kind = kTypeParent; e.offset = parent; break;
      case kTypeParentNext: e.kind = kTypeParent; e.offset = parent += hunk_bytes / unit_bytes; break;
      default: return KCHD_ERR_DATA;  // run markers cannot stand here; 14 and 15 are invalid
    }
    // The raw map entry the CRC-16 covers: kind, length (3), offset (6), CRC-16 (2).
    std::uint8_t* r = &raw[(i % kBatch) * 12];
    r[0] = e.kind;
    put_be(r + 1, e.length, 3);
    put_be(r + 4, e.offset, 6);
    put_be(r + 10, e.crc, 2);
    if (i % kBatch == kBatch - 1 || i == count - 1) crc = encoding_crc16_ccitt(crc, raw, (i % kBatch + 1) * 12);
  }
  if (khuff_bits_overflow(&bits)) return KCHD_ERR_DATA;
  if (crc != stored_crc) return KCHD_ERR_CHECKSUM;
  return KCHD_OK;
}

}  // namespace

namespace kchd_detail {

std::int32_t open_map(kchd* h, kchd_request* request) {
  const struct kchd_info& info = h->info;
  const bool compressed_v5 = info.version == 5 && info.compressors[0] != 0;
  std::uint64_t n;
  if (compressed_v5) {
    if (!h->map_header_known) {
      const int w = kchd_want(h, h->map_offset, 16, request);
      if (w != kWantReady) return want_step_result(w);
      h->map_coded_length = be32(h->request.data);
      h->map_header_known = true;
    }
    if (h->map_coded_length > kMaxMapBytes) return KCHD_ERR_DATA;
    n = std::uint64_t{h->map_coded_length} + 16;
  } else {
    const std::uint64_t entry = info.version <= 2 ? 8 : info.version <= 4 ? 16 : 4;
    n = (std::uint64_t{info.hunk_count} + (info.version <= 4 ? 1 : 0)) * entry;
    if (n > kMaxMapBytes) return KCHD_ERR_DATA;
  }
  const int w = kchd_want(h, h->map_offset, n, request);
  if (w != kWantReady) return want_step_result(w);

  const std::uint8_t* p = h->request.data;
  const std::uint32_t count = info.hunk_count;
  if (info.version <= 2) {
    if (std::memcmp(p + std::uint64_t{count} * 8, kEndOfListV1, 8) != 0) return KCHD_ERR_DATA;
    decode_v1_v2(h, p);
  } else if (info.version <= 4) {
    if (std::memcmp(p + std::uint64_t{count} * 16, kchd_end_of_list, 16) != 0) return KCHD_ERR_DATA;
    decode_v3_v4(h, p);
  } else if (!compressed_v5) {
    decode_v5_uncompressed(h, p);
  } else if (std::int32_t r = decode_v5_compressed(h, p, n)) {
    return r;
  }
  h->open_state = kOpenMapRead;
  return KCHD_OK;
}

}  // namespace kchd_detail

extern "C" {

int32_t kchd_hunk_location(const kchd* handle, uint32_t hunk, kchd_request* result) {
  if (!handle || !result || !handle->map || hunk >= handle->info.hunk_count) return KCHD_ERR_ARG;
  const kchd_map_entry& e = handle->map[hunk];
  result->offset = e.offset;
  result->length = e.length;
  result->tag = 0;
  if (handle->info.version == 5 && (e.kind == 5 || e.kind == 6)) result->length = 0;
  return KCHD_OK;
}

uint64_t kchd_hunk_for_offset(const kchd* handle, uint64_t offset) {
  if (!handle || handle->info.hunk_bytes == 0) return 0;
  return offset / handle->info.hunk_bytes;
}

}  // extern "C"
