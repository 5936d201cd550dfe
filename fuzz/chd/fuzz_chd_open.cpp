// Feeds arbitrary bytes to the container library as an image file: the open
// (fed in pieces of a fuzzer-chosen size) and, when it succeeds, byte, hunk
// and sector reads at a few places. Nothing may read or write out of bounds,
// leak or hang, whatever the bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kchd.h"

namespace {

struct File {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t piece;
};

template <typename Step>
std::int32_t drive(kchd* h, const File& f, Step step) {
  kchd_request r{};
  std::int32_t result;
  // Each request is fed at least one byte, so the loop ends.
  while ((result = step(h, &r)) == KCHD_NEED) {
    if (r.offset > f.size || f.size - r.offset < r.length) return -100;
    const std::size_t n = std::min<std::size_t>(r.length, f.piece);
    if (kchd_feed(h, f.data + r.offset, n) != KCHD_OK) return -101;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const File file{data + 2, size - 2, std::size_t{1} + data[0] * std::size_t{64} + data[1]};
  kchd* h = kchd_new();
  if (!h) return 0;
  if (drive(h, file, kchd_open_step) == KCHD_OK) {
    const struct kchd_info* info = kchd_info(h);
    std::vector<std::uint8_t> out(65536);
    const std::uint64_t logical = info->logical_bytes;
    for (std::uint64_t at : {std::uint64_t{0}, logical / 2, logical > 1000 ? logical - 1000 : 0}) {
      const std::uint64_t length = std::min<std::uint64_t>(out.size(), logical - at);
      if (kchd_read_begin(h, at, out.data(), length) == KCHD_OK) (void)drive(h, file, kchd_read_step);
    }
    if (info->hunk_bytes <= (1u << 20)) {
      out.resize(info->hunk_bytes);
      if (kchd_read_hunk_begin(h, info->hunk_count - 1, out.data()) == KCHD_OK) (void)drive(h, file, kchd_read_step);
    }
    std::uint64_t extent = 0;
    if (kchd_read_extent(h, 0, 4, &extent) == KCHD_OK && extent <= (1u << 20)) {
      out.resize(extent);
      if (kchd_read_sectors_begin(h, 0, 4, out.data(), out.size()) == KCHD_OK) (void)drive(h, file, kchd_read_step);
    }
  }
  kchd_free(h);
  return 0;
}
