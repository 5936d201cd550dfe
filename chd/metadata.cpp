// Stage 3 of opening: the metadata chain, the sector size of old hard-disk
// images, and the CD / GD-ROM / DVD track table; with the queries over them.
//
// A metadata entry on disk:
//
//   0   4  tag (four ASCII characters)
//   4   1  flags
//   5   3  payload length L
//   8   8  file offset of the next entry (0 ends the chain)
//   16  L  payload
//
// Track entries ("CHTR", "CHT2", "CHGD") carry space-separated KEY:VALUE text,
// e.g. "TRACK:1 TYPE:MODE1_RAW SUBTYPE:RW FRAMES:1000 PREGAP:0 PGTYPE:MODE1 ...".
// Tracks follow one another in frame order, each padded to a multiple of 4 frames.
#include <cstring>
#include <string_view>

#include "kchd_internal.h"

using namespace kchd_detail;

namespace {

constexpr std::uint32_t kMaxEntries = 4096;
constexpr std::uint64_t kMaxPayloadBytes = 16 * 1024 * 1024;

struct TrackType {
  std::string_view name;
  std::uint32_t data_size;
};
// Index = track type code; anything not listed (AUDIO, say) is type 7 with 2352 bytes.
constexpr TrackType kTrackTypes[] = {
    {"MODE1", 2048},       {"MODE1_RAW", 2352},      {"MODE2", 2336},     {"MODE2_FORM1", 2048},
    {"MODE2_FORM2", 2324}, {"MODE2_FORM_MIX", 2336}, {"MODE2_RAW", 2352},
};
constexpr std::uint32_t kOtherType = 7;
constexpr std::uint32_t kOtherDataSize = 2352;
constexpr std::uint32_t kSubcodeBytes = 96;

// The metadata payloads of the handle, for the track and sector-size searches.
std::string_view payload(const kchd_metadata_entry& e) {
  return {reinterpret_cast<const char*>(e.data), e.length};
}

// Reads one more link of the chain. Resumable: the entry header is asked for
// alone first (to learn L), then together with its payload.
std::int32_t read_chain(kchd* h, kchd_request* request) {
  MetadataState& m = h->metadata;
  while (m.next_offset != 0) {
    if (!m.header_known) {
      const int w = kchd_want(h, m.next_offset, 16, request);
      if (w != kWantReady) return want_step_result(w);
      m.entry_length = static_cast<std::uint32_t>(be(h->request.data + 5, 3));
      m.header_known = true;
    }
    const int w = kchd_want(h, m.next_offset, std::uint64_t{m.entry_length} + 16, request);
    if (w != kWantReady) return want_step_result(w);
    if (m.entries.size() >= kMaxEntries) return KCHD_ERR_DATA;
    if (m.blob.size() + m.entry_length > kMaxPayloadBytes) return KCHD_ERR_DATA;
    // Reserve both first so that a failure appends nothing and the entry can be retried.
    if (!m.blob.reserve(m.blob.size() + m.entry_length) || !m.entries.reserve(m.entries.size() + 1))
      return KCHD_ERR_NOMEM;
    const std::uint8_t* p = h->request.data;
    kchd_metadata_entry entry{};
    entry.tag = be32(p);
    entry.flags = p[4];
    entry.length = m.entry_length;
    // The payload's position in the blob until the chain is complete.
    entry.data = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(m.blob.size()));
    (void)m.blob.append(p + 16, m.entry_length);
    (void)m.entries.push(entry);
    m.next_offset = be64(p + 8);
    m.header_known = false;
  }
  if (!m.pointers_fixed) {
    for (std::uint64_t i = 0; i < m.entries.size(); ++i) {
      const auto position = reinterpret_cast<std::uintptr_t>(m.entries[i].data);
      m.entries[i].data = m.blob.data() ? m.blob.data() + position : nullptr;
    }
    m.pointers_fixed = true;
  }
  return KCHD_OK;
}

bool is_track_tag(std::uint32_t t);

// Versions 1 to 4: the first "BPS:" followed by at least one byte names the
// sector size in decimal, when it is not 0. These versions have no unit field,
// and CD images carry no "BPS:": their unit is the 2448-byte frame their
// hunks are made of (what version 5 records), not the hunk, or no track
// would fit the image.
void apply_sector_size(kchd* h) {
  const MetadataState& m = h->metadata;
  for (std::uint64_t i = 0; i < m.entries.size(); ++i) {
    const std::string_view text = payload(m.entries[i]);
    const std::size_t at = text.find("BPS:");
    if (at == std::string_view::npos || at + 4 >= text.size()) continue;
    std::uint32_t value = 0;
    for (std::size_t k = at + 4; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k)
      value = value * 10 + static_cast<std::uint32_t>(text[k] - '0');
    if (value != 0) h->info.unit_bytes = value;
    return;
  }
  constexpr std::uint32_t kCdFrame = 2448;
  if (h->info.hunk_bytes % kCdFrame != 0) return;
  for (std::uint64_t i = 0; i < m.entries.size(); ++i)
    if (is_track_tag(m.entries[i].tag)) {
      h->info.unit_bytes = kCdFrame;
      return;
    }
}

// The value of KEY: in a track payload: the bytes after the first complete
// occurrence of the key, up to a NUL, a space or the end, cut to `limit` bytes.
bool find_value(std::string_view text, std::string_view key, std::size_t limit, std::string_view* value) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return false;
  std::size_t end = at + key.size();
  const std::size_t start = end;
  while (end < text.size() && text[end] != '\0' && text[end] != ' ') ++end;
  *value = text.substr(start, end - start < limit ? end - start : limit);
  return true;
}

// Unsigned decimal with optional leading white space and sign; a minus sign
// negates modulo 2^64, values past 2^64 - 1 saturate. The low 32 bits are kept.
std::uint32_t number_value(std::string_view text, std::string_view key) {
  std::string_view v;
  if (!find_value(text, key, 23, &v)) return 0;
  std::size_t i = 0;
  while (i < v.size() && (v[i] == '\t' || v[i] == '\n' || v[i] == '\v' || v[i] == '\f' || v[i] == '\r')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
  std::uint64_t n = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    const std::uint64_t digit = static_cast<std::uint64_t>(v[i] - '0');
    n = n > (~std::uint64_t{0} - digit) / 10 ? ~std::uint64_t{0} : n * 10 + digit;
  }
  if (negative) n = ~n + 1;
  return static_cast<std::uint32_t>(n);
}

std::int32_t add_cd_track(kchd* h, std::string_view text, std::uint64_t& running) {
  if (text.size() <= 4) return KCHD_ERR_DATA;
  struct kchd_track t{};
  std::string_view type;
  if (!find_value(text, "TYPE:", 31, &type)) return KCHD_ERR_DATA;
  t.type = kOtherType;
  t.dataSize = kOtherDataSize;
  for (std::uint32_t i = 0; i < std::size(kTrackTypes); ++i) {
    if (type == kTrackTypes[i].name) {
      t.type = i;
      t.dataSize = kTrackTypes[i].data_size;
    }
  }
  std::string_view subtype;
  if (text.size() >= 8 && find_value(text, "SUBTYPE:", 31, &subtype))
    t.subType = subtype == "RW" ? 2 : subtype == "RW_RAW" ? 1 : 0;
  t.subSize = t.subType ? kSubcodeBytes : 0;
  t.number = number_value(text, "TRACK:");
  t.frames = number_value(text, "FRAMES:");
  t.pregap = number_value(text, "PREGAP:");
  t.postgap = number_value(text, "POSTGAP:");
  std::string_view pgtype;
  t.storedPregap = find_value(text, "PGTYPE:", 31, &pgtype) && !pgtype.empty() && pgtype[0] == 'V' ? 0 : 1;
  if (t.frames == 0) return KCHD_ERR_DATA;
  t.startFrame = static_cast<std::uint32_t>(running);
  t.padFrames = (4 - t.frames % 4) % 4;
  t.offset = running * h->info.unit_bytes;
  running += std::uint64_t{t.frames} + t.padFrames;
  // running x unit_bytes > logical_bytes, without overflowing the product.
  if (running > h->info.logical_bytes / h->info.unit_bytes) return KCHD_ERR_DATA;
  return h->tracks.push(t) ? KCHD_OK : KCHD_ERR_NOMEM;
}

bool is_track_tag(std::uint32_t t) { return t == tag("CHTR") || t == tag("CHT2") || t == tag("CHGD"); }

// Rebuilt from an empty table on every attempt, so a retry behaves as the first.
std::int32_t build_tracks(kchd* h) {
  h->tracks.clear();
  const MetadataState& m = h->metadata;
  bool any_track = false, dvd = false;
  std::uint64_t running = 0;
  for (std::uint64_t i = 0; i < m.entries.size(); ++i) {
    const kchd_metadata_entry& e = m.entries[i];
    dvd |= e.tag == tag("DVD ");
    if (!is_track_tag(e.tag)) continue;
    any_track = true;
    if (std::int32_t r = add_cd_track(h, payload(e), running)) {
      h->tracks.clear();
      return r;
    }
  }
  if (any_track || !dvd) return KCHD_OK;
  struct kchd_track t{};
  t.number = 1;
  t.dataSize = h->info.unit_bytes;
  t.frames = static_cast<std::uint32_t>(h->info.logical_bytes / h->info.unit_bytes);
  t.synthetic = 1;
  return h->tracks.push(t) ? KCHD_OK : KCHD_ERR_NOMEM;
}

}  // namespace

namespace kchd_detail {

std::int32_t open_metadata(kchd* h, kchd_request* request) {
  if (std::int32_t r = read_chain(h, request)) return r;
  if (h->info.version < 5) apply_sector_size(h);
  if (std::int32_t r = build_tracks(h)) return r;
  release_request(h);
  h->open_state = kOpenComplete;
  return KCHD_OK;
}

}  // namespace kchd_detail

extern "C" {

uint32_t kchd_metadata_count(const kchd* handle) {
  if (!handle || handle->open_state != kOpenComplete) return 0;
  return static_cast<std::uint32_t>(handle->metadata.entries.size());
}

const kchd_metadata_entry* kchd_metadata(const kchd* handle, uint32_t index) {
  if (index >= kchd_metadata_count(handle)) return nullptr;
  return &handle->metadata.entries[index];
}

const kchd_metadata_entry* kchd_metadata_find(const kchd* handle, uint32_t wanted, uint32_t n) {
  const std::uint32_t count = kchd_metadata_count(handle);
  for (std::uint32_t i = 0; i < count; ++i) {
    const kchd_metadata_entry& e = handle->metadata.entries[i];
    if (e.tag == wanted && n-- == 0) return &e;
  }
  return nullptr;
}

uint32_t kchd_track_count(const kchd* handle) {
  if (!handle || handle->open_state != kOpenComplete) return 0;
  return static_cast<std::uint32_t>(handle->tracks.size());
}

const struct kchd_track* kchd_track(const kchd* handle, uint32_t index) {
  if (index >= kchd_track_count(handle)) return nullptr;
  return &handle->tracks[index];
}

uint32_t kchd_total_frames(const kchd* handle) {
  const std::uint32_t count = kchd_track_count(handle);
  if (count == 0) return 0;
  const struct kchd_track& last = handle->tracks[count - 1];
  return last.startFrame + last.frames + last.padFrames;
}

const struct kchd_track* kchd_track_for_lba(const kchd* handle, uint32_t frame) {
  const std::uint32_t count = kchd_track_count(handle);
  if (count == 0) return nullptr;
  const struct kchd_track& last = handle->tracks[count - 1];
  if (frame >= std::uint64_t{last.startFrame} + last.frames + last.padFrames) return nullptr;
  for (std::uint32_t i = count; i-- > 0;)
    if (handle->tracks[i].startFrame <= frame) return &handle->tracks[i];
  return nullptr;
}

}  // extern "C"
