// chd-tool extract: the logical bytes to a file (a DVD image's ISO), or with
// --cue a CD image as BIN and CUE: the tracks' sectors back to back without
// subcode or pad frames, audio little-endian, the CUE sheet naming the BIN.
// Outputs are written under temporary names and renamed when complete.
#include <sys/stat.h>

#include <algorithm>

#include "commands.h"
#include "disc_layout.h"
#include "output.h"
#include "parallel.h"

namespace chd_tool {
namespace {

// OUT.cue gives OUT.bin; a name without the .cue extension gets .bin added.
std::string bin_path_for(const std::string& cue) {
  const std::size_t n = cue.size();
  if (n > 4 && cue[n - 4] == '.' && (cue.compare(n - 3, 3, "cue") == 0 || cue.compare(n - 3, 3, "CUE") == 0))
    return cue.substr(0, n - 4) + ".bin";
  return cue + ".bin";
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

int write_view(app::HandlePool& pool, const std::string& image_path, const app::View& view,
               std::uint64_t chunk, app::AtomicOutput& out) {
  app::Failure failure;
  app::Progress progress("extract", view.size);
  app::ReadError error;
  const app::Ordered r = app::read_in_order(
      pool, view.size, chunk,
      [&view](app::Image& im, std::uint64_t offset, std::uint8_t* into, std::uint64_t n, app::ReadError& e) {
        return app::read_view(im, view, offset, into, n, e);
      },
      [&](const std::uint8_t* bytes, std::uint64_t n) {
        progress.advance(n);
        return out.write(bytes, n, failure);
      },
      error);
  progress.finish();
  if (r == app::Ordered::kReadFailed) return report(read_failure(image_path, pool.at(0).handle(), error));
  if (r == app::Ordered::kStopped) return report(failure);
  return 0;
}

int extract(const Options& options) {
  if (!options.split.empty()) return extract_split(options);
  const std::string& path = options.operands[0];
  const std::string cue_bin = options.cue.empty() ? "" : bin_path_for(options.cue);
  for (const std::string& out : {options.cue.empty() ? options.operands[1] : options.cue, cue_bin})
    for (const std::string* in : {&path, &options.parent})
      if (same_file(*in, out)) return report({2, out + ": is the image being read"});
  app::Failure failure;
  auto image = app::Image::open(path, options.parent, failure);
  if (!image) return report(failure);
  const struct kchd_info info = image->info();

  if (options.cue.empty()) {
    const std::uint64_t chunk = logical_chunk(info);
    auto pool = app::HandlePool::create(std::move(image), thread_count(options, info.logical_bytes, chunk), failure);
    if (!pool) return report(failure);
    app::AtomicOutput out;
    if (!out.open(options.operands[1], failure)) return report(failure);
    if (int e = write_view(*pool, path, app::logical_view(info), chunk, out)) return e;
    return out.commit(failure) ? 0 : report(failure);
  }

  app::DiscLayout layout;
  std::string why;
  if (!app::cd_layout(*image, layout, why)) return report({2, path + ": " + why});
  const app::View view = app::bin_view(layout);
  const std::uint64_t chunk = sector_chunk(info, layout.frame_bytes);
  auto pool = app::HandlePool::create(std::move(image), thread_count(options, view.size, chunk), failure);
  if (!pool) return report(failure);
  const std::string& bin_path = cue_bin;
  app::AtomicOutput bin, cue;
  if (!bin.open(bin_path, failure) || !cue.open(options.cue, failure)) return report(failure);
  if (int e = write_view(*pool, path, view, chunk, bin)) return e;
  const std::string sheet = app::cue_sheet(layout, base_name(bin_path));
  if (!cue.write(reinterpret_cast<const std::uint8_t*>(sheet.data()), sheet.size(), failure)) return report(failure);
  // The BIN first: a CUE sheet that exists always names a complete BIN.
  if (!bin.commit(failure) || !cue.commit(failure)) return report(failure);
  return 0;
}

}  // namespace chd_tool
