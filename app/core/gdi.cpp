#include "gdi.h"

#include <algorithm>
#include <cstdio>

namespace app {
namespace {

constexpr std::uint32_t kGdTrackTag = 0x43484744;  // "CHGD"
constexpr std::uint32_t kAudioType = 7;
constexpr std::size_t kFirstHighDensityTrack = 2;  // the third track

}  // namespace

bool is_gdrom(const Image& image) { return kchd_metadata_find(image.handle(), kGdTrackTag, 0) != nullptr; }

std::vector<GdiTrack> gdi_tracks(const DiscLayout& layout) {
  // Files are named by track number; should the metadata repeat a number,
  // by position instead, so that every track keeps a file of its own.
  std::vector<std::uint32_t> numbers;
  for (const TrackLayout& t : layout.tracks) numbers.push_back(t.number);
  std::sort(numbers.begin(), numbers.end());
  const bool unique = std::adjacent_find(numbers.begin(), numbers.end()) == numbers.end();

  std::vector<GdiTrack> out;
  std::uint64_t lba = 0;  // the first sector after the previous track
  for (std::size_t i = 0; i < layout.tracks.size(); ++i) {
    const TrackLayout& t = layout.tracks[i];
    if (i == kFirstHighDensityTrack) lba = std::max<std::uint64_t>(lba, kGdHighDensityLba);
    if (!t.stored_pregap) lba += t.pregap;
    char name[32];
    std::snprintf(name, sizeof name, "track%02llu.%s", static_cast<unsigned long long>(unique ? t.number : i + 1),
                  t.type == kAudioType ? "raw" : "bin");
    out.push_back({i, lba, name});
    lba += t.frames;
  }
  return out;
}

std::string gdi_sheet(const DiscLayout& layout, const std::vector<GdiTrack>& tracks) {
  std::string sheet = std::to_string(tracks.size()) + "\n";
  for (const GdiTrack& g : tracks) {
    const TrackLayout& t = layout.tracks[g.track];
    char line[96];
    std::snprintf(line, sizeof line, "%u %llu %u %u %s 0\n", t.number, static_cast<unsigned long long>(g.lba),
                  t.type == kAudioType ? 0u : 4u, t.sector_bytes, g.file.c_str());
    sheet += line;
  }
  return sheet;
}

}  // namespace app
