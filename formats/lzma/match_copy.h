// Copying an LZ77 match inside the output buffer, which is also the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace k7z::lzma {

// Copies `len` bytes that start `dist` bytes before `out` to `out`, with the
// usual LZ77 meaning when the match overlaps itself (dist < len): the copied
// bytes repeat with period `dist`.
// REQUIRES: 1 <= dist <= bytes before out; len <= out_end - out.
[[gnu::always_inline]] inline void copy_match(uint8_t* out, const uint8_t* out_end, uint32_t dist,
                                              uint32_t len) {
  const uint8_t* src = out - dist;
  // Common case: far enough back for 16-byte moves, which may run past the
  // match end (those bytes are rewritten later) when the buffer has room.
  // Each move reads only bytes already written, since dist >= 16.
  if (dist >= 16 && static_cast<size_t>(out_end - out) >= static_cast<size_t>(len) + 15) {
    uint8_t* o = out;
    const uint8_t* const end = out + len;
    do {
      std::memcpy(o, src, 16);
      o += 16;
      src += 16;
    } while (o < end);
    return;
  }
  if (dist == 1) {
    std::memset(out, *src, len);
    return;
  }
  if (dist >= len) {
    std::memcpy(out, src, len);
    return;
  }
  // Overlapping: after `done` bytes the dist + done bytes from src on are the
  // pattern already written, so each chunk (dist, 2 dist, 4 dist, ...) is a
  // plain non-overlapping copy from src.
  uint32_t done = 0;
  while (done < len) {
    const uint32_t n = dist + done < len - done ? dist + done : len - done;
    std::memcpy(out + done, src, n);
    done += n;
  }
}

}  // namespace k7z::lzma
