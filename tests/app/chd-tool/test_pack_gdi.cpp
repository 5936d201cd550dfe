// chd-tool pack --gdi on GDI sets made here (data and audio tracks, names
// with spaces, gaps before tracks and up to the high-density area), read back
// with extract --gdi and through the files a mount shows; malformed sheets.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "cd_ecc.h"
#include "disc_files.h"
#include "image.h"
#include "tool_images.h"
#include "tool_run.h"

using namespace testsupport;
using namespace testsupport::tool_run;
namespace fs = std::filesystem;

namespace {

// One line of a sheet and its file.
struct GdTrack {
  int type;  // 4 data, 0 audio
  std::uint32_t sector_bytes;
  std::uint32_t frames;
  std::uint64_t lba;
  std::string name;
};

// A track file's sectors: raw Mode 1 sectors with sync, header and ECC (every
// fifth one noise), 2048-byte user data, or 16-bit little-endian samples.
Bytes track_bytes(const GdTrack& t, std::uint32_t seed) {
  if (t.type == 0) return tool::audio_bytes(std::size_t{t.frames} * 2352, seed);
  if (t.sector_bytes == 2048) return text_data(std::size_t{t.frames} * 2048, seed);
  Bytes out;
  Bytes frame(2352);
  for (std::uint32_t i = 0; i < t.frames; ++i) {
    if (i % 5 == 4) {
      frame = testsupport::random_data(2352, seed + i);
    } else {
      std::fill(frame.begin(), frame.end(), 0);
      const auto lba = static_cast<std::uint32_t>(t.lba + 150 + i);
      frame[12] = static_cast<std::uint8_t>(lba / 4500);
      frame[13] = static_cast<std::uint8_t>(lba / 75 % 60);
      frame[14] = static_cast<std::uint8_t>(lba % 75);
      frame[15] = 1;
      const Bytes user = text_data(2048, seed + i);
      std::copy(user.begin(), user.end(), frame.begin() + 16);
      frame.resize(2448);
      kchd_ecc_regenerate(frame.data());
      frame.resize(2352);
    }
    out.insert(out.end(), frame.begin(), frame.end());
  }
  return out;
}

// The sheet's line for a track: the name quoted, or (`bare`) as it is.
std::string sheet_line(std::size_t i, const GdTrack& t, bool bare) {
  std::ostringstream line;
  line << i + 1 << ' ' << t.lba << ' ' << t.type << ' ' << t.sector_bytes << ' '
       << (bare ? t.name : '"' + t.name + '"') << " 0";
  return line.str();
}

// Writes the track files and the sheet into `dir`; returns the files' bytes.
std::vector<Bytes> write_set(const fs::path& dir, const std::vector<GdTrack>& tracks, const std::string& eol = "\n",
                             std::size_t bare = ~std::size_t{0}) {
  std::vector<Bytes> files;
  std::string sheet = std::to_string(tracks.size()) + eol;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    files.push_back(track_bytes(tracks[i], static_cast<std::uint32_t>(7 * i + 1)));
    write_file(dir / tracks[i].name, files.back());
    sheet += sheet_line(i, tracks[i], i == bare) + eol;
  }
  write_file(dir / "disc.gdi", chd::text(sheet));
  return files;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Packs the set, extracts it again and compares files and sheet; the files a
// mount shows are the ones extracted.
void expect_round_trip(const fs::path& dir, const std::vector<GdTrack>& tracks, const std::vector<Bytes>& files,
                       const std::vector<std::string>& extra = {}) {
  const fs::path image = dir / "disc.chd", back = dir / "back";
  std::vector<std::string> args{"pack", "-j", "2"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"--gdi", (dir / "disc.gdi").string(), image.string()});
  const ProcessResult p = chd_tool(args);
  ASSERT_EQ(p.status, 0) << err_of(p);
  EXPECT_EQ(chd_tool({"verify", image.string()}).status, 0);
  const ProcessResult x = chd_tool({"extract", "--gdi", back.string(), image.string()});
  ASSERT_EQ(x.status, 0) << err_of(x);

  // The sheet: the same numbers, LBAs, types and sector sizes, files named
  // trackNN.bin (data) or trackNN.raw (audio).
  std::istringstream sheet(text_of(read_file(back / "disc.gdi")));
  std::size_t count = 0;
  sheet >> count;
  ASSERT_EQ(count, tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE(i + 1);
    std::size_t number = 0;
    std::uint64_t lba = 0;
    int type = -1;
    std::uint32_t sector = 0;
    std::string name, offset;
    sheet >> number >> lba >> type >> sector >> name >> offset;
    EXPECT_EQ(number, i + 1);
    EXPECT_EQ(lba, tracks[i].lba);
    EXPECT_EQ(type, tracks[i].type);
    EXPECT_EQ(sector, tracks[i].sector_bytes);
    char expected[32];
    std::snprintf(expected, sizeof expected, "track%02zu.%s", i + 1, tracks[i].type == 0 ? "raw" : "bin");
    EXPECT_EQ(name, expected);
    EXPECT_EQ(offset, "0");
    EXPECT_TRUE(read_file(back / name) == files[i]);
  }

  app::Failure failure;
  auto opened = app::Image::open(image.string(), "", failure);
  ASSERT_TRUE(opened) << failure.message;
  std::vector<app::DiscFile> shown;
  std::string why;
  ASSERT_TRUE(app::disc_files(*opened, "disc", shown, why)) << why;
  ASSERT_EQ(shown.size(), tracks.size() + 2);  // the sheet, the tracks, info.json
  EXPECT_EQ(shown[0].text, text_of(read_file(back / "disc.gdi")));
  for (std::size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(shown[i + 1].size(), files[i].size());
  for (std::uint32_t i = 0; i < kchd_metadata_count(opened->handle()); ++i) {
    EXPECT_EQ(kchd_metadata(opened->handle(), i)->tag, chd::tag("CHGD"));
    EXPECT_EQ(kchd_metadata(opened->handle(), i)->flags, 1);
  }
  fs::remove_all(back);
}

// Track 1 data in the low-density area, audio 150 sectors after it, the
// high-density area from LBA 45000.
const std::vector<GdTrack> kThreeTracks = {{4, 2352, 30, 0, "track 01.bin"},
                                           {0, 2352, 13, 180, "track 02.raw"},
                                           {4, 2352, 41, 45000, "track 03.bin"}};

TEST(PackGdi, ThreeTracks) {
  TempDir dir;
  const auto files = write_set(dir.path, kThreeTracks);
  expect_round_trip(dir.path, kThreeTracks, files);
}

// Twelve tracks: 2048-byte data, audio with and without gaps before them,
// odd lengths (pad frames in the image), a name given without quotes, CRLF
// line ends, hunks of two frames.
TEST(PackGdi, ManyTracks) {
  TempDir dir;
  std::vector<GdTrack> tracks = {{4, 2048, 10, 0, "low data.iso"}, {0, 2352, 7, 160, "low audio.raw"},
                                 {4, 2352, 9, 45000, "Track03.bin"}};
  std::uint64_t end = 45009;
  for (int i = 4; i <= 11; ++i) {
    const std::uint32_t frames = 3 + static_cast<std::uint32_t>(i % 4) * 2;
    const std::uint64_t gap = i % 3 == 0 ? 0 : i % 3 == 1 ? 150 : 75;
    tracks.push_back({0, 2352, frames, end + gap, "audio " + std::to_string(i) + ".raw"});
    end += gap + frames;
  }
  tracks.push_back({4, 2352, 6, end + 150, "last data.bin"});
  const auto files = write_set(dir.path, tracks, "\r\n", 4);
  expect_round_trip(dir.path, tracks, files, {"--hunk", "4896"});
  expect_refused({"pack", "--hunk", "4096", "--gdi", (dir.path / "disc.gdi").string(), (dir.path / "disc.chd").string()},
                 2, "--hunk for a GD-ROM image must be a whole number of 2448-byte frames", dir.path);
}

TEST(PackGdi, MalformedSheets) {
  TempDir dir;
  write_set(dir.path, kThreeTracks);
  write_file(dir.path / "odd.bin", Bytes(2352 * 5 + 100, 1));
  write_file(dir.path / "empty.bin", Bytes());
  const std::string one = sheet_line(0, kThreeTracks[0], false), two = sheet_line(1, kThreeTracks[1], false),
                    three = sheet_line(2, kThreeTracks[2], false);
  struct Case {
    const char* name;
    std::string sheet;
    const char* reason;
  };
  const Case cases[] = {
      {"missing file", "3\n" + one + "\n2 180 0 2352 gone.raw 0\n" + three + "\n", "gone.raw: no such file"},
      {"count above the lines", "4\n" + one + "\n" + two + "\n" + three + "\n", "lists 3 tracks, its first line says 4"},
      {"count below the lines", "2\n" + one + "\n" + two + "\n" + three + "\n", "more track lines than the count of 2"},
      {"no count", "", "no track count"},
      {"count not a number", "three\n" + one + "\n", "the first line must be the track count"},
      {"overlapping tracks", "3\n" + one + "\n2 20 0 2352 \"track 02.raw\" 0\n" + three + "\n",
       "track 2 starts at LBA 20, inside track 1"},
      {"third track in the low-density area", "3\n" + one + "\n" + two + "\n3 40000 4 2352 \"track 03.bin\" 0\n",
       "before the high-density area at LBA 45000"},
      {"not whole sectors", "3\n" + one + "\n" + two + "\n3 45000 4 2352 odd.bin 0\n",
       "odd.bin: size is not a whole number of 2352-byte sectors"},
      {"empty file", "3\n" + one + "\n" + two + "\n3 45000 4 2352 empty.bin 0\n", "empty.bin: is empty"},
      {"unknown type", "3\n1 0 3 2352 \"track 01.bin\" 0\n" + two + "\n" + three + "\n", "type 3"},
      {"2048-byte audio", "3\n" + one + "\n2 180 0 2048 \"track 02.raw\" 0\n" + three + "\n", "audio has 2352"},
      {"2336-byte sectors", "3\n1 0 4 2336 \"track 01.bin\" 0\n" + two + "\n" + three + "\n", "2336-byte sectors"},
      {"an offset into the file", "3\n" + one + "\n" + two + "\n3 45000 4 2352 \"track 03.bin\" 16\n", "file offset 16"},
      {"a short line", "3\n1 0 4\n" + two + "\n" + three + "\n", "expected \"number LBA type sector-size file offset\""},
      {"an unclosed quote", "3\n1 0 4 2352 \"track 01.bin 0\n" + two + "\n" + three + "\n", "expected"},
      {"tracks out of order", "3\n" + one + "\n" + three + "\n" + two + "\n", "track 3 where track 2 was expected"},
  };
  const std::string sheet = (dir.path / "bad.gdi").string(), out = (dir.path / "disc.chd").string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(sheet, chd::text(c.sheet));
    expect_refused({"pack", "--gdi", sheet, out}, 2, c.reason, dir.path);
  }
  expect_refused({"pack", "--gdi", (dir.path / "none.gdi").string(), out}, 2, "none.gdi: cannot be read", dir.path);
  expect_refused({"pack", "--gdi", (dir.path / "disc.gdi").string(), (dir.path / "track 02.raw").string()}, 2,
                 "is an input file", dir.path);
  expect_refused({"pack", "--gdi", (dir.path / "disc.gdi").string(), "--iso", sheet, out}, 2,
                 "pack takes one of --iso, --cue and --gdi", dir.path);
}

}  // namespace
