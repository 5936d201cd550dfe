// Arbitrary bytes as an image file for the programs' core: the open through
// positioned reads, the JSON description (metadata of any content), the CD
// layout with its CUE sheet, and reads of the BIN and logical views at a few
// places. Nothing may read out of bounds, leak, hang or allocate without bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "describe.h"
#include "disc_layout.h"
#include "fuzz_memfd.h"
#include "image.h"

namespace {

void read_some(app::Image& image, const app::View& view) {
  std::vector<std::uint8_t> out(65536);
  for (std::uint64_t at : {std::uint64_t{0}, view.size / 2, view.size > 3000 ? view.size - 3000 : 0}) {
    const std::uint64_t length = std::min<std::uint64_t>(out.size(), view.size - at);
    app::ReadError error;
    (void)app::read_view(image, view, at, out.data(), length, error);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz_app::MemFile file(data, size);
  if (!file.ok()) return 0;
  const std::string path = file.path();
  app::Failure failure;
  if (auto image = app::Image::open(path, "", failure, true)) {
    (void)app::info_json(*image);
    app::DiscLayout layout;
    std::string why;
    if (app::cd_layout(*image, layout, why)) {
      (void)app::cue_sheet(layout, "image.bin");
      read_some(*image, app::bin_view(layout));
    }
    read_some(*image, app::logical_view(image->info()));
  }
  return 0;
}
