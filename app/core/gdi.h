// GD-ROM images as Dreamcast tools take them: a GDI sheet listing one file per
// track. A GD-ROM has two areas: the low-density area from LBA 0 holds tracks
// 1 and 2 (data, then audio), and the high-density area begins at LBA 45000
// with track 3. Each line of the sheet gives the track number, the LBA of the
// track file's first sector, the type (4 data, 0 audio), the sector size, the
// file name and a byte offset (always 0):
//
//   3
//   1 0 4 2352 track01.bin 0
//   2 450 0 2352 track02.raw 0
//   3 45000 4 2352 track03.bin 0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc_layout.h"

namespace app {

// First LBA of the high-density area.
constexpr std::uint32_t kGdHighDensityLba = 45000;

// Whether the image's tracks are GD-ROM tracks.
bool is_gdrom(const Image& image);

struct GdiTrack {
  std::size_t track = 0;  // index into the layout's tracks
  std::uint64_t lba = 0;  // where the track file's first sector lies on the disc
  std::string file;       // "track01.bin" (data) or "track02.raw" (audio)
};

// Where each track's file lies. A pregap that the image does not store lies
// before the file; one that it stores is the start of the file.
std::vector<GdiTrack> gdi_tracks(const DiscLayout& layout);

// The GDI sheet for those files.
std::string gdi_sheet(const DiscLayout& layout, const std::vector<GdiTrack>& tracks);

}  // namespace app
