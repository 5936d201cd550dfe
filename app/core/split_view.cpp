/*
 * Turns a disc image into a list of named files and reads them back as one stream. Each file's
 * view is also appended, shifted, to one whole view, so a file's offset plus its view size marks
 * where it ends in that stream. The reading side relies on this: it pulls the whole view through
 * the handle pool in chunks that ignore file edges, then cuts them at those ends.
 */
#include "split_view.h"

#include <algorithm>
#include <cstdio>

namespace app {

std::string split_track_name(const std::string& name, std::uint32_t number, std::size_t track_count) {
  if (track_count == 1) return name + ".bin";
  char n[16];
  std::snprintf(n, sizeof n, track_count < 10 ? "%u" : "%02u", number);
  return name + " (Track " + n + ").bin";
}

// `file_names` runs parallel to the tracks and needs at least one entry per track.
std::string split_cue_sheet(const DiscLayout& layout, const std::vector<std::string>& file_names) {
  std::string cue;
  for (std::size_t i = 0; i < layout.tracks.size(); ++i) {
    cue += "FILE \"" + file_names[i] + "\" BINARY\n";
    cue += cue_track(layout.tracks[i], 0);
  }
  return cue;
}

bool split_disc(const Image& image, const std::string& name, SplitDisc& disc, std::string& why) {
  // Cleared first, so a layout failure leaves an empty disc, not the caller's old one.
  disc = SplitDisc();
  const kchd* h = image.handle();
  if (kchd_track_count(h) == 0 || kchd_track(h, 0)->synthetic) {
    // A DVD, a hard disk or anything else without CD tracks: its logical bytes.
    SplitFile f;
    f.name = name + ".iso";
    f.view = logical_view(image.info());
    disc.whole = f.view;
    disc.files.push_back(std::move(f));
    return true;
  }
  DiscLayout layout;
  if (!cd_layout(image, layout, why)) return false;
  disc = split_layout(layout, name);
  return true;
}

SplitDisc split_layout(const DiscLayout& layout, const std::string& name) {
  SplitDisc disc;
  std::vector<std::string> names;
  for (std::size_t t = 0; t < layout.tracks.size(); ++t) {
    SplitFile f;
    f.track = layout.tracks[t].number;
    f.name = split_track_name(name, f.track, layout.tracks.size());
    f.view = track_view(layout, t);
    f.offset = disc.whole.size;
    // The whole view is the files' segments shifted to their place.
    for (Segment s : f.view.segments) {
      // `s` is a copy: the file's own view keeps offsets counted from its own start.
      s.out_offset += f.offset;
      disc.whole.segments.push_back(s);
    }
    disc.whole.size += f.view.size;
    names.push_back(f.name);
    disc.files.push_back(std::move(f));
  }
  disc.cue_name = name + ".cue";
  disc.cue = split_cue_sheet(layout, names);
  return disc;
}

std::uint64_t split_chunk(const struct kchd_info& info, const SplitDisc& disc) {
  // An empty `cue_name` marks the ISO form. Hunks of 16384 bytes give 64 per chunk, 1 MiB.
  if (disc.cue_name.empty()) {
    const std::uint64_t hunks = info.hunk_bytes >= (1u << 20) ? 1 : (1u << 20) / info.hunk_bytes;
    return hunks * info.hunk_bytes;
  }
  // Hunks of 19584 bytes give 512 frames, so chunks of 512 * 2352 = 1204224 bytes, always whole
  // sectors.
  const std::uint64_t frames = 64 * std::uint64_t{info.hunk_bytes} / 2448;
  return (frames > 0 ? frames : 1) * 2352;
}

Ordered read_split(HandlePool& pool, const SplitDisc& disc, std::uint64_t chunk, const SplitConsumer& consume,
                   const SplitFileEnd& file_end, ReadError& error) {
  std::size_t file = 0;
  std::uint64_t at = 0;  // offset in the whole view
  // Ends every file that ends at `at`, empty ones included.
  auto end_files = [&] {
    while (file < disc.files.size() && disc.files[file].offset + disc.files[file].view.size <= at)
      if (!file_end(file++)) return false;
    return true;
  };
  // Ends empty files at the front, so `file` has bytes left when the first chunk arrives.
  if (!end_files()) return Ordered::kStopped;
  const Ordered r = read_in_order(
      pool, disc.whole.size, chunk,
      [&disc](Image& im, std::uint64_t offset, std::uint8_t* into, std::uint64_t n, ReadError& e) {
        return read_view(im, disc.whole, offset, into, n, e);
      },
      [&](const std::uint8_t* bytes, std::uint64_t n) {
        while (n > 0) {
          const SplitFile& f = disc.files[file];
          // Never zero, since `end_files` has moved past every file ending at `at`; a chunk
          // spanning two files takes two turns.
          const std::uint64_t take = std::min(n, f.offset + f.view.size - at);
          if (!consume(file, bytes, take)) return false;
          bytes += take;
          n -= take;
          at += take;
          if (!end_files()) return false;
        }
        return true;
      },
      error);
  return r;
}

}  // namespace app
