// Images for the mount tests, built with the reference encoders: a DVD, a CD
// with data and audio tracks and pregaps, a GD-ROM, a parent/child pair, and a
// CD whose first track holds a given ISO 9660 image in raw Mode 1 sectors.
#pragma once

#include "tool_images.h"

namespace testsupport::mount {

using namespace testsupport::tool;

constexpr std::uint32_t kDvdHunk = 8192, kCdHunk = 8 * kFrame;

struct Image {
  Built built;
  Bytes data;  // the logical bytes
};

// 47 zstd hunks, the last one partial, with a "DVD " entry.
inline Image dvd_image() {
  Image i;
  i.data = text_data(46 * kDvdHunk + 3000, 31);
  std::vector<HunkPlan> plan(47, {"zstd"});
  i.built = v5_compressed(i.data, kDvdHunk, 2048, plan, {{chd::tag("DVD "), Bytes{0}, 1}});
  return i;
}

// Data, audio with a stored pregap, audio with a pregap left out, Mode 1
// cooked; the first track raw Mode 1, so the mount offers its ISO as well.
inline const std::vector<Track> kCdTracks = {
    {"MODE1_RAW", 10},
    {"AUDIO", 7, 2, "AUDIO"},
    {"AUDIO", 5, 150, "VAUDIO"},
    {"MODE1", 3},
};

struct Cd {
  Disc disc;
  Built built;
};
inline Cd cd_image(const std::vector<Track>& tracks, std::uint32_t track_tag = chd::tag("CHT2")) {
  Cd c;
  c.disc = cd_disc(tracks);
  for (auto& m : c.disc.metadata) m.tag = track_tag;
  const std::size_t hunks = c.disc.logical.size() / kCdHunk;
  static const char* const codecs[] = {"cdzl", "cdlz", "cdfl", "cdzs"};
  std::vector<HunkPlan> plan;
  for (std::size_t h = 0; h < hunks; ++h) plan.push_back({codecs[h % 4]});
  c.built = v5_compressed(c.disc.logical, kCdHunk, kFrame, plan, c.disc.metadata);
  return c;
}

// A GD-ROM: a low-density data and audio track (the audio's 150-frame pregap
// not stored) and a high-density data track.
inline const std::vector<Track> kGdTracks = {
    {"MODE1_RAW", 10},
    {"AUDIO", 7, 150, "VAUDIO"},
    {"MODE1_RAW", 9},
};
inline const char* const kGdi =
    "3\n"
    "1 0 4 2352 track01.bin 0\n"
    "2 160 0 2352 track02.raw 0\n"
    "3 45000 4 2352 track03.bin 0\n";

// A one-track CD of raw Mode 1 sectors whose user data is `iso` (ECMA-130
// layout: 12-byte sync, 4-byte header, 2048 bytes, parity left zero).
inline Built iso_cd_image(const Bytes& iso) {
  const std::uint32_t sectors = static_cast<std::uint32_t>(iso.size() / 2048);
  const std::uint32_t frames = (sectors + 3) / 4 * 4;
  Bytes logical(std::size_t{frames} * kFrame, 0);
  for (std::uint32_t s = 0; s < sectors; ++s) {
    std::uint8_t* f = logical.data() + std::size_t{s} * kFrame;
    std::fill(f + 1, f + 11, 0xFF);
    const std::uint32_t lba = s + 150;
    f[12] = static_cast<std::uint8_t>(lba / 75 / 60);
    f[13] = static_cast<std::uint8_t>(lba / 75 % 60);
    f[14] = static_cast<std::uint8_t>(lba % 75);
    f[15] = 1;
    std::copy_n(iso.begin() + std::ptrdiff_t{s} * 2048, 2048, f + 16);
  }
  const std::size_t hunks = (logical.size() + kCdHunk - 1) / kCdHunk;
  return v5_compressed(logical, kCdHunk, kFrame, std::vector<HunkPlan>(hunks, {"cdzl"}),
                       {{chd::tag("CHT2"), chd::text(chd::cd_track(1, "MODE1_RAW", "NONE", sectors)), 1}});
}

}  // namespace testsupport::mount
