#include "disc_layout.h"

#include <algorithm>
#include <cstdio>

namespace app {
namespace {

constexpr std::uint32_t kCdFrame = 2448;  // 2352 bytes of sector, 96 of subcode
constexpr std::uint32_t kAudioType = 7;

}  // namespace

bool cd_layout(const Image& image, DiscLayout& layout, std::string& why) {
  const kchd* h = image.handle();
  const struct kchd_info& info = image.info();
  const std::uint32_t count = kchd_track_count(h);
  if (count == 0 || kchd_track(h, 0)->synthetic) {
    why = "not a CD image (it has no CD tracks)";
    return false;
  }
  // Version 5 images name the frame size as their unit. Older images give the
  // hunk as their unit; their CD hunks hold whole 2448-byte frames.
  layout.frame_bytes = info.unit_bytes;
  if (info.version < 5 && info.unit_bytes == info.hunk_bytes && info.hunk_bytes % kCdFrame == 0)
    layout.frame_bytes = kCdFrame;
  layout.tracks.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    const struct kchd_track* t = kchd_track(h, i);
    TrackLayout tl;
    tl.number = t->number != 0 ? t->number : i + 1;
    tl.type = t->type;
    tl.first_frame = t->startFrame;
    tl.frames = t->frames;
    tl.sector_bytes = t->dataSize;
    tl.pregap = t->pregap;
    tl.stored_pregap = t->storedPregap != 0;
    tl.postgap = t->postgap;
    const std::uint64_t end = (std::uint64_t{t->startFrame} + t->frames) * layout.frame_bytes;
    if (t->dataSize > layout.frame_bytes || end > info.logical_bytes) {
      why = "track " + std::to_string(t->number) + " does not fit the image's frames";
      return false;
    }
    layout.tracks.push_back(tl);
  }
  return true;
}

namespace {

Segment track_segment(const DiscLayout& layout, const TrackLayout& t, std::uint64_t out_offset) {
  Segment s;
  s.out_offset = out_offset;
  s.logical_offset = std::uint64_t{t.first_frame} * layout.frame_bytes;
  s.frames = t.frames;
  s.frame_bytes = layout.frame_bytes;
  s.sector_bytes = t.sector_bytes;
  s.swap16 = t.type == kAudioType;
  return s;
}

}  // namespace

View bin_view(const DiscLayout& layout) {
  View v;
  for (const TrackLayout& t : layout.tracks) {
    v.segments.push_back(track_segment(layout, t, v.size));
    v.size += v.segments.back().out_bytes();
  }
  return v;
}

View track_view(const DiscLayout& layout, std::size_t track) {
  View v;
  v.segments.push_back(track_segment(layout, layout.tracks.at(track), 0));
  v.size = v.segments.back().out_bytes();
  return v;
}

View logical_view(const struct kchd_info& info) {
  // A plain run of logical bytes: one-byte "frames" taken whole.
  Segment s;
  s.frames = info.logical_bytes;
  s.frame_bytes = 1;
  s.sector_bytes = 1;
  View v;
  v.segments.push_back(s);
  v.size = info.logical_bytes;
  return v;
}

namespace {

// `length` bytes of a segment's output from `offset` on.
std::int32_t read_segment(const LogicalReader& read, const Segment& s, std::uint64_t offset, std::uint8_t* into,
                          std::uint64_t length, ReadError& error, std::vector<std::uint8_t>& scratch) {
  if (s.frame_bytes == s.sector_bytes && !s.swap16) {
    // Contiguous: the bytes are the logical bytes.
    return read(s.logical_offset + offset, into, length, error);
  }
  // Read whole frames in batches, then keep each frame's sector bytes. Frames
  // of a hostile size (the unit is any 32-bit number) are read one sector at a time.
  constexpr std::uint64_t kBatchBytes = 1 << 20;
  const std::uint64_t per_batch = s.frame_bytes <= kBatchBytes ? kBatchBytes / s.frame_bytes : 1;
  while (length > 0) {
    const std::uint64_t frame = offset / s.sector_bytes;
    const std::uint64_t within = offset % s.sector_bytes;
    const std::uint64_t last = (offset + length - 1) / s.sector_bytes;
    const std::uint64_t count = std::min(per_batch, last - frame + 1);
    // The last frame of the image may be shorter than its stride: read only
    // up to the end of its sector.
    const std::uint64_t bytes = (count - 1) * s.frame_bytes + s.sector_bytes;
    scratch.resize(bytes);
    if (std::int32_t e = read(s.logical_offset + frame * s.frame_bytes, scratch.data(), bytes, error)) return e;
    for (std::uint64_t k = 0; k < count && length > 0; ++k) {
      std::uint8_t* sector = scratch.data() + k * s.frame_bytes;
      if (s.swap16)
        for (std::uint32_t b = 0; b + 1 < s.sector_bytes; b += 2) std::swap(sector[b], sector[b + 1]);
      const std::uint64_t from = k == 0 ? within : 0;
      const std::uint64_t n = std::min<std::uint64_t>(length, s.sector_bytes - from);
      std::copy_n(sector + from, n, into);
      into += n;
      offset += n;
      length -= n;
    }
  }
  return 0;
}

}  // namespace

std::int32_t read_view(Image& image, const View& view, std::uint64_t offset, std::uint8_t* into,
                       std::uint64_t length, ReadError& error) {
  return read_view(
      [&image](std::uint64_t at, std::uint8_t* to, std::uint64_t n, ReadError& e) { return image.read(at, to, n, e); },
      view, offset, into, length, error);
}

std::int32_t read_view(const LogicalReader& read, const View& view, std::uint64_t offset, std::uint8_t* into,
                       std::uint64_t length, ReadError& error) {
  if (offset > view.size || view.size - offset < length) {
    error = {KCHD_ERR_ARG, 0};
    return KCHD_ERR_ARG;
  }
  thread_local std::vector<std::uint8_t> scratch;
  // The first segment that ends after the offset.
  auto it = std::upper_bound(view.segments.begin(), view.segments.end(), offset,
                             [](std::uint64_t o, const Segment& s) { return o < s.out_offset + s.out_bytes(); });
  for (; length > 0 && it != view.segments.end(); ++it) {
    const std::uint64_t within = offset - it->out_offset;
    const std::uint64_t n = std::min(length, it->out_bytes() - within);
    if (std::int32_t e = read_segment(read, *it, within, into, n, error, scratch)) return e;
    into += n;
    offset += n;
    length -= n;
  }
  return 0;
}

const char* cue_mode(std::uint32_t type) {
  static const char* const modes[] = {"MODE1/2048", "MODE1/2352", "MODE2/2336", "MODE2/2048",
                                      "MODE2/2324", "MODE2/2336", "MODE2/2352", "AUDIO"};
  return modes[type < 7 ? type : 7];
}

namespace {

// Minutes, seconds and frames at 75 frames a second.
std::string msf(std::uint64_t frames) {
  char s[32];
  std::snprintf(s, sizeof s, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(frames / 75 / 60),
                static_cast<unsigned long long>(frames / 75 % 60), static_cast<unsigned long long>(frames % 75));
  return s;
}

}  // namespace

// CUE positions count sectors from the start of the file, whatever their size.
// A pregap stored in the image is the part of the track before INDEX 01
// (INDEX 00 marks its start); one that is not stored becomes a PREGAP command,
// which asks the writer to generate it.
std::string cue_track(const TrackLayout& t, std::uint64_t sector) {
  char line[64];
  std::snprintf(line, sizeof line, "  TRACK %02u %s\n", t.number, cue_mode(t.type));
  std::string cue = line;
  if (t.pregap > 0 && t.stored_pregap) {
    const std::uint32_t gap = std::min(t.pregap, t.frames);
    cue += "    INDEX 00 " + msf(sector) + "\n";
    cue += "    INDEX 01 " + msf(sector + gap) + "\n";
  } else {
    if (t.pregap > 0) cue += "    PREGAP " + msf(t.pregap) + "\n";
    cue += "    INDEX 01 " + msf(sector) + "\n";
  }
  if (t.postgap > 0) cue += "    POSTGAP " + msf(t.postgap) + "\n";
  return cue;
}

std::string cue_sheet(const DiscLayout& layout, const std::string& bin_name) {
  std::string cue = "FILE \"" + bin_name + "\" BINARY\n";
  std::uint64_t sector = 0;
  for (const TrackLayout& t : layout.tracks) {
    cue += cue_track(t, sector);
    sector += t.frames;
  }
  return cue;
}

}  // namespace app
