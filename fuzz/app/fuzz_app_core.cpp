// Arbitrary bytes as an image file for the programs' core: the open through
// positioned reads, the JSON description (metadata of any content), the CD
// layout with its CUE sheet, and reads of the BIN and logical views at a few
// places. Nothing may read out of bounds, leak, hang or allocate without bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chd_fuzz_budget.h"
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

// The open sets aside a buffer of a metadata entry's claimed length (up to
// 16 MiB) before it asks for the entry's bytes. An entry that claims more than
// the file holds can only end the open as a truncated image, yet it costs more
// than everything else an input does under the sanitizers, so such inputs are
// skipped (fuzz_chd_open covers the library's walk of any chain). Versions 3
// and 4 keep the chain's first offset at byte 36, version 5 at byte 48; an
// entry has 16 header bytes, its length in bytes 5 to 7 and the next offset in
// bytes 8 to 15.
bool metadata_within_file(const std::uint8_t* file, std::size_t size) {
  using chd_fuzz::be;
  if (size < 56) return true;
  const std::uint64_t version = be(file + 12, 4);
  if (version < 3 || version > 5) return true;
  std::uint64_t at = be(file + (version == 5 ? 48 : 36), 8);
  for (int entries = 0; at != 0 && entries < 64; ++entries) {
    if (at > size || size - at < 16) return true;  // refused before any buffer is set aside
    if (be(file + at + 5, 3) > size - at - 16) return false;
    at = be(file + at + 8, 8);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The image-open target's budget of hunks and hunk sizes holds here too.
  if (!chd_fuzz::within_budget(data, size) || !metadata_within_file(data, size)) return 0;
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
