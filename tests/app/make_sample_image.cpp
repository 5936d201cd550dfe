// Writes a small sample image for the README's demonstration: 1 MiB of
// 2048-byte sectors, each beginning with a line of text that names it, with
// every fourth hunk left empty (not stored). The image is version 5 with
// uncompressed hunks, made by the library's own writer.
#include <cstdint>
#include <cstdio>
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
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.chd\n", argv[0]);
    return 2;
  }
  constexpr std::uint32_t kUnit = 2048, kHunk = 8 * kUnit, kSectors = 512;
  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  kchd_writer* w = kchd_write_new(std::uint64_t{kSectors} * kUnit, kHunk, kUnit, write_at, f);
  std::vector<char> hunk(kHunk);
  bool ok = w != nullptr;
  for (std::uint32_t h = 0; ok && h < kSectors * kUnit / kHunk; ++h) {
    std::memset(hunk.data(), 0, hunk.size());
    if (h % 4 != 3) {
      for (std::uint32_t s = 0; s < kHunk / kUnit; ++s)
        std::snprintf(hunk.data() + s * kUnit, kUnit, "sector %u of the chd-reader sample image\n", h * (kHunk / kUnit) + s);
    }
    ok = kchd_write_hunk(w, hunk.data(), kHunk) == KCHD_OK;
  }
  ok = ok && kchd_write_finish(w) == KCHD_OK;
  kchd_write_free(w);
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "%s: could not write the image\n", argv[1]);
  return ok ? 0 : 1;
}
