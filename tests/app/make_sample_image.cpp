// Writes a sample image with the library's own writer (version 5, hunks
// stored uncompressed): sectors that each begin with a line of text naming
// them. Without a size it makes the README's 1 MiB demonstration image of
// 2048-byte sectors, with every fourth hunk left empty (not stored); with a
// size in MiB (and optionally a unit size) every hunk is stored, for the
// reader benchmark.
//
//   chd-make-sample OUTPUT.chd [MIB [UNIT]]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kchd.h"

namespace {

std::int32_t write_at(void* user, std::uint64_t offset, const void* bytes, std::uint64_t length) {
  auto* f = static_cast<std::FILE*>(user);
  return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fwrite(bytes, 1, length, f) == length;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s OUTPUT.chd [MIB [UNIT]]\n", argv[0]);
    return 2;
  }
  const bool dense = argc >= 3;
  const std::uint64_t bytes = dense ? std::strtoull(argv[2], nullptr, 10) << 20 : 1 << 20;
  const std::uint32_t kUnit = argc == 4 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 2048;
  const std::uint32_t kHunk = 8 * kUnit;
  const std::uint64_t kSectors = bytes / kUnit;
  if (kSectors == 0 || kUnit < 64) {
    std::fprintf(stderr, "size too small\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const std::uint64_t logical = kSectors * kUnit;
  kchd_writer* w = kchd_write_new(logical, kHunk, kUnit, write_at, f);
  std::vector<char> hunk(kHunk);
  bool ok = w != nullptr;
  for (std::uint64_t h = 0; ok && h * kHunk < logical; ++h) {
    std::memset(hunk.data(), 0, hunk.size());
    if (dense || h % 4 != 3) {
      for (std::uint32_t s = 0; s < kHunk / kUnit; ++s)
        std::snprintf(hunk.data() + s * kUnit, kUnit, "sector %llu of the chd-reader sample image\n",
                      static_cast<unsigned long long>(h * (kHunk / kUnit) + s));
    }
    const std::uint64_t n = logical - h * kHunk < kHunk ? logical - h * kHunk : kHunk;
    ok = kchd_write_hunk(w, hunk.data(), static_cast<std::uint32_t>(n)) == KCHD_OK;
  }
  ok = ok && kchd_write_finish(w) == KCHD_OK;
  kchd_write_free(w);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "%s: could not write the image\n", argv[1]);
  return ok ? 0 : 1;
}
