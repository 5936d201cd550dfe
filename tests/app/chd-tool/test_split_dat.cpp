// extract --split, hashes and dat-check on CD and DVD images built by the
// tests: the per-track files are compared with the tracks the images were made
// from, the hashes with zlib's CRC-32 and sha1sum of the written files, and
// dat-check runs against DAT files written here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chd_drive.h"
#include "tool_images.h"

using namespace testsupport;
using namespace testsupport::tool;
namespace fs = std::filesystem;

namespace {

// Builds CD and DVD images in memory, writes them to a temporary directory and runs chd-tool's
// extract --split, hashes and dat-check on them. The expected track files are cut from the same
// Disc the image was made from, and the expected hashes are computed apart from the tool, with
// zlib, sha1sum or a SHA-1 helper. Another test goes the other way, from BIN/CUE files through
// pack and back to the same files. The DAT test writes its own XML from those track bytes and
// checks the verdict for matching, changed, unknown and damaged images.
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

ProcessResult run_tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{built_program("app/chd-tool/chd-tool").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

// Directory iteration has no fixed order, so the names are sorted to make lists comparable.
// Subdirectories are listed by name but not entered.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A hunk is eight frames, so hunk `i` covers frames 8i to 8i + 7; the tests that damage or change
// an image rely on this.
constexpr std::uint32_t kCdHunk = 8 * kFrame;

// Overwrites the stored bytes of hunk `i`.
void damage_hunk(Bytes& file, std::uint32_t i) {
  // A failed ASSERT here leaves only this helper, not the test that called it, but it is still
  // recorded as a failure.
  chd::Handle h;
  ASSERT_EQ(chd::open_image(h, file), 0);
  kchd_request r{};
  kchd_hunk_location(h, i, &r);
  // The location has been read before the bytes change. XOR with a non-zero value alters each
  // stored byte of the hunk, whatever it held.
  for (std::uint32_t k = 0; k < r.length; ++k) file[r.offset + k] ^= 0x5A;
}

// A CD image and what its split extraction must give: each track's bytes
// (pregap included when stored, audio little-endian, no pad frames).
struct SplitCase {
  const char* name;
  std::vector<Track> tracks;
  std::vector<std::string> file_names;  // for an image called "disc.chd"
  std::string cue;                      // empty: not checked line by line
};

Built cd_built(const Disc& disc) {
  static const char* const codecs[] = {"cdlz", "cdzl", "cdfl", "cdzs"};
  std::vector<HunkPlan> plan;
  // One plan entry per hunk, a partial last one included. The four codecs take turns, so hunk 4 is
  // back at cdlz and an image of four or more hunks goes through each decoder.
  for (std::size_t i = 0; i * kCdHunk < disc.logical.size(); ++i) plan.push_back({codecs[i % 4]});
  return v5_compressed(disc.logical, kCdHunk, kFrame, plan, disc.metadata);
}

std::vector<Bytes> track_bytes(const std::vector<Track>& tracks, const Disc& disc) {
  std::vector<Bytes> out;
  std::size_t at = 0;
  for (const Track& t : tracks) {
    // The frame count includes a pregap that is stored in the image. The BIN data holds the tracks
    // back to back, so each slice starts where the previous one ended.
    const std::size_t n = std::size_t{t.frames} * data_size(t.type);
    out.emplace_back(disc.bin.begin() + static_cast<std::ptrdiff_t>(at), disc.bin.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  }
  return out;
}

std::vector<SplitCase> split_cases() {
  std::vector<SplitCase> cases;
  // Track 2 has 160 frames, of which the first 150 are its pregap: the file keeps them and INDEX
  // 01 lies at 150 / 75 = 2 seconds. Track 3 has just 6 frames, so its 150-frame pregap is not in
  // the file and appears as a PREGAP line instead.
  cases.push_back({"data track and audio with stored and generated pregaps",
                   {{"MODE2_RAW", 9}, {"AUDIO", 160, 150, "AUDIO"}, {"AUDIO", 6, 150, "VAUDIO"}, {"MODE1", 3}},
                   {"disc (Track 1).bin", "disc (Track 2).bin", "disc (Track 3).bin", "disc (Track 4).bin"},
                   "FILE \"disc (Track 1).bin\" BINARY\n"
                   "  TRACK 01 MODE2/2352\n"
                   "    INDEX 01 00:00:00\n"
                   "FILE \"disc (Track 2).bin\" BINARY\n"
                   "  TRACK 02 AUDIO\n"
                   "    INDEX 00 00:00:00\n"
                   "    INDEX 01 00:02:00\n"
                   "FILE \"disc (Track 3).bin\" BINARY\n"
                   "  TRACK 03 AUDIO\n"
                   "    PREGAP 00:02:00\n"
                   "    INDEX 01 00:00:00\n"
                   "FILE \"disc (Track 4).bin\" BINARY\n"
                   "  TRACK 04 MODE1/2048\n"
                   "    INDEX 01 00:00:00\n"});
  // From ten tracks on, the numbers below 10 get a leading zero, so the first file is "Track 01"
  // here and "Track 1" in the case above.
  SplitCase many{"eleven tracks: two-digit numbers", {{"MODE1_RAW", 5}}, {"disc (Track 01).bin"}, ""};
  for (int i = 2; i <= 11; ++i) {
    // The lengths run through 5, 6, 3 and 4 frames, so most tracks do not end on a multiple of
    // four and padding would show in the extracted files.
    many.tracks.push_back({"AUDIO", static_cast<std::uint32_t>(3 + i % 4), 2, "AUDIO"});
    many.file_names.push_back("disc (Track " + std::string(i < 10 ? "0" : "") + std::to_string(i) + ").bin");
  }
  cases.push_back(many);
  // A disc with one track gets no track number in its file name.
  cases.push_back({"single track", {{"MODE1", 7}}, {"disc.bin"},
                   "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n"});
  return cases;
}

std::string hex_of(const std::uint8_t* p, std::size_t n) {
  std::string h;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) std::snprintf(two, sizeof two, "%02x", p[i]), h += two;
  return h;
}

std::string crc_of(const Bytes& b) {
  char s[9];
  // Eight digits with leading zeros, as the tool prints them, plus the terminator: a CRC of 0x1234
  // becomes "00001234".
  std::snprintf(s, sizeof s, "%08lx", crc32(0, b.data(), static_cast<uInt>(b.size())));
  return s;
}

// The name of track `n` of a set of `count` tracks called "game".
std::string app_split_name(std::size_t count, std::size_t n) {
  if (count == 1) return "game.bin";
  // Track 2 is "game (Track 2).bin" in a set of four and "game (Track 02).bin" in a set of eleven.
  return "game (Track " + std::string(count >= 10 && n < 10 ? "0" : "") + std::to_string(n) + ").bin";
}

// The SHA-1 sha1sum gives for a file.
std::string sha1sum(const fs::path& file) {
  const std::string out = text_of(run_process({"/usr/bin/sha1sum", file.string()}).out);
  // The output begins with the 40 hex digits, followed by the file name. If the program gave no
  // output this returns an empty string, and the comparison in the caller fails.
  return out.substr(0, 40);
}

TEST(ChdToolSplit, ExtractsTracksAsDiscDatabasesListThemAndHashesThem) {
  TempDir dir;
  for (const SplitCase& c : split_cases()) {
    SCOPED_TRACE(c.name);
    const Disc disc = cd_disc(c.tracks);
    const fs::path image = dir.path / "disc.chd";
    write_file(image, cd_built(disc).file);
    const std::vector<Bytes> expected = track_bytes(c.tracks, disc);
    for (const char* threads : {"1", "3"}) {
      // Each thread count has its own directory, so the second run cannot pass on files from the
      // first. The hashes part below reads those in "out1".
      const fs::path out = dir.path / ("out" + std::string(threads));
      const ProcessResult r = run_tool({"extract", "-j", threads, "--split", out.string(), image.string()});
      ASSERT_EQ(r.status, 0) << text_of(r.err);
      std::vector<std::string> want = c.file_names;
      want.push_back("disc.cue");
      std::sort(want.begin(), want.end());
      EXPECT_EQ(files_in(out), want);
      for (std::size_t t = 0; t < c.tracks.size(); ++t)
        EXPECT_TRUE(read_file(out / c.file_names[t]) == expected[t]) << c.file_names[t];
      const std::string cue = text_of(read_file(out / "disc.cue"));
      if (!c.cue.empty()) {
        EXPECT_EQ(cue, c.cue);
      }
      // Also covers the case without a full expected sheet: each track file must at least be named
      // in it.
      for (const std::string& f : c.file_names) EXPECT_NE(cue.find("FILE \"" + f + "\" BINARY\n"), std::string::npos);
    }
    // hashes: the files extract --split wrote, as sha1sum and zlib see them.
    std::string lines;
    // The expected output is one JSON line per track, in track order, with the image path as it
    // was given on the command line.
    for (const std::string& f : c.file_names) {
      const Bytes b = read_file(dir.path / "out1" / f);
      lines += "{\"image\":\"" + image.string() + "\",\"name\":\"" + f + "\",\"size\":" + std::to_string(b.size()) +
               ",\"crc32\":\"" + crc_of(b) + "\",\"sha1\":\"" + sha1sum(dir.path / "out1" / f) + "\"}\n";
    }
    for (const char* threads : {"1", "2"}) {
      const ProcessResult h = run_tool({"hashes", "-j", threads, image.string()});
      EXPECT_EQ(h.status, 0) << text_of(h.err);
      EXPECT_EQ(text_of(h.out), lines);
    }
    // The next case extracts to the same directories, and files left from the eleven tracks would
    // show up in the list for the single track.
    fs::remove_all(dir.path / "out1");
    fs::remove_all(dir.path / "out3");
  }
}

// A DVD image is one NAME.iso; several images are hashed in the order given.
TEST(ChdToolSplit, DvdIsOneIsoAndImagesKeepTheirOrder) {
  TempDir dir;
  // The data is 83968 bytes: five full hunks and a sixth with only 2048 bytes in use, which
  // matches the six plan entries. The extracted ISO must stop at the data's end, not at the
  // hunk's.
  const Bytes data = binary_data(5 * 16384 + 2048, 4);
  const Built dvd = v5_compressed(data, 16384, 2048, {{"zstd"}, {"zstd"}, {"raw"}, {"zstd"}, {"zstd"}, {"zstd"}},
                                  {{chd::tag("DVD "), {}, 1}});
  const Disc disc = cd_disc({{"MODE1", 5}});
  // The extension is in capitals on purpose: the output must still be movie.iso.
  write_file(dir.path / "movie.CHD", dvd.file);
  write_file(dir.path / "game.chd", cd_built(disc).file);
  const ProcessResult x = run_tool({"extract", "--split", (dir.path / "x").string(), (dir.path / "movie.CHD").string()});
  ASSERT_EQ(x.status, 0) << text_of(x.err);
  EXPECT_EQ(files_in(dir.path / "x"), std::vector<std::string>{"movie.iso"});
  EXPECT_TRUE(read_file(dir.path / "x" / "movie.iso") == data);
  std::uint8_t sha[20];
  encoding_sha1(data.data(), data.size(), sha);
  const std::string game_bin(disc.bin.begin(), disc.bin.end());
  const ProcessResult h = run_tool({"hashes", "-j", "3", (dir.path / "movie.CHD").string(), (dir.path / "game.chd").string(),
                                    (dir.path / "movie.CHD").string()});
  EXPECT_EQ(h.status, 0);
  const std::string out = text_of(h.out);
  const std::string movie = "\"name\":\"movie.iso\",\"size\":" + std::to_string(data.size()) + ",\"crc32\":\"" + crc_of(data) +
                            "\",\"sha1\":\"" + hex_of(sha, 20) + "\"}";
  const std::size_t first = out.find(movie), game = out.find("\"name\":\"game.bin\""), second = out.rfind(movie);
  // The movie was given before and after the game, so its first and last lines must enclose the
  // game's. A missing movie or game breaks the chain of comparisons, and a movie printed once
  // cannot lie on both sides.
  EXPECT_TRUE(first < game && game < second && second != std::string::npos) << out;
}

// Damage: nothing that looks complete is left; hashes goes on with the next image.
TEST(ChdToolSplit, DamagedImageLeavesNoFiles) {
  TempDir dir;
  const Disc disc = cd_disc({{"MODE1_RAW", 9}, {"AUDIO", 30, 2, "AUDIO"}});
  Bytes file = cd_built(disc).file;
  // Hunk 3 covers frames 24 to 31, which lie in the audio track. Track 1 can still be read in
  // full, yet its file must not remain either.
  damage_hunk(file, 3);
  write_file(dir.path / "bad.chd", file);
  write_file(dir.path / "good.chd", cd_built(disc).file);
  const ProcessResult x = run_tool({"extract", "-j", "2", "--split", (dir.path / "out").string(), (dir.path / "bad.chd").string()});
  EXPECT_EQ(x.status, 1);
  EXPECT_NE(text_of(x.err).find("hunk 3"), std::string::npos) << text_of(x.err);
  EXPECT_EQ(files_in(dir.path / "out"), std::vector<std::string>{});
  const ProcessResult hs = run_tool({"hashes", (dir.path / "bad.chd").string(), (dir.path / "good.chd").string()});
  // The failure of the first image sets the exit status, while the second one's hashes must still
  // be printed.
  EXPECT_EQ(hs.status, 1);
  EXPECT_NE(text_of(hs.out).find("good (Track 2).bin"), std::string::npos);
  EXPECT_NE(text_of(hs.err).find("hunk 3"), std::string::npos);
}

// BIN/CUE sets as disc databases list them, packed with chd-tool pack and
// split again: the same files byte for byte and the same CUE sheet.
TEST(ChdToolSplit, PackedSetsSplitBackToTheSameFiles) {
  struct PackTrack {
    const char* mode;  // CUE mode
    std::uint32_t sector, frames;
  };
  // A stored pregap takes the first 150 frames of its file, so the tracks that use it must be
  // longer than that; a generated one adds nothing to the file.
  const std::string stored = "    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n", generated = "    PREGAP 00:02:00\n    INDEX 01 00:00:00\n",
                    none = "    INDEX 01 00:00:00\n";
  struct Set {
    const char* name;
    std::vector<std::pair<PackTrack, std::string>> tracks;
  };
  std::vector<Set> sets = {
      {"Mode 1 data, audio with stored and generated pregaps, Mode 2",
       {{{"MODE1/2352", 2352, 30}, none}, {{"AUDIO", 2352, 190}, stored}, {{"AUDIO", 2352, 21}, generated},
        {{"MODE2/2352", 2352, 9}, none}}},
      {"single Mode 1 track", {{{"MODE1/2048", 2048, 13}, none}}},
      {"eleven tracks", {{{"MODE1/2352", 2352, 8}, none}}},
  };
  // Tracks 2 to 11 have 153 to 162 frames, which leaves 3 to 12 after the pregap.
  for (int i = 2; i <= 11; ++i) sets[2].tracks.push_back({{"AUDIO", 2352, static_cast<std::uint32_t>(151 + i)}, stored});
  TempDir dir;
  for (const Set& set : sets) {
    SCOPED_TRACE(set.name);
    const fs::path in = dir.path / "in", out = dir.path / "out";
    fs::create_directories(in);
    std::string cue;
    std::vector<std::string> names;
    for (std::size_t t = 0; t < set.tracks.size(); ++t) {
      const PackTrack& k = set.tracks[t].first;
      const std::string name = app_split_name(set.tracks.size(), t + 1);
      names.push_back(name);
      // Random bytes have no valid sync or parity, so even the raw data sectors have to come back
      // exactly as they were.
      write_file(in / name, testsupport::random_data(std::size_t{k.sector} * k.frames, static_cast<std::uint32_t>(50 + t)));
      char track[48];
      std::snprintf(track, sizeof track, "  TRACK %02zu %s\n", t + 1, k.mode);
      // The sheet is written in the layout that extract --split uses, because game.cue is among
      // the files compared byte for byte below. The image is called game.chd for the same reason:
      // the extracted names come from it.
      cue += "FILE \"" + name + "\" BINARY\n" + track + set.tracks[t].second;
    }
    write_file(in / "game.cue", chd::text(cue));
    const fs::path image = dir.path / "game.chd";
    const ProcessResult p = run_tool({"pack", "-j", "2", "--cue", (in / "game.cue").string(), image.string()});
    ASSERT_EQ(p.status, 0) << text_of(p.err);
    const ProcessResult x = run_tool({"extract", "-j", "2", "--split", out.string(), image.string()});
    ASSERT_EQ(x.status, 0) << text_of(x.err);
    EXPECT_EQ(files_in(out), files_in(in));
    for (const std::string& name : files_in(in))
      EXPECT_TRUE(read_file(out / name) == read_file(in / name)) << name;
    // hashes gives what sha1sum says of the original files.
    const std::string h = text_of(run_tool({"hashes", image.string()}).out);
    for (const std::string& name : names)
      EXPECT_NE(h.find("\"name\":\"" + name + "\",\"size\":" + std::to_string(fs::file_size(in / name)) + ",\"crc32\":\"" +
                       crc_of(read_file(in / name)) + "\",\"sha1\":\"" + sha1sum(in / name) + "\"}"),
                std::string::npos)
          << name;
    // Both directories are reused by the next set, which may have fewer tracks.
    fs::remove_all(in);
    fs::remove_all(out);
  }
}

// A DAT in the common XML form, listing `roms` (name and bytes) per game.
std::string rom_line(const std::string& name, const Bytes& b, bool with_md5) {
  // Size, CRC-32 and SHA-1 come from the data, but the md5 text is one fixed value whatever the
  // bytes. Tracks that carry it are still expected to match, so dat-check must not compare it.
  std::uint8_t sha[20];
  encoding_sha1(b.data(), b.size(), sha);
  return "\t\t<rom name=\"" + name + "\" size=\"" + std::to_string(b.size()) + "\" crc=\"" + crc_of(b) + "\" sha1=\"" +
         hex_of(sha, 20) + "\"" + (with_md5 ? " md5=\"d41d8cd98f00b204e9800998ecf8427e\"" : "") + "/>\n";
}

TEST(ChdToolSplit, DatCheck) {
  TempDir dir;
  const std::vector<Track> tracks = {{"MODE1_RAW", 9}, {"AUDIO", 20, 2, "AUDIO"}, {"AUDIO", 6}};
  const Disc disc = cd_disc(tracks);
  const std::vector<Bytes> bins = track_bytes(tracks, disc);
  const Disc other = cd_disc({{"MODE1", 5}}, 77);
  // One track changed: a byte of the second track's first frame.
  Disc changed = disc;
  // Tracks are padded to a multiple of four frames, so the 9 frames of track 1 take up 12 and
  // track 2 begins at frame 12.
  changed.logical[12 * kFrame + 100] ^= 1;

  // The text mixes what real DATs contain: a document type, a comment, entities in a name, and
  // both game and machine elements. The .cue entry of Game A holds filler no image could
  // reproduce, yet a match is expected, so sheets must not count in the comparison.
  std::string dat =
      "<?xml version=\"1.0\"?>\n"
      "<!DOCTYPE datafile PUBLIC \"-//Logiqx//DTD ROM Management Datafile//EN\" \"x.dtd\">\n"
      "<datafile>\n\t<header><name>Test &amp; Co</name><!-- a comment --></header>\n"
      "\t<game name=\"Other Game\"><description>x</description>\n" +
      rom_line("Other Game.cue", Bytes(10, 'c'), true) + rom_line("Other Game.bin", Bytes(2048 * 3, 0), true) +
      "\t</game>\n\t<machine name=\"Game &quot;A&quot; (Europe)\">\n" + rom_line("Game A.cue", Bytes(99, 'x'), false);
  for (std::size_t t = 0; t < bins.size(); ++t)
    dat += rom_line("Game A (Track " + std::to_string(t + 1) + ").bin", bins[t], t % 2 == 0);
  dat += "\t</machine>\n</datafile>\n";
  write_file(dir.path / "set.dat", chd::text(dat));

  const fs::path images = dir.path / "images";
  fs::create_directories(images / "sub");
  write_file(images / "Game A.chd", cd_built(disc).file);
  // The same image under another name and one directory down: the scan has to descend, and the
  // match has to rest on content. The text file below must not be counted among the five images.
  write_file(images / "sub" / "renamed.chd", cd_built(disc).file);
  write_file(images / "changed.chd", cd_built(changed).file);
  write_file(images / "other.chd", cd_built(other).file);
  write_file(images / "notes.txt", chd::text("not an image"));
  Bytes damaged = cd_built(disc).file;
  // Hunk 2 covers frames 16 to 23, inside track 2.
  damage_hunk(damaged, 2);
  write_file(images / "damaged.chd", damaged);
  fs::create_directories(dir.path / "empty");

  const std::string d = dir.path.string(), in = images.string();
  const ProcessResult all = run_tool({"dat-check", "-j", "2", d + "/set.dat", in});
  EXPECT_EQ(all.status, 1);
  // Results come sorted by path in byte order, so the capital G precedes the lower-case names
  // although the images are checked on two threads. The text after "damaged:" is left open.
  const std::string expected =
      in + "/Game A.chd: match \"Game \"A\" (Europe)\"\n" + in + "/changed.chd: partial \"Game \"A\" (Europe)\": track 2 differs\n" +
      in + "/damaged.chd: damaged: ";
  const std::string out = text_of(all.out);
  // Searching backwards from position 0 can only match there, so this tests that the output starts
  // with `expected`.
  EXPECT_EQ(out.rfind(expected, 0), 0u) << out;
  EXPECT_NE(out.find(in + "/other.chd: unknown\n" + in + "/sub/renamed.chd: match \"Game \"A\" (Europe)\"\n"
                     "5 images: 2 matched, 1 partial, 1 unknown, 1 damaged or unreadable\n"),
            std::string::npos)
      << out;

  // Only matching images: success, whatever their names.
  const ProcessResult good = run_tool({"dat-check", d + "/set.dat", in + "/sub/renamed.chd", in + "/Game A.chd"});
  EXPECT_EQ(good.status, 0) << text_of(good.out);
  // A game with a track more than the image: that track is missing.
  std::string longer = dat;
  // The extra entry goes in before the closing tag of Game A, giving that game four tracks where
  // the image has three.
  longer.insert(longer.find("\t</machine>"), rom_line("Game A (Track 4).bin", Bytes(2352, 1), false));
  write_file(dir.path / "longer.dat", chd::text(longer));
  const ProcessResult missing = run_tool({"dat-check", d + "/longer.dat", in + "/Game A.chd"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(text_of(missing.out).find("partial \"Game \"A\" (Europe)\": \"Game A (Track 4).bin\" missing\n"), std::string::npos)
      << text_of(missing.out);

  const ProcessResult empty = run_tool({"dat-check", d + "/set.dat", d + "/empty"});
  // Finding no images counts as a failure, so a mistyped directory does not look like a full
  // match.
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(text_of(empty.out).find("empty: no .chd files\n0 images"), std::string::npos) << text_of(empty.out);

  // Malformed DATs: one line on standard error, exit 2.
  const char* const bad[] = {
      "",
      "<datafile><game name=\"x\"><rom name=\"a\" size=\"12\"/></game>",      // not closed
      "<datafile><game name=\"x\"></machine></datafile>",                     // mismatched end tag
      "<datafile><game name=\"x\"><rom size=\"1x\"/></game></datafile>",      // size not a number
      "<datafile><game name=\"x\"><rom crc=\"12345\"/></game></datafile>",    // short CRC
      "<datafile><game name=\"x\"><rom sha1=\"zz\"/></game></datafile>",      // bad SHA-1
      "<datafile><game><rom size=\"1\"/></game></datafile>",                  // game without a name
      "<datafile><game name=\"a&bogus;\"/></datafile>",                       // unknown entity
      "<softwarelist name=\"x\"></softwarelist>",                              // not a DAT
      "<datafile><game name=\"x\"/></datafile><datafile/>",                   // two roots
      "<datafile><game name=\"x\" name=\"y\"/></datafile>",                   // attribute twice
      "<datafile><!-- unterminated </datafile>",
  };
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    write_file(dir.path / "bad.dat", chd::text(b));
    const ProcessResult r = run_tool({"dat-check", d + "/bad.dat", in + "/Game A.chd"});
    EXPECT_EQ(r.status, 2);
    // The DAT must be rejected before a result is printed for the image, which itself is good.
    EXPECT_TRUE(r.out.empty());
    const std::string err = text_of(r.err);
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find("not a DAT file"), std::string::npos) << err;
  }
  const ProcessResult missing_dat = run_tool({"dat-check", d + "/nothing.dat", in});
  // Status 2 marks an unusable DAT, as opposed to 1 for images that do not match.
  EXPECT_EQ(missing_dat.status, 2);
}

}  // namespace
