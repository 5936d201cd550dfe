// Arbitrary bytes as an image file for what a mount serves: the disc files
// (ISO, BIN/CUE with the first track's ISO, GDI with track files, JSON), the
// directory tree of their paths, and reads of every file at a few places
// through the shared hunk cache with read-ahead. Nothing may read out of
// bounds, leak, hang or allocate without bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "disc_files.h"
#include "fuzz_memfd.h"
#include "hunk_cache.h"
#include "tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_app::MemFile file(data, size);
  if (!file.ok()) return 0;
  const std::string path = file.path();
  app::Failure failure;
  std::vector<app::DiscFile> files;
  std::string why;
  auto image = app::Image::open(path, "", failure, true);
  if (image && app::disc_files(*image, "image", files, why)) {
    const chd_mount::Tree tree(files);
    (void)tree.find("/info.json");
    if (auto pool = app::HandlePool::create(std::move(image), 2, failure)) {
      app::HunkCacheSettings settings;
      settings.capacity_bytes = 1 << 20;
      app::HunkCache cache(std::move(pool), settings);
      const app::LogicalReader read = [&cache](std::uint64_t at, std::uint8_t* into, std::uint64_t n,
                                               app::ReadError& e) { return cache.read(at, into, n, e); };
      std::vector<std::uint8_t> out(65536);
      for (const app::DiscFile& f : files) {
        for (std::uint64_t at : {std::uint64_t{0}, f.size() / 2, f.size() > 3000 ? f.size() - 3000 : 0}) {
          app::ReadError error;
          (void)app::read_disc_file(read, f, at, out.data(), std::min<std::uint64_t>(out.size(), f.size() - at), error);
        }
      }
    }
  }
  return 0;
}
