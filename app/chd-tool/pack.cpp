// chd-tool pack: a DVD's ISO, a CD's BIN files named by a CUE sheet, or a
// GD-ROM's track files named by a GDI sheet, made into a compressed version 5
// image by this project's own encoders. The image is written under a
// temporary name and renamed when complete.
#include "commands.h"
#include "gdi_sheet.h"
#include "pack.h"
#include "pack_defaults.h"

namespace chd_tool {
namespace {

constexpr std::uint32_t kCdTrackTag = 0x43485432;  // "CHT2"
constexpr std::uint32_t kGdTrackTag = 0x43484744;  // "CHGD"
constexpr std::uint32_t kDvdTag = 0x44564420;      // "DVD "

// The sheet's tracks, checked not to be the output: false after filling `failure`.
bool disc_tracks(const Options& options, const std::string& out, std::vector<app::CueTrack>& tracks,
                 app::Failure& failure) {
  const bool gdi = !options.gdi.empty();
  const std::string& sheet = gdi ? options.gdi : options.cue;
  std::string why;
  if (!(gdi ? app::read_gdi(sheet, tracks, why) : app::read_cue(sheet, tracks, why))) {
    failure = {2, why};
    return false;
  }
  for (const app::CueTrack& t : tracks)
    if (same_file(t.file, out) || same_file(sheet, out)) {
      failure = {2, out + ": is an input file"};
      return false;
    }
  return true;
}

}  // namespace

bool pack_options(const Options& options, app::DiscKind kind, app::PackOptions& out, app::Failure& failure) {
  const std::string list = options.codecs.empty() ? app::default_codecs(kind) : options.codecs;
  if (!app::codec_list(list, out.codecs)) {
    failure = {2, "--codecs takes up to four of lzma, zlib, zstd, huff, flac, cdlz, cdzl, cdzs, cdfl, separated by commas"};
    return false;
  }
  out.effort = static_cast<app::Effort>(options.effort);
  out.threads = options.threads;
  out.verify = options.verify;
  return true;
}

int pack(const Options& options) {
  const std::string& out = options.operands[0];
  const app::DiscKind kind = !options.iso.empty() ? app::DiscKind::kDvd
                             : !options.gdi.empty() ? app::DiscKind::kGdrom
                                                    : app::DiscKind::kCd;
  app::PackOptions settings;
  app::Failure failure;
  if (!pack_options(options, kind, settings, failure)) return report(failure);
  const std::uint32_t unit = kind == app::DiscKind::kDvd ? 2048 : 2448;
  std::string why;
  if (options.hunk != 0 && !app::hunk_fits(kind, unit, options.hunk, why)) return report({2, why});
  const std::uint32_t hunk = options.hunk != 0 ? options.hunk : app::default_hunk_bytes(kind, unit);

  std::unique_ptr<app::HunkSource> source;
  std::vector<app::PackMetadata> metadata;
  if (kind == app::DiscKind::kDvd) {
    if (same_file(options.iso, out)) return report({2, out + ": is the input file"});
    source = app::iso_source(options.iso, hunk, failure);
    // A DVD image is marked by a "DVD " entry (one NUL byte: readers refuse empty entries).
    if (source) metadata.push_back({kDvdTag, 1, std::string(1, '\0')});
  } else {
    std::vector<app::CueTrack> tracks;
    if (!disc_tracks(options, out, tracks, failure)) return report(failure);
    // Bit 0 of the flags: the entry is part of the image's overall SHA-1.
    // GD-ROM track entries have the CD track entries' text.
    for (const app::CueTrack& t : tracks)
      metadata.push_back({kind == app::DiscKind::kGdrom ? kGdTrackTag : kCdTrackTag, 1,
                          app::cht2_text(t) + std::string(1, '\0')});
    source = app::cd_source(tracks, failure);
    if (source) source->hunk_bytes = hunk;  // whole frames, checked above
  }
  if (!source) return report(failure);
  app::PackResult result;
  if (!app::pack(*source, settings, metadata, out, result, failure)) return report(failure);
  return 0;
}

}  // namespace chd_tool
