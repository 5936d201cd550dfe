// Stream mode: the stream header in front of the frames of a native FLAC file
// (RFC 9639, section 8), the handle that parses it, and the seek lookup over
// its SEEKTABLE.
//
//   [ ID3v2 tag ]*  "fLaC"  STREAMINFO block  [ metadata block ]*  frames ...
//
// The header is read straight from the push source, not through the bit
// reader, and always from the first byte of the logical input: a header that
// runs past the input is kept whole in the hold buffer and parsed again once
// more input has come. All positions before the first frame are counted from
// that first byte; the source seeks with signed 32-bit offsets, so they must
// stay below 2^31.
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "flac_internal.h"

namespace {

// ID3v2 tag header, 10 bytes (ID3v2.4 "ID3 tag version 2.4.0 - Main
// Structure", section 3.1; also true of 2.2 and 2.3):
//   "ID3"  major  minor  flags  size (4 bytes, 7 bits each, MSB first)
// The size counts the tag after this header; flag 0x10 adds a 10-byte footer.
constexpr std::uint32_t kId3HeaderBytes = 10;
constexpr std::uint32_t kId3FooterBytes = 10;
constexpr std::uint8_t kId3FooterFlag = 0x10;

// Metadata block header, 4 bytes (RFC 9639, section 8.1):
//   byte 0: bit 7 last-metadata-block flag, bits 6..0 block type
//   bytes 1..3: length of the block data, big-endian
constexpr std::uint32_t kBlockHeaderBytes = 4;
constexpr std::uint8_t kLastBlockFlag = 0x80;
constexpr std::uint8_t kBlockTypeMask = 0x7F;

enum BlockType : std::uint8_t {
  kStreamInfo = 0,
  kApplication = 2,
  kSeekTable = 3,
  kVorbisComment = 4,
  kCueSheet = 5,
  kPicture = 6,
};

// STREAMINFO data, 34 bytes (RFC 9639, section 8.2):
//   0..1   minimum block size        2..3   maximum block size
//   4..6   minimum frame size        7..9   maximum frame size
//   10..17 one big-endian word: sample rate (20 bits), channels - 1 (3),
//          bits per sample - 1 (5), total PCM frames (36)
//   18..33 MD5 of the decoded audio
constexpr std::uint32_t kStreamInfoBytes = 34;

// SEEKTABLE point, 18 bytes (RFC 9639, section 8.5): first PCM frame of the
// target frame (all ones: placeholder), byte offset of the target frame from
// the first frame, PCM frames in it; each big-endian.
constexpr std::uint32_t kSeekPointBytes = 18;
constexpr std::uint64_t kPlaceholder = ~std::uint64_t{0};

// Shortest block data of the types that have a fixed part (RFC 9639, sections
// 8.4, 8.6, 8.7, 8.8); shorter blocks make the header malformed.
constexpr std::uint32_t min_block_length(std::uint8_t type) {
  switch (type) {
    case kApplication: return 4;      // application id
    case kVorbisComment: return 8;    // vendor string length and field count
    case kCueSheet: return 396;       // catalog, lead-in, flags, reserved, track count
    case kPicture: return 32;         // type, media type, description, sizes, data length
    default: return 0;
  }
}

constexpr std::uint64_t kMaxHeaderEnd = std::numeric_limits<std::int32_t>::max();

std::uint64_t load_be(const std::uint8_t* p, unsigned bytes) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Reads the header from the logical input. Every failing read or skip is
// either the input running out (the source sets short_read) or a position
// beyond 2^31 - 1, which is malformed.
class HeaderReader {
 public:
  explicit HeaderReader(kflac_source& src) : src_(src) {}

  bool read(std::uint8_t* dst, std::uint32_t n) { return kflac__on_read_push(&src_, dst, n) == n; }

  bool skip(std::uint64_t n) {
    if (n > kMaxHeaderEnd - src_.cursor) return false;
    return kflac__on_seek_push(&src_, static_cast<std::int32_t>(n), 1) != 0;
  }

  bool seek_to(std::uint64_t position) {
    if (position > kMaxHeaderEnd) return false;
    return kflac__on_seek_push(&src_, static_cast<std::int32_t>(position), 0) != 0;
  }

  std::uint64_t position() const { return src_.cursor; }

 private:
  kflac_source& src_;
};

// The seek points in the file's order. A table that cannot be read whole is
// dropped: the decoder then has none.
void read_seek_table(HeaderReader& in, std::uint64_t at, kflac_decoder& d) {
  if (!in.seek_to(at)) {
    d.seekpoint_count = 0;
    return;
  }
  for (std::uint32_t i = 0; i < d.seekpoint_count; ++i) {
    std::uint8_t e[kSeekPointBytes];
    if (!in.read(e, kSeekPointBytes)) {
      d.seekpoint_count = 0;
      return;
    }
    d.seekpoints[i] = {load_be(e, 8), load_be(e + 8, 8), static_cast<std::uint16_t>(load_be(e + 16, 2))};
  }
}

struct StreamHeader {
  kflac_params params{};
  std::uint64_t total_frames = 0;
  bool have_seek_table = false;
  std::uint64_t seek_table_at = 0;   // position of the SEEKTABLE data in the input
  std::uint64_t seek_table_len = 0;
};

// Reads everything up to the first frame; the cursor is left there. False when
// the input ended inside the header (short_read set) or it is malformed.
bool parse(HeaderReader& in, StreamHeader& h) {
  std::uint8_t b[kStreamInfoBytes];
  if (!in.read(b, 4)) return false;
  while (std::memcmp(b, "ID3", 3) == 0) {
    if (!in.read(b + 4, kId3HeaderBytes - 4)) return false;
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (b[i] & 0x7F);
    if (b[5] & kId3FooterFlag) size += kId3FooterBytes;
    if (!in.skip(size) || !in.read(b, 4)) return false;
  }
  if (std::memcmp(b, "fLaC", 4) != 0) return false;

  if (!in.read(b, kBlockHeaderBytes)) return false;
  if ((b[0] & kBlockTypeMask) != kStreamInfo || load_be(b + 1, 3) != kStreamInfoBytes) return false;
  bool last = b[0] & kLastBlockFlag;
  if (!in.read(b, kStreamInfoBytes)) return false;
  const std::uint64_t word = load_be(b + 10, 8);
  h.params.max_block_size = static_cast<std::uint32_t>(load_be(b + 2, 2));
  h.params.sample_rate = static_cast<std::uint32_t>(word >> 44);
  h.params.channels = static_cast<std::uint32_t>((word >> 41) & 7) + 1;
  h.params.bits_per_sample = static_cast<std::uint32_t>((word >> 36) & 31) + 1;
  h.total_frames = word & ((std::uint64_t{1} << 36) - 1);

  while (!last) {
    if (!in.read(b, kBlockHeaderBytes)) return false;
    last = b[0] & kLastBlockFlag;
    const std::uint8_t type = b[0] & kBlockTypeMask;
    const std::uint64_t length = load_be(b + 1, 3);
    if (length < min_block_length(type)) return false;
    if (type == kSeekTable) {
      // A later SEEKTABLE replaces an earlier one.
      h.have_seek_table = true;
      h.seek_table_at = in.position();
      h.seek_table_len = length;
    }
    if (!in.skip(length)) return false;
  }
  return true;
}

}  // namespace

kflac_header kflac__read_stream_header(kflac* f) {
  kflac_source& src = f->source;
  src.cursor = 0;
  src.short_read = 0;
  kflac__init_cpu_caps();

  HeaderReader in(src);
  StreamHeader h;
  // A maximum block size of 0 could never hold a frame: refused with the
  // malformed headers.
  if (!parse(in, h) || h.params.max_block_size == 0) {
    if (!src.short_read) return kflac_header::bad;
    // The input ended inside the header. Once the caller has said that no more
    // will come, the header can never be completed.
    if (f->eof) return kflac_header::bad;
    return kflac__wait_for_input(f, 0) ? kflac_header::need_input : kflac_header::bad;
  }

  const std::uint64_t first_frame = in.position();
  const auto points = static_cast<std::uint32_t>(h.have_seek_table ? h.seek_table_len / kSeekPointBytes : 0);
  kflac_decoder* d = kflac__create_decoder(&src, h.params, points);
  if (!d) return kflac_header::bad;
  d->total_frames = h.total_frames;
  d->first_frame_offset = first_frame;
  if (points) read_seek_table(in, h.seek_table_at, *d);
  if (!in.seek_to(first_frame)) {
    // Not reached: the walk above ended at that position within the input.
    kflac__free_decoder(d);
    return kflac_header::bad;
  }
  f->decoder = d;
  f->format = h.params;
  f->header_pending = 0;
  return kflac_header::done;
}

extern "C" {

kflac* kflac_new(void) {
  auto* f = new (std::nothrow) kflac{};
  if (!f) return nullptr;
  f->header_pending = 1;
  return f;
}

std::uint64_t kflac_total_frames(const kflac* f) {
  return f && f->decoder && !f->raw ? f->decoder->total_frames : 0;
}

int32_t kflac_seek(const kflac* f, std::uint64_t target, std::uint64_t* offset) {
  if (!f || !f->decoder || !offset) return -2;
  const kflac_decoder& d = *f->decoder;
  const kflac_seekpoint* chosen = nullptr;
  for (std::uint32_t i = 0; i < d.seekpoint_count; ++i) {
    const kflac_seekpoint& p = d.seekpoints[i];
    if (p.sample == kPlaceholder) continue;
    if (p.sample > target) break;
    chosen = &p;
  }
  // An offset that does not fit is no place in the file.
  if (!chosen || chosen->offset > ~std::uint64_t{0} - d.first_frame_offset) return -2;
  *offset = d.first_frame_offset + chosen->offset;
  return 0;
}

}  // extern "C"
