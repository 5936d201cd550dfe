// Feeds arbitrary bytes to the container library as an image file: the open
// (fed in pieces of a fuzzer-chosen size) and, when it succeeds, byte, hunk
// and sector reads at a few places. Nothing may read or write out of bounds,
// leak or hang, whatever the bytes. Images beyond the budget of
// chd_fuzz_budget.h are skipped. The custom mutator changes images field by
// field (chd_mutator.h) and keeps a share of plain byte mutations, so that the
// checks themselves stay fuzzed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "chd_fuzz_budget.h"
#include "chd_mutator.h"
#include "fuzz_window.h"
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
  if (!chd_fuzz::within_budget(file.data, file.size)) return 0;
  kchd* h = kchd_new();
  if (!h) return 0;
  if (drive(h, file, kchd_open_step) == KCHD_OK) {
    const struct kchd_info* info = kchd_info(h);
    const std::uint64_t logical = info->logical_bytes;
    // Short reads at the start, the middle and the end: each decodes a hunk
    // or two, which reaches every codec the image uses at a fraction of the
    // cost of long reads. Destinations are exactly as long as the read, so
    // that any write past one is caught (fuzz_window.h).
    static fuzzwin::Window out(chd_fuzz::kMaxHunkBytes);
    for (std::uint64_t at : {std::uint64_t{0}, logical / 2, logical > 1000 ? logical - 1000 : 0}) {
      const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(4096, logical - at));
      if (kchd_read_begin(h, at, out.get(length), length) == KCHD_OK) (void)drive(h, file, kchd_read_step);
    }
    std::uint8_t* hunk = out.get(info->hunk_bytes);
    if (hunk && kchd_read_hunk_begin(h, info->hunk_count - 1, hunk) == KCHD_OK) (void)drive(h, file, kchd_read_step);
    std::uint64_t extent = 0;
    if (kchd_read_extent(h, 0, 4, &extent) == KCHD_OK) {
      std::uint8_t* sectors = extent <= chd_fuzz::kMaxHunkBytes ? out.get(static_cast<std::size_t>(extent)) : nullptr;
      if (sectors && kchd_read_sectors_begin(h, 0, 4, sectors, extent) == KCHD_OK) (void)drive(h, file, kchd_read_step);
    }
  }
  kchd_free(h);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned seed) {
  fuzzmut::Rng rng(seed);
  if (fuzzmut::plain_only() || size < 2 || max_size < 2 || rng.one_in(4)) return LLVMFuzzerMutate(data, size, max_size);
  if (rng.one_in(32)) {  // how the file is fed: one byte at a time up to whole requests
    data[0] = static_cast<std::uint8_t>(rng.next());
    data[1] = static_cast<std::uint8_t>(rng.next());
    return size;
  }
  fuzzmut::Bytes file(data + 2, data + size);
  if (!fuzzmut::mutate_chd_image(file, max_size - 2, rng)) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data + 2, file.data(), file.size());
  return file.size() + 2;
}
