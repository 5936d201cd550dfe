/*
 * Decides which files a disc image is shown as and serves bytes from them. The image's tracks
 * choose the set: one ISO, a GDI sheet with track files, or CUE/BIN forms. Each entry holds either
 * a view, which is only a mapping onto the image, or its finished text. Reading later branches on
 * that same flag, so an entry needs nothing but a reader for the image it was built from.
 */
#include "disc_files.h"

#include <algorithm>
#include <cstring>

#include "describe.h"
#include "gdi.h"
#include "split_view.h"

namespace app {
namespace {

// Track types (kchd_track) and where their 2048 bytes of user data lie in a
// sector (ECMA-130: a raw Mode 1 sector is 12 bytes of sync and a 4-byte
// header before the user data).
constexpr std::uint32_t kMode1 = 0, kMode1Raw = 1, kMode2Form1 = 3;
constexpr std::uint32_t kUserData = 2048, kRawSector = 2352, kMode1Header = 16;

DiscFile text_file(std::string path, std::string text) {
  DiscFile f;
  f.path = std::move(path);
  f.text = std::move(text);
  f.generated = true;
  return f;
}

DiscFile view_file(std::string path, View view) {
  DiscFile f;
  f.path = std::move(path);
  f.view = std::move(view);
  return f;
}

// The name must be longer than the extension, so a file called just ".chd" keeps its name. Setting
// bit 0x20 lowers ASCII capitals, so "CHD" and "Chd" match too.
bool ends_with_chd(const std::string& s) {
  if (s.size() <= 4 || s[s.size() - 4] != '.') return false;
  std::string ext = s.substr(s.size() - 3);
  for (char& c : ext) c = static_cast<char>(c | 0x20);
  return ext == "chd";
}

}  // namespace

// "/games/Disc.CHD" gives "Disc"; a path ending in '/' leaves nothing and falls back to "image".
std::string image_stem(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (ends_with_chd(name)) name.resize(name.size() - 4);
  return name.empty() ? "image" : name;
}

bool first_track_iso(const DiscLayout& layout, View& view) {
  if (layout.tracks.empty()) return false;
  const TrackLayout& t = layout.tracks.front();
  std::uint32_t skip = 0;
  if (t.type == kMode1Raw && t.sector_bytes == kRawSector) skip = kMode1Header;
  else if ((t.type != kMode1 && t.type != kMode2Form1) || t.sector_bytes != kUserData) return false;
  // The file system counts sectors from the track's index 1: a stored pregap
  // comes before it.
  const std::uint32_t gap = t.stored_pregap ? std::min(t.pregap, t.frames) : 0;
  // With 2448-byte frames, a raw track at frame 0 with 150 stored pregap frames starts at 150 *
  // 2448 + 16 = 367216. A pregap as long as the track gives an empty view, since the gap was
  // capped at the frame count.
  Segment s;
  s.logical_offset = (std::uint64_t{t.first_frame} + gap) * layout.frame_bytes + skip;
  s.frames = t.frames - gap;
  s.frame_bytes = layout.frame_bytes;
  s.sector_bytes = kUserData;
  view = View{};
  view.segments.push_back(s);
  view.size = s.out_bytes();
  return true;
}

bool disc_files(const Image& image, const std::string& name, std::vector<DiscFile>& files, std::string& why) {
  files.clear();
  const kchd* h = image.handle();
  // The count is tested first, so track 0 is looked up only when it exists.
  const bool has_tracks = kchd_track_count(h) > 0 && !kchd_track(h, 0)->synthetic;
  if (!has_tracks) {
    files.push_back(view_file(name + ".iso", logical_view(image.info())));
  } else {
    DiscLayout layout;
    // The list was cleared above, so a failure here leaves it empty.
    if (!cd_layout(image, layout, why)) return false;
    if (is_gdrom(image)) {
      const std::vector<GdiTrack> tracks = gdi_tracks(layout);
      files.push_back(text_file(name + ".gdi", gdi_sheet(layout, tracks)));
      for (const GdiTrack& g : tracks) files.push_back(view_file(g.file, track_view(layout, g.track)));
    } else {
      // The sheet names the BIN by the path it is listed under; the two must stay equal.
      files.push_back(text_file(name + ".cue", cue_sheet(layout, name + ".bin")));
      files.push_back(view_file(name + ".bin", bin_view(layout)));
      if (View iso; first_track_iso(layout, iso)) files.push_back(view_file(name + ".iso", std::move(iso)));
      // The disc as disc databases list it: one file per track.
      const SplitDisc split = split_layout(layout, name);
      for (const SplitFile& f : split.files) files.push_back(view_file("split/" + f.name, f.view));
      files.push_back(text_file("split/" + split.cue_name, split.cue));
    }
  }
  files.push_back(text_file("info.json", info_json(image)));
  return true;
}

std::int32_t read_disc_file(const LogicalReader& read, const DiscFile& file, std::uint64_t offset, std::uint8_t* into,
                            std::uint64_t length, ReadError& error) {
  if (!file.generated) return read_view(read, file.view, offset, into, length, error);
  // Subtracting instead of adding offset and length keeps a huge length from wrapping past the
  // check. In a 100-byte text, 20 bytes from offset 90 are refused because only 10 remain.
  if (offset > file.text.size() || file.text.size() - offset < length) {
    error = {KCHD_ERR_ARG, 0};
    return KCHD_ERR_ARG;
  }
  std::memcpy(into, file.text.data() + offset, length);
  return 0;
}

}  // namespace app
