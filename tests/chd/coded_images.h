// Images made by the library's own compressing writer, in memory, and data
// for them: text, music, CD data sectors and audio frames.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "cd_ecc.h"
#include "kchd.h"
#include "test_support.h"

namespace testsupport::chd {

inline constexpr std::uint32_t kFrame = 2448;

inline std::uint32_t tag_of(const char* name) {
  return std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24 | std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8 | static_cast<std::uint8_t>(name[3]);
}

// Up to four comma-separated names.
inline std::array<std::uint32_t, 4> tags(const std::string& list) {
  std::array<std::uint32_t, 4> t{};
  for (std::size_t i = 0, k = 0; i < list.size() && k < 4; i += 5) t[k++] = tag_of(list.c_str() + i);
  return t;
}

// Interleaved stereo 16-bit samples of a few tones with a little noise, in
// the given byte order.
inline Bytes music(std::size_t bytes, std::uint32_t seed, bool big_endian) {
  Bytes out(bytes);
  std::uint32_t r = seed * 2654435761u + 1;
  for (std::size_t i = 0; i + 3 < bytes; i += 4) {
    const double t = static_cast<double>(i / 4 + seed * 1000) / 44100.0;
    for (int ch = 0; ch < 2; ++ch) {
      r = r * 1664525u + 1013904223u;
      const double v = 9000 * std::sin(2 * M_PI * (220 + 110 * ch) * t) + 4000 * std::sin(2 * M_PI * 1318.5 * t + ch) +
                       static_cast<double>(r >> 24) - 128;
      const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v)));
      out[i + 2 * ch + (big_endian ? 0 : 1)] = static_cast<std::uint8_t>(s >> 8);
      out[i + 2 * ch + (big_endian ? 1 : 0)] = static_cast<std::uint8_t>(s);
    }
  }
  return out;
}

// CD frames: Mode 1 sectors with valid sync, header and parity around text,
// and zero subcode.
inline Bytes cd_data(std::uint32_t frames, std::uint32_t seed) {
  Bytes out(std::size_t{frames} * kFrame, 0);
  for (std::uint32_t i = 0; i < frames; ++i) {
    std::uint8_t* f = out.data() + std::size_t{i} * kFrame;
    const Bytes user = text_data(2048, seed + i);
    const std::uint32_t lba = 150 + i;
    f[12] = static_cast<std::uint8_t>(lba / 4500);
    f[13] = static_cast<std::uint8_t>(lba / 75 % 60);
    f[14] = static_cast<std::uint8_t>(lba % 75);
    f[15] = 1;
    std::memcpy(f + 16, user.data(), 2048);
    kchd_ecc_regenerate(f);
  }
  return out;
}

// CD audio frames: big-endian samples, as an image keeps them.
inline Bytes cd_audio(std::uint32_t frames, std::uint32_t seed) {
  Bytes out(std::size_t{frames} * kFrame, 0);
  const Bytes pcm = music(std::size_t{frames} * 2352, seed, true);
  for (std::uint32_t i = 0; i < frames; ++i) std::memcpy(out.data() + std::size_t{i} * kFrame, pcm.data() + i * 2352, 2352);
  return out;
}

struct Built {
  Bytes file;
  std::uint32_t usage[6] = {};
};

// The image of `data` made with `list` at `effort`, in memory.
inline Built build(const Bytes& data, std::uint32_t hunk_bytes, std::uint32_t unit_bytes, const std::string& list, int effort) {
  Built b;
  const auto codecs = tags(list);
  auto write = [](void* user, std::uint64_t offset, const void* bytes, std::uint64_t length) -> std::int32_t {
    Bytes& f = *static_cast<Bytes*>(user);
    if (f.size() < offset + length) f.resize(offset + length);
    std::memcpy(f.data() + offset, bytes, length);
    return 1;
  };
  kchd_hunk_coder* coder = kchd_hunk_coder_new_ex(hunk_bytes, unit_bytes, codecs.data(), effort);
  kchd_cwriter* w = kchd_cwrite_new(data.size(), hunk_bytes, unit_bytes, codecs.data(), write, &b.file);
  EXPECT_TRUE(coder && w) << list;
  if (coder && w) {
    Bytes hunk(hunk_bytes);
    for (std::size_t at = 0; at < data.size(); at += hunk_bytes) {
      std::fill(hunk.begin(), hunk.end(), 0);
      std::memcpy(hunk.data(), data.data() + at, std::min<std::size_t>(hunk_bytes, data.size() - at));
      kchd_coded_hunk coded{};
      EXPECT_EQ(kchd_hunk_code(coder, hunk.data(), &coded), 0);
      EXPECT_EQ(kchd_cwrite_hunk(w, hunk.data(), &coded), 0);
    }
    EXPECT_EQ(kchd_cwrite_finish(w), 0);
    kchd_cwrite_usage(w, b.usage);
  }
  kchd_cwrite_free(w);
  kchd_hunk_coder_free(coder);
  return b;
}

}  // namespace testsupport::chd
