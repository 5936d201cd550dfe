// The read engine: byte, hunk and sector reads over the decoded image. It finds
// the hunks that cover a range, follows references to other hunks and to a
// parent image, asks for each hunk's stored bytes, decodes and checks them,
// and keeps the last decoded hunk cached.
#include <cstring>

#include "encoding_crc32.h"  // CRC-32 and CRC-16-CCITT
#include "kchd_internal.h"

using namespace kchd_detail;

namespace {

constexpr std::uint32_t kFrameSectorBytes = 2352;  // subcode follows the sector data

// Map entry kinds: version 5 numbers them differently from versions 1 to 4.
bool is_self_reference(const kchd* h, const kchd_map_entry& e) { return e.kind == (h->info.version == 5 ? 5 : 4); }
bool is_parent_reference(const kchd* h, const kchd_map_entry& e) { return e.kind == (h->info.version == 5 ? 6 : 5); }

// The 8 bytes of a mini hunk's offset, most significant first, through the hunk.
void fill_mini(std::uint8_t* hunk, std::uint32_t size, std::uint64_t pattern) {
  std::uint8_t bytes[8];
  put_be(bytes, pattern, 8);
  for (std::uint32_t i = 0; i < size; ++i) hunk[i] = bytes[i % 8];
}

// Stored uncompressed: the stored range must hold a whole hunk.
std::int32_t copy_stored(const std::uint8_t* stored, std::uint32_t length, std::uint8_t* hunk, std::uint32_t size) {
  if (length < size) return KCHD_ERR_DATA;
  std::memmove(hunk, stored, size);  // a caller may have lent bytes that overlap its destination
  return KCHD_OK;
}

// Turns an entry's stored bytes into the decoded hunk at `hunk`.
std::int32_t decode_entry(kchd* h, const kchd_map_entry& e, const std::uint8_t* stored, std::uint8_t* hunk) {
  const std::uint32_t size = h->info.hunk_bytes;
  if (h->info.version == 5) {
    if (e.kind <= 3) return kchd_decompress(h, h->info.compressors[e.kind], stored, e.length, hunk, size);
    if (e.kind == 4) {
      if (e.length == 0) {
        std::memset(hunk, 0, size);
        return KCHD_OK;
      }
      return copy_stored(stored, e.length, hunk, size);
    }
    return KCHD_ERR_DATA;
  }
  switch (e.kind) {
    case 1: return kchd_decompress(h, h->info.compressors[0], stored, e.length, hunk, size);
    case 2: return copy_stored(stored, e.length, hunk, size);
    case 3: fill_mini(hunk, size, e.offset); return KCHD_OK;
    default: return KCHD_ERR_DATA;
  }
}

// Which CRC a decoded hunk is compared with. Version 5 compressed maps store
// a CRC-16 (CCITT, initial 0xFFFF) of every compressed or uncompressed hunk
// (a copy is checked through its target's entry, a parent hunk by the parent's
// engine); version 5 uncompressed maps store none. Versions 3 and 4 store a
// CRC-32, where 0 means none.
enum class HunkCrc { kNone, kCrc16, kCrc32 };

HunkCrc hunk_crc(const kchd* h, const kchd_map_entry& e) {
  if (!h->read.check_crc) return HunkCrc::kNone;
  const std::uint32_t version = h->info.version;
  if (version == 5) return h->info.compressors[0] != 0 && e.kind <= 4 ? HunkCrc::kCrc16 : HunkCrc::kNone;
  return (version == 3 || version == 4) && e.crc != 0 ? HunkCrc::kCrc32 : HunkCrc::kNone;
}

// Whether the decoded hunk matches the CRC its entry stores.
bool hunk_crc_matches(const kchd* h, const kchd_map_entry& e, const std::uint8_t* hunk) {
  const std::uint32_t size = h->info.hunk_bytes;
  switch (hunk_crc(h, e)) {
    case HunkCrc::kCrc16: return encoding_crc16_ccitt(0xFFFF, hunk, size) == e.crc;
    case HunkCrc::kCrc32: return encoding_crc32(0, hunk, size) == e.crc;
    case HunkCrc::kNone: break;
  }
  return true;
}

// Decodes hunk `index` (not a reference) into `into`: the hunk buffer, or the
// caller's destination when a read covers the whole hunk. Decoding straight
// into the destination saves a copy of every hunk of a sequential read and
// leaves the hunk buffer, and the index it is cached under, untouched.
std::int32_t load_hunk(kchd* h, std::uint32_t index, kchd_request* request, std::uint8_t* into) {
  const bool into_cache = into == h->read.hunk.get();
  const kchd_map_entry& e = h->map[index];
  const std::uint8_t* stored = nullptr;
  if (e.length != 0) {
    const int w = kchd_want(h, e.offset, e.length, request);
    if (w != kWantReady) return want_step_result(w);
    stored = h->request.data;
  }
  // The buffer no longer holds a verified hunk from here until this one succeeds.
  if (into_cache) h->read.cached_hunk = kNoHunk;
  if (std::int32_t r = decode_entry(h, e, stored, into)) return r;
  // Every decoded hunk of this image passes here, whether it went to the
  // hunk buffer or straight to a caller's destination.
  if (!hunk_crc_matches(h, e, into)) return KCHD_ERR_CHECKSUM;
  if (into_cache) h->read.cached_hunk = index;
  return KCHD_OK;
}

// Brings a hunk taken from the parent image into the hunk buffer. The parent's
// own engine does the work; its requests go back to the caller with tag 1.
std::int32_t load_parent_hunk(kchd* h, std::uint32_t index, kchd_request* request) {
  kchd* parent = h->read.parent;
  if (!parent) return KCHD_ERR_PARENT;
  const std::uint64_t unit = h->info.unit_bytes, unit_index = h->map[index].offset;
  if (unit != 0 && unit_index > ~std::uint64_t{0} / unit) return KCHD_ERR_ARG;
  const std::uint64_t position = unit * unit_index;
  if (parent->open_state != kOpenComplete) return KCHD_ERR_ARG;
  const std::uint64_t parent_size = parent->info.logical_bytes;
  if (position > parent_size || parent_size - position < h->info.hunk_bytes) return KCHD_ERR_ARG;
  h->read.cached_hunk = kNoHunk;
  ReadState& pr = parent->read;
  pr.destination = h->read.hunk.get();
  pr.length = h->info.hunk_bytes;
  pr.offset = position;
  pr.done = 0;
  pr.active = true;
  const std::int32_t r = kchd_read_step(parent, request);
  if (r == KCHD_NEED) request->tag = 1;
  if (r != KCHD_OK) return r;
  h->read.cached_hunk = index;
  return KCHD_OK;
}

std::int32_t byte_read_step(kchd* h, kchd_request* request) {
  ReadState& r = h->read;
  const std::uint32_t hunk_bytes = h->info.hunk_bytes;
  while (r.done < r.length) {
    const std::uint64_t pos = r.offset + r.done;
    const std::uint64_t hunk64 = pos / hunk_bytes;
    const std::uint32_t within = static_cast<std::uint32_t>(pos % hunk_bytes);
    const std::uint64_t left = r.length - r.done;
    const std::uint32_t n = left < hunk_bytes - within ? static_cast<std::uint32_t>(left) : hunk_bytes - within;
    if (hunk64 >= h->info.hunk_count) return KCHD_ERR_DATA;
    std::uint32_t hunk = static_cast<std::uint32_t>(hunk64);
    if (!r.hunk) {
      r.hunk = allocate<std::uint8_t>(hunk_bytes);
      if (!r.hunk) return KCHD_ERR_NOMEM;
      r.cached_hunk = kNoHunk;
    }
    if (is_self_reference(h, h->map[hunk])) {
      // References are followed one level only.
      const std::uint64_t target = h->map[hunk].offset;
      if (target >= h->info.hunk_count || is_self_reference(h, h->map[target])) return KCHD_ERR_DATA;
      hunk = static_cast<std::uint32_t>(target);
    }
    if (hunk != r.cached_hunk) {
      const bool parent = is_parent_reference(h, h->map[hunk]);
      if (!parent && n == hunk_bytes) {
        if (std::int32_t result = load_hunk(h, hunk, request, r.destination + r.done)) return result;
        r.done += n;
        continue;
      }
      const std::int32_t result = parent ? load_parent_hunk(h, hunk, request) : load_hunk(h, hunk, request, r.hunk.get());
      if (result != KCHD_OK) return result;
    }
    std::memcpy(r.destination + r.done, r.hunk.get() + within, n);
    r.done += n;
  }
  r.active = false;
  return KCHD_OK;
}

// Copies `want` bytes of a frame from `from`, never reading past the frame;
// what the frame does not hold reads as zeros.
void copy_frame_part(std::uint8_t*& out, const std::uint8_t* frame, std::uint32_t frame_bytes, std::uint32_t from,
                     std::uint32_t want) {
  const std::uint32_t avail = from < frame_bytes ? frame_bytes - from : 0;
  const std::uint32_t n = want < avail ? want : avail;
  if (n) std::memcpy(out, frame + from, n);
  if (want > n) std::memset(out + n, 0, want - n);
  out += want;
}

std::int32_t sector_read_step(kchd* h, kchd_request* request) {
  ReadState& r = h->read;
  const std::uint32_t unit = h->info.unit_bytes;
  while (r.frames_done < r.frame_count) {
    const std::uint64_t frame = r.first_frame + r.frames_done;
    const struct kchd_track* track = frame > 0xFFFFFFFFu ? nullptr : kchd_track_for_lba(h, static_cast<std::uint32_t>(frame));
    if (!track) return KCHD_ERR_DATA;
    if (!r.active) {
      if (!r.sector) {
        r.sector = allocate<std::uint8_t>(unit);
        if (!r.sector) return KCHD_ERR_NOMEM;
      }
      if (h->open_state != kOpenComplete) return KCHD_ERR_ARG;
      const std::uint64_t logical = h->info.logical_bytes;
      if (frame > logical / unit || frame * unit > logical || logical - frame * unit < unit) return KCHD_ERR_ARG;
      r.destination = r.sector.get();
      r.length = unit;
      r.offset = frame * unit;
      r.done = 0;
      r.active = true;
    }
    if (std::int32_t result = byte_read_step(h, request)) return result;
    copy_frame_part(r.sector_destination, r.sector.get(), unit, 0, track->dataSize);
    if (track->subSize) copy_frame_part(r.sector_destination, r.sector.get(), unit, kFrameSectorBytes, track->subSize);
    ++r.frames_done;
  }
  r.sectors_active = false;
  return KCHD_OK;
}

bool is_open(const kchd* h) { return h && h->open_state == kOpenComplete; }

}  // namespace

extern "C" {

int32_t kchd_read_begin(kchd* handle, uint64_t offset, void* destination, uint64_t length) {
  if (!is_open(handle) || (!destination && length != 0)) return KCHD_ERR_ARG;
  const std::uint64_t logical = handle->info.logical_bytes;
  if (offset > logical || length > logical - offset) return KCHD_ERR_ARG;
  ReadState& r = handle->read;
  r.destination = static_cast<std::uint8_t*>(destination);
  r.length = length;
  r.offset = offset;
  r.done = 0;
  r.active = true;
  return KCHD_OK;
}

int32_t kchd_read_hunk_begin(kchd* handle, uint32_t hunk, void* destination) {
  if (!is_open(handle) || !destination || hunk >= handle->info.hunk_count) return KCHD_ERR_ARG;
  ReadState& r = handle->read;
  r.destination = static_cast<std::uint8_t*>(destination);
  r.length = handle->info.hunk_bytes;
  r.offset = std::uint64_t{hunk} * handle->info.hunk_bytes;
  r.done = 0;
  r.active = true;
  return KCHD_OK;
}

int32_t kchd_read_extent(const kchd* handle, uint32_t first_frame, uint32_t frame_count, uint64_t* result) {
  if (!handle || !result) return KCHD_ERR_ARG;
  if (kchd_track_count(handle) == 0) return KCHD_ERR_STATE;
  // Frame by frame in effect, but a whole run inside one track at a time.
  std::uint64_t sum = 0;
  std::uint32_t frame = first_frame;  // frame indexes wrap at 32 bits
  std::uint64_t remaining = frame_count;
  while (remaining) {
    const struct kchd_track* t = kchd_track_for_lba(handle, frame);
    if (!t) return KCHD_ERR_ARG;
    const std::uint64_t end = std::uint64_t{t->startFrame} + t->frames + t->padFrames;
    std::uint64_t run = end > frame ? end - frame : 1;
    if (run > remaining) run = remaining;
    if (run > (std::uint64_t{1} << 32) - frame) run = (std::uint64_t{1} << 32) - frame;
    sum += run * (std::uint64_t{t->dataSize} + t->subSize);
    frame = static_cast<std::uint32_t>(frame + run);
    remaining -= run;
  }
  *result = sum;
  return KCHD_OK;
}

int32_t kchd_read_sectors_begin(kchd* handle, uint32_t first_frame, uint32_t frame_count, void* destination,
                                uint64_t destination_length) {
  if (!is_open(handle) || !destination) return KCHD_ERR_ARG;
  if (kchd_track_count(handle) == 0) return KCHD_ERR_STATE;
  std::uint64_t extent = 0;
  if (std::int32_t e = kchd_read_extent(handle, first_frame, frame_count, &extent)) return e;
  if (destination_length < extent) return KCHD_ERR_ARG;
  ReadState& r = handle->read;
  r.first_frame = first_frame;
  r.frame_count = frame_count;
  r.frames_done = 0;
  r.sector_destination = static_cast<std::uint8_t*>(destination);
  r.active = false;
  r.sectors_active = true;
  return KCHD_OK;
}

int32_t kchd_read_step(kchd* handle, kchd_request* request) {
  if (!handle || !request) return KCHD_ERR_ARG;
  if (handle->read.sectors_active) return sector_read_step(handle, request);
  if (handle->read.active) return byte_read_step(handle, request);
  return KCHD_ERR_STATE;
}

uint64_t kchd_read_progress(const kchd* handle) { return handle ? handle->read.done : 0; }

int32_t kchd_hunk_stored_range(const kchd* handle, uint32_t hunk, kchd_request* result) {
  if (!is_open(handle) || !result || hunk >= handle->info.hunk_count) return KCHD_ERR_ARG;
  const kchd_map_entry* e = &handle->map[hunk];
  if (is_self_reference(handle, *e)) {
    // Followed one level, as a read follows it; anything else is the read's error to report.
    if (e->offset >= handle->info.hunk_count || is_self_reference(handle, handle->map[e->offset])) return 0;
    e = &handle->map[e->offset];
  }
  // The kinds decode_entry copies without decoding: version 5 kind 4 (a zero
  // length means zeros, not file bytes), versions 1 to 4 kind 2; a hunk
  // whose CRC is to be compared after the copy is not plain.
  const std::uint32_t version = handle->info.version;
  const bool plain = (version == 5 ? e->kind == 4 : e->kind == 2) && hunk_crc(handle, *e) == HunkCrc::kNone;
  if (!plain || e->length == 0 || e->length < handle->info.hunk_bytes) return 0;
  result->offset = e->offset;
  result->length = e->length;
  result->tag = 0;
  return 1;
}

int32_t kchd_set_hunk_check(kchd* handle, int32_t enabled) {
  if (!handle) return KCHD_ERR_ARG;
  handle->read.check_crc = enabled != 0;
  return KCHD_OK;
}

int32_t kchd_set_parent(kchd* handle, kchd* parent) {
  if (!handle) return KCHD_ERR_ARG;
  if (!parent) {
    handle->read.parent = nullptr;
    return KCHD_OK;
  }
  if (!is_open(parent)) return KCHD_ERR_ARG;
  if (!handle->info.has_parent) return KCHD_ERR_PARENT;
  // A chain of parents that leads back to this handle would recurse forever.
  for (const kchd* p = parent; p; p = p->read.parent)
    if (p == handle) return KCHD_ERR_ARG;
  handle->read.parent = parent;
  return KCHD_OK;
}

int32_t kchd_parent_sha1_matches(const kchd* handle, const uint8_t sha1[20]) {
  if (!handle || !sha1) return 0;
  return std::memcmp(handle->info.parent_sha1, sha1, 20) == 0 ? 1 : 0;
}

}  // extern "C"
