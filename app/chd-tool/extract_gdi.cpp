// chd-tool extract --gdi DIR IMAGE: a GD-ROM image as Dreamcast tools take
// it, the files a mount of the image shows: DIR/NAME.gdi and one
// trackNN.bin (data) or trackNN.raw (audio) per track. The folder is made
// when missing; the sheet is written last, so that one that exists always
// names complete track files.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "commands.h"
#include "disc_files.h"
#include "gdi.h"

namespace chd_tool {

int extract_gdi(const Options& options) {
  const std::string& path = options.operands[0];
  const std::string& dir = options.gdi;
  app::Failure failure;
  auto image = app::Image::open(path, options.parent, failure);
  if (!image) return report(failure);
  if (!app::is_gdrom(*image)) return report({2, path + ": not a GD-ROM image"});
  std::vector<app::DiscFile> files;
  std::string why;
  if (!app::disc_files(*image, app::image_stem(path), files, why)) return report({2, path + ": " + why});
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return report({2, dir + ": " + std::strerror(errno)});
  for (const app::DiscFile& f : files)
    for (const std::string* in : {&path, &options.parent})
      if (same_file(*in, dir + "/" + f.path)) return report({2, dir + "/" + f.path + ": is the image being read"});

  const struct kchd_info info = image->info();
  app::DiscLayout layout;
  app::cd_layout(*image, layout, why);  // succeeded inside disc_files
  const std::uint64_t chunk = sector_chunk(info, layout.frame_bytes);
  std::uint64_t largest = 0;
  for (const app::DiscFile& f : files) largest = std::max(largest, f.size());
  auto pool = app::HandlePool::create(std::move(image), thread_count(options, largest, chunk), failure);
  if (!pool) return report(failure);

  const app::DiscFile* sheet = nullptr;
  for (const app::DiscFile& f : files) {
    if (f.generated) {
      if (f.path.size() > 4 && f.path.compare(f.path.size() - 4, 4, ".gdi") == 0) sheet = &f;
      continue;  // the sheet comes last; info.json is the mount's alone
    }
    app::AtomicOutput out;
    if (!out.open(dir + "/" + f.path, failure)) return report(failure);
    if (int e = write_view(*pool, path, f.view, chunk, out)) return e;
    if (!out.commit(failure)) return report(failure);
  }
  app::AtomicOutput out;
  if (!out.open(dir + "/" + sheet->path, failure) ||
      !out.write(reinterpret_cast<const std::uint8_t*>(sheet->text.data()), sheet->text.size(), failure) ||
      !out.commit(failure))
    return report(failure);
  return 0;
}

}  // namespace chd_tool
