// chd-tool pack: a DVD's ISO, or a CD's BIN files named by a CUE sheet, made
// into a compressed version 5 image by this project's own encoders. The image
// is written under a temporary name and renamed when complete.
#include <sys/stat.h>

#include "commands.h"
#include "pack.h"

namespace chd_tool {
namespace {

constexpr std::uint32_t kDvdHunk = 8 * 2048;

}  // namespace

int pack(const Options& options) {
  const std::string& out = options.operands[0];
  const bool cd = !options.cue.empty();
  std::array<std::uint32_t, 4> codecs{};
  const std::string list = options.codecs.empty() ? (cd ? "cdlz,cdzl,cdfl" : "lzma,zlib,huff,flac") : options.codecs;
  if (!app::codec_list(list, codecs))
    return report({2, "--codecs takes up to four of zlib, zstd, huff, cdzl, cdzs, separated by commas"});

  app::Failure failure;
  std::unique_ptr<app::HunkSource> source;
  std::vector<app::PackMetadata> metadata;
  if (cd) {
    std::vector<app::CueTrack> tracks;
    std::string why;
    if (!app::read_cue(options.cue, tracks, why)) return report({2, why});
    for (const app::CueTrack& t : tracks) {
      if (same_file(t.file, out)) return report({2, out + ": is an input file"});
      // Bit 0 of the flags: the entry is part of the image's overall SHA-1.
      metadata.push_back({0x43485432, 1, app::cht2_text(t) + std::string(1, '\0')});
    }
    source = app::cd_source(tracks, failure);
  } else {
    if (same_file(options.iso, out)) return report({2, out + ": is the input file"});
    source = app::iso_source(options.iso, options.hunk ? options.hunk : kDvdHunk, failure);
    // A DVD image is marked by a "DVD " entry (one NUL byte: readers refuse empty entries).
    if (source) metadata.push_back({0x44564420, 1, std::string(1, '\0')});
  }
  if (!source) return report(failure);
  app::PackOptions pack_options;
  pack_options.codecs = codecs;
  pack_options.effort = static_cast<app::Effort>(options.effort);
  pack_options.threads = options.threads;
  pack_options.verify = options.verify;
  app::PackResult result;
  if (!app::pack(*source, pack_options, metadata, out, result, failure)) return report(failure);
  return 0;
}

}  // namespace chd_tool
