// The kchd handle and the functions the library's files share. A handle holds,
// in order: the image description, the hunk map, the buffer of the one byte
// range currently requested, the metadata, the open state, the codec table and
// decoder objects, the track table and the read state.
#pragma once

#include <cstdint>
#include <memory>

#include "kchd.h"
#include "kchd_memory.h"

namespace kchd_detail {

// Open states, advanced only by kchd_open_step.
enum OpenState : std::uint32_t {
  kOpenNew = 0,          // nothing read yet
  kOpenHeaderRead = 1,   // header decoded, map entries allocated
  kOpenMapRead = 2,      // map decoded
  kOpenComplete = 3,     // open: info, metadata, tracks and reads available
};

// The single byte range the handle currently wants or holds.
struct RequestBuffer {
  const std::uint8_t* data = nullptr;  // the bytes: owned buffer, or the caller's after a borrow
  Block<std::uint8_t> owned;           // the handle's own buffer for the range, if any
  std::uint64_t capacity = 0;          // bytes owned holds; kept for the next range
  std::uint64_t size = 0;
  std::uint64_t have = 0;
  std::uint64_t start = 0;
  std::int32_t tag = 0;
};

struct CodecEntry {
  std::uint32_t tag;
  kchd_codec_fn decoder;
  void* context;
};

// Decoder objects of the built-in codecs, created on first use.
struct CodecState;
void codec_state_free(CodecState* state);
struct CodecStateDeleter {
  void operator()(CodecState* s) const noexcept { codec_state_free(s); }
};

// Decoders of the A/V codec (avhuff.cpp), each made on first use and kept:
// the decoder block (three video contexts and the two audio byte decoders),
// the three 65,536-entry lookup tables, and one channel of FLAC samples.
struct AvDecoders;
using AvAllocationHook = bool (*)(void* user, std::uint64_t bytes);
struct AvState {
  Block<AvDecoders> decoders;
  Block<std::uint16_t> lookup;
  Block<std::int16_t> flac_samples;
  std::uint32_t flac_capacity = 0;  // samples flac_samples holds
  // Tests only: asked before each allocation above; false makes it fail.
  AvAllocationHook allocation_hook = nullptr;
  void* allocation_user = nullptr;
};

// While the chain is read, an entry's data holds its payload's position in the
// blob (the blob moves as it grows); positions become pointers at the end.
struct MetadataState {
  Array<kchd_metadata_entry> entries;
  Array<std::uint8_t> blob;
  std::uint64_t next_offset = 0;
  std::uint32_t entry_length = 0;
  bool header_known = false;
  bool pointers_fixed = false;
};

struct ReadState {
  Block<std::uint8_t> hunk;            // the last decoded hunk
  std::uint32_t cached_hunk = 0xFFFFFFFFu;
  // Byte read.
  std::uint8_t* destination = nullptr;
  std::uint64_t length = 0;
  std::uint64_t done = 0;
  std::uint64_t offset = 0;
  bool active = false;
  // Sector read.
  Block<std::uint8_t> sector;
  std::uint8_t* sector_destination = nullptr;
  std::uint64_t first_frame = 0;
  std::uint32_t frame_count = 0;
  std::uint32_t frames_done = 0;
  bool sectors_active = false;
  kchd* parent = nullptr;
  // Whether a decoded hunk is compared with the CRC its map entry stores
  // (kchd_set_hunk_check); on unless the caller turned it off.
  bool check_crc = true;
};

constexpr std::uint32_t kNoHunk = 0xFFFFFFFFu;

}  // namespace kchd_detail

struct kchd {
  struct kchd_info info {};
  kchd_detail::Block<kchd_map_entry> map;
  kchd_detail::RequestBuffer request;
  kchd_detail::MetadataState metadata;
  // Open state.
  std::uint32_t open_state = kchd_detail::kOpenNew;
  std::uint64_t map_offset = 0;
  std::uint32_t map_coded_length = 0;  // L of a compressed map, once its header was read
  bool map_header_known = false;
  // Codecs.
  kchd_detail::Array<kchd_detail::CodecEntry> codec_table;
  std::unique_ptr<kchd_detail::CodecState, kchd_detail::CodecStateDeleter> codecs;
  kchd_detail::AvState av;
  // Tracks.
  kchd_detail::Array<struct kchd_track> tracks;
  kchd_detail::ReadState read;
};

namespace kchd_detail {

// Results of kchd_want(): the range is ready, the request was filled, or no memory.
enum WantResult : int { kWantFilled = 0, kWantReady = 1, kWantNoMemory = -1 };

// Makes [offset, offset + size) the current range. Ready when all its bytes are
// held; otherwise the request names what is still missing.
int kchd_want(kchd* h, std::uint64_t offset, std::uint64_t size, kchd_request* request);
// Turns a kchd_want() result that is not "ready" into a step result.
inline std::int32_t want_step_result(int r) { return r == kWantFilled ? KCHD_NEED : KCHD_ERR_NOMEM; }
// Forgets the current range.
void release_request(kchd* h);

// Open stages, each returning a step result.
std::int32_t open_header(kchd* h, kchd_request* request);
std::int32_t open_map(kchd* h, kchd_request* request);
std::int32_t open_metadata(kchd* h, kchd_request* request);

// The built-in codecs; -4 for a tag none of them knows.
std::int32_t builtin_decompress(kchd* h, std::uint32_t tag, const std::uint8_t* stored,
                                std::uint32_t stored_length, std::uint8_t* destination,
                                std::uint32_t destination_length);

// Bare 44.1 kHz 16-bit FLAC frames of `channels` channels decoded into `out`
// (native-endian samples) until it holds `pcm_frames` or the decoder stops.
struct FlacResult {
  std::int32_t error;      // 0, or -3 when no decoder could be made
  std::uint64_t frames;    // PCM frames delivered
  std::uint64_t consumed;  // input bytes of FLAC frames used
};
FlacResult decode_flac_frames(const std::uint8_t* in, std::uint64_t in_len, std::int16_t* out, std::uint64_t pcm_frames,
                              std::uint32_t channels, std::uint32_t block_size);

// The "avhu" codec (avhuff.cpp).
std::int32_t decode_avhuff(kchd* h, const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* out,
                           std::uint32_t out_len);

// Decodes one hunk's stored bytes into destination with the codec named by tag:
// a registered decoder first, then the built-in ones.
std::int32_t kchd_decompress(kchd* h, std::uint32_t tag, const std::uint8_t* stored, std::uint32_t stored_length,
                             std::uint8_t* destination, std::uint32_t destination_length);

}  // namespace kchd_detail
