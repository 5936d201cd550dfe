// What one fuzz input may cost the image-open target. A header alone can
// claim 2^25 hunks: the open then allocates and fills a map of 24 bytes per
// hunk (768 MiB) and walks it before anything else is read, and hunks of up
// to 16 MiB are decoded in full by a read. Inputs like that run at a few
// executions per second and crowd out everything else, so the harness skips
// them; the library's handling of the largest hunk counts and hunk sizes is
// covered by the unit tests of the header and the map. Likewise a compressed
// map may claim up to 4 GiB of coded bytes: the open sets aside a buffer that
// size before it asks for them, and the harness can only refuse the request
// afterwards, so maps that claim more bytes than the file has are skipped.
#pragma once

#include <cstddef>
#include <cstdint>

namespace chd_fuzz {

constexpr std::uint64_t kMaxHunks = 16384;            // a map of 384 KiB
constexpr std::size_t kMaxHunkBytes = 1024 * 1024;  // one hunk's decoded size

inline std::uint64_t be(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// False when the header (if it parses at all) claims more hunks or larger
// hunks than the budget; inputs the open refuses anyway pass.
inline bool within_budget(const std::uint8_t* file, std::size_t size) {
  if (size < 124) return true;
  const std::uint64_t version = be(file + 12, 4);
  std::uint64_t hunks = 0, hunk_bytes = 0;
  if (version == 1 || version == 2) {
    hunks = be(file + 28, 4);
    hunk_bytes = be(file + 24, 4) * (version == 1 ? 512 : be(file + 76, 4));
  } else if (version == 3 || version == 4) {
    hunks = be(file + 24, 4);
    hunk_bytes = be(file + (version == 3 ? 76 : 44), 4);
  } else if (version == 5) {
    hunk_bytes = be(file + 56, 4);
    const std::uint64_t logical = be(file + 32, 8);
    hunks = hunk_bytes ? logical / hunk_bytes + (logical % hunk_bytes != 0) : 0;
    // A compressed map: 16 header bytes, the first 4 the coded length.
    const std::uint64_t map = be(file + 40, 8);
    if (be(file + 16, 4) != 0 && map <= size - 4 && be(file + map, 4) + 16 > size - map) return false;
  }
  return hunks <= kMaxHunks && hunk_bytes <= kMaxHunkBytes;
}

}  // namespace chd_fuzz
