// chd-tool extract --split DIR IMAGE: the disc as disc databases list it, one
// BIN file per track ("NAME (Track N).bin") and NAME.cue naming them, or the
// one NAME.iso of an image without CD tracks. Every file is written under a
// temporary name; the renames happen only once all of them are complete, the
// CUE sheet last.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "commands.h"
#include "output.h"
#include "disc_files.h"
#include "split_view.h"

namespace chd_tool {

int extract_split(const Options& options) {
  const std::string& path = options.operands[0];
  std::string dir = options.split;
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return report({2, dir + ": " + std::strerror(errno)});
  if (dir.back() != '/') dir += '/';

  app::Failure failure;
  auto image = app::Image::open(path, options.parent, failure);
  if (!image) return report(failure);
  const struct kchd_info info = image->info();
  app::SplitDisc disc;
  std::string why;
  if (!app::split_disc(*image, app::image_stem(path), disc, why)) return report({1, path + ": " + why});

  std::vector<std::string> outputs;
  for (const app::SplitFile& f : disc.files) outputs.push_back(dir + f.name);
  if (!disc.cue_name.empty()) outputs.push_back(dir + disc.cue_name);
  for (const std::string& out : outputs)
    for (const std::string* in : {&path, &options.parent})
      if (same_file(*in, out)) return report({2, out + ": is the image being read"});

  const std::uint64_t chunk = app::split_chunk(info, disc);
  auto pool = app::HandlePool::create(std::move(image), thread_count(options, disc.whole.size, chunk), failure);
  if (!pool) return report(failure);
  std::vector<std::unique_ptr<app::AtomicOutput>> files;
  for (const std::string& out : outputs) {
    files.push_back(std::make_unique<app::AtomicOutput>());
    if (!files.back()->open(out, failure)) return report(failure);
  }

  app::Progress progress("extract", disc.whole.size);
  app::ReadError error;
  const app::Ordered r = app::read_split(
      *pool, disc, chunk,
      [&](std::size_t file, const std::uint8_t* bytes, std::uint64_t n) {
        progress.advance(n);
        return files[file]->write(bytes, n, failure);
      },
      [](std::size_t) { return true; }, error);
  progress.finish();
  if (r == app::Ordered::kReadFailed) return report(read_failure(path, pool->at(0).handle(), error));
  if (r == app::Ordered::kStopped) return report(failure);
  if (!disc.cue_name.empty() &&
      !files.back()->write(reinterpret_cast<const std::uint8_t*>(disc.cue.data()), disc.cue.size(), failure))
    return report(failure);
  for (auto& f : files)
    if (!f->commit(failure)) return report(failure);
  return 0;
}

}  // namespace chd_tool
