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
  // With at least 15 bytes of room after the match, fixed-size moves may run
  // past its end: those bytes are rewritten by the packets that follow.
  if (static_cast<size_t>(out_end - out) >= static_cast<size_t>(len) + 15) [[likely]] {
    uint8_t* o = out;
    uint8_t* const end = out + len;
    if (dist >= 16) {
      // Each 16-byte move reads only bytes written before it.
      do {
        std::memcpy(o, src, 16);
        o += 16;
        src += 16;
      } while (o < end);
    } else if (dist >= len) {
      // A short match that does not overlap itself: one 16-byte move reads
      // the source (and bytes past it that are still to be written) first.
      std::memmove(o, src, 16);
    } else if (dist >= 8) {
      do {
        std::memcpy(o, src, 8);
        o += 8;
        src += 8;
      } while (o < end);
    } else if (dist == 1) {
      uint8_t fill[16];
      std::memset(fill, *src, sizeof fill);
      do {
        std::memcpy(o, fill, 16);
        o += 16;
      } while (o < end);
    } else {
      // A short period: byte by byte, each byte read after it was written.
      do {
        *o++ = *src++;
      } while (o < end);
    }
    return;
  }
  // Near the end of the buffer: exact moves.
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
