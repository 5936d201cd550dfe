// The compressing writer's hunk coder: every codec and effort writes payloads
// that the library's own read path decodes back to the hunk, each codec wins
// on the data it is made for, and a list of several codecs never does worse
// than its best member alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "chd_drive.h"
#include "coded_images.h"

using namespace testsupport;
using namespace testsupport::chd;

namespace {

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
