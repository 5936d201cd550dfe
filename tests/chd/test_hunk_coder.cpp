// The compressing writer's hunk coder: every codec and effort writes payloads
// that the library's own read path decodes back to the hunk, each codec wins
// on the data it is made for, and a list of several codecs never does worse
// than its best member alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "cd_ecc.h"
#include "chd_drive.h"
#include "kchd.h"
#include "test_support.h"

using namespace testsupport;
using testsupport::chd::Handle;

namespace {

constexpr std::uint32_t kFrame = 2448;

std::uint32_t tag_of(const char* name) {
  return std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24 | std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8 | static_cast<std::uint8_t>(name[3]);
}

// Up to four comma-separated names.
std::array<std::uint32_t, 4> tags(const std::string& list) {
  std::array<std::uint32_t, 4> t{};
  for (std::size_t i = 0, k = 0; i < list.size() && k < 4; i += 5) t[k++] = tag_of(list.c_str() + i);
  return t;
}

// Interleaved stereo 16-bit samples of a few tones with a little noise, in
// the given byte order.
Bytes music(std::size_t bytes, std::uint32_t seed, bool big_endian) {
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
Bytes cd_data(std::uint32_t frames, std::uint32_t seed) {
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
Bytes cd_audio(std::uint32_t frames, std::uint32_t seed) {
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
Built build(const Bytes& data, std::uint32_t hunk_bytes, std::uint32_t unit_bytes, const std::string& list, int effort) {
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

void expect_reads_back(const Built& b, const Bytes& data) {
  Handle h;
  ASSERT_EQ(chd::open_image(h, b.file), 0);
  Bytes back(data.size());
  ASSERT_EQ(chd::read_image(h, b.file, 0, back.data(), back.size()), 0);
  EXPECT_TRUE(back == data);
}

std::uint32_t stored_hunks(const Built& b) { return b.usage[0] + b.usage[1] + b.usage[2] + b.usage[3] + b.usage[4]; }

struct Case {
  const char* list;
  const char* name;
  Bytes data;
  std::uint32_t hunk, unit;
};

TEST(HunkCoder, EveryCodecAndEffortReadsBack) {
  Bytes mixed = text_data(3 * 16384, 1);
  const Bytes tail[] = {binary_data(16384, 2), testsupport::random_data(16384, 3), music(16384, 4, false), music(16384, 5, true),
                        repetitive_data(16384, 6), Bytes(16384, 0), testsupport::random_data(999, 7)};
  for (const Bytes& t : tail) mixed.insert(mixed.end(), t.begin(), t.end());
  Bytes cd = cd_data(16, 10);
  for (const Bytes& t : std::vector<Bytes>{cd_audio(24, 11), Bytes(8 * kFrame, 0), testsupport::random_data(8 * kFrame, 12)}) cd.insert(cd.end(), t.begin(), t.end());
  const Case cases[] = {
      {"lzma", "alone", mixed, 16384, 2048}, {"flac", "alone", mixed, 16384, 2048},
      {"zlib", "alone", mixed, 16384, 2048}, {"lzma,zlib,huff,flac", "default", mixed, 16384, 2048},
      {"lzma", "tiny hunks", text_data(4096 + 512, 8), 2048, 512},
      {"cdlz", "alone", cd, 8 * kFrame, kFrame}, {"cdfl", "alone", cd, 8 * kFrame, kFrame},
      {"cdlz,cdzl,cdfl", "default", cd, 8 * kFrame, kFrame}, {"cdzs,cdfl", "fast to read", cd, 8 * kFrame, kFrame},
      {"cdlz,cdfl", "large hunks", cd, 32 * kFrame, kFrame},
  };
  for (const Case& c : cases)
    for (int effort = KCHD_EFFORT_FAST; effort <= KCHD_EFFORT_BEST; ++effort) {
      SCOPED_TRACE(std::string(c.list) + " " + c.name + " effort " + std::to_string(effort));
      const Built b = build(c.data, c.hunk, c.unit, c.list, effort);
      expect_reads_back(b, c.data);
    }
}

// Each codec wins where it should: LZMA on text, FLAC on music, the CD
// codecs likewise on data sectors and audio frames.
TEST(HunkCoder, CodecsWinOnTheirData) {
  struct Win {
    const char* list;
    Bytes data;
    std::uint32_t hunk, unit;
    int winner;  // index in the list
  };
  const Win wins[] = {
      {"zlib,huff,lzma,flac", text_data(4 * 16384, 20), 16384, 2048, 2},
      {"lzma,zlib,huff,flac", music(4 * 16384, 21, false), 16384, 2048, 3},
      {"lzma,zlib,huff,flac", music(4 * 16384, 22, true), 16384, 2048, 3},
      {"cdzl,cdfl,cdlz", cd_data(32, 23), 8 * kFrame, kFrame, 2},
      {"cdlz,cdzl,cdfl", cd_audio(32, 24), 8 * kFrame, kFrame, 2},
  };
  for (const Win& w : wins) {
    SCOPED_TRACE(w.list);
    const Built b = build(w.data, w.hunk, w.unit, w.list, KCHD_EFFORT_NORMAL);
    EXPECT_EQ(b.usage[w.winner], stored_hunks(b));
    expect_reads_back(b, w.data);
  }
}

// A list keeps the smallest payload: never larger than its best member alone.
TEST(HunkCoder, ListNoLargerThanItsMembers) {
  Bytes cd = cd_data(8, 30);
  const Bytes audio = cd_audio(16, 31);
  cd.insert(cd.end(), audio.begin(), audio.end());
  const std::size_t all = build(cd, 8 * kFrame, kFrame, "cdlz,cdzl,cdfl", KCHD_EFFORT_NORMAL).file.size();
  for (const char* one : {"cdlz", "cdzl", "cdfl"})
    EXPECT_LE(all, build(cd, 8 * kFrame, kFrame, one, KCHD_EFFORT_NORMAL).file.size()) << one;
}

// Hunks too large for a "flac" hunk's block are left to the other codecs.
TEST(HunkCoder, FlacOnlyWhereReadable) {
  const Bytes big = music(262144, 40, false);
  const Built b = build(big, 262144, 2048, "flac,zlib", KCHD_EFFORT_NORMAL);
  EXPECT_EQ(b.usage[0], 0u);
  expect_reads_back(b, big);
}

TEST(HunkCoder, RefusedSetups) {
  const auto flac = tags("flac"), cd = tags("cdlz"), bad = tags("abcd");
  EXPECT_EQ(kchd_hunk_coder_new_ex(16384, 2048, cd.data(), KCHD_EFFORT_NORMAL), nullptr);    // not whole frames
  EXPECT_EQ(kchd_hunk_coder_new_ex(16384, 2048, bad.data(), KCHD_EFFORT_NORMAL), nullptr);
  EXPECT_EQ(kchd_hunk_coder_new_ex(16384, 2048, flac.data(), 3), nullptr);
}

}  // namespace
