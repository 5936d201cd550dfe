// The disc inside an image, as files made from it: a CD or GD-ROM track list
// laid out as one BIN file (the BIN/CUE form), as one BIN file per track, or
// the logical bytes as they are (the ISO form of a DVD). Each form is a View:
// a mapping from a byte offset of the output file to frames of the image, so
// that extracting, verifying and serving reads at any offset all go through
// the same code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image.h"

namespace app {

// A run of the output made from consecutive frames (or, with frame_bytes equal
// to sector_bytes, simply a run of consecutive logical bytes).
struct Segment {
  std::uint64_t out_offset = 0;      // where the run begins in the output
  std::uint64_t logical_offset = 0;  // where its first frame begins in the image
  std::uint64_t frames = 0;
  std::uint32_t frame_bytes = 0;     // stride of the frames in the image
  std::uint32_t sector_bytes = 0;    // bytes taken from the start of each frame
  bool swap16 = false;               // 16-bit samples stored big-endian, output little-endian
  std::uint64_t out_bytes() const { return frames * sector_bytes; }
};

struct View {
  std::vector<Segment> segments;  // in output order, back to back
  std::uint64_t size = 0;
};

// Disc layout of one track: where its sectors come from and what it is.
struct TrackLayout {
  std::uint32_t number = 0;
  std::uint32_t type = 0;          // kchd_track type: 0 MODE1 ... 6 MODE2_RAW, 7 audio
  std::uint32_t first_frame = 0;   // frame index in the image
  std::uint32_t frames = 0;        // without the pad frames
  std::uint32_t sector_bytes = 0;  // the track's sector data per frame
  std::uint32_t pregap = 0;
  bool stored_pregap = false;      // the pregap's frames are part of the track's frames
  std::uint32_t postgap = 0;
};

struct DiscLayout {
  std::uint32_t frame_bytes = 0;  // bytes per frame in the image (2448 for CD images)
  std::vector<TrackLayout> tracks;
};

// The track layout of a CD or GD-ROM image; false with a reason when the image
// has no such tracks (a DVD, a hard disk) or they do not fit its data.
bool cd_layout(const Image& image, DiscLayout& layout, std::string& why);

// Views. The BIN view holds every track's sectors back to back, without
// subcode or pad frames; audio comes out little-endian as BIN files carry it.
View bin_view(const DiscLayout& layout);
View track_view(const DiscLayout& layout, std::size_t track);
View logical_view(const struct kchd_info& info);

// Bytes [offset, offset + length) of a view (within its size): 0 or a status
// with the logical offset it stopped at.
std::int32_t read_view(Image& image, const View& view, std::uint64_t offset, std::uint8_t* into,
                       std::uint64_t length, ReadError& error);

// Where a view's bytes come from: [offset, offset + length) of the image's
// logical data (an Image, or a cache of decoded hunks shared by threads).
using LogicalReader = std::function<std::int32_t(std::uint64_t offset, std::uint8_t* into, std::uint64_t length,
                                                 ReadError& error)>;
std::int32_t read_view(const LogicalReader& read, const View& view, std::uint64_t offset, std::uint8_t* into,
                       std::uint64_t length, ReadError& error);

// CUE sheet for the BIN view, naming the BIN file `bin_name`.
std::string cue_sheet(const DiscLayout& layout, const std::string& bin_name);

// One track's lines of a CUE sheet (TRACK, its indexes and gaps), the track
// beginning `sector` sectors into its file.
std::string cue_track(const TrackLayout& track, std::uint64_t sector);

// The CUE sheet's name for a track type ("MODE1/2352", "AUDIO", ...).
const char* cue_mode(std::uint32_t type);

}  // namespace app
