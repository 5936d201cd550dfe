// chd-tool pack: ISO and BIN/CUE inputs packed, then read back with
// chd-tool (verify, extract, extract --cue) and chd-reader, and the map read
// by the tests' own decoder; bad inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "cd_ecc.h"
#include "map_decoder.h"
#include "pack.h"
#include "test_support.h"

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// Runs the chd-tool program as a child process on inputs built in a temporary directory and
// compares what comes back with the bytes that went in. The ISO tests share one path: pack,
// verify, extract, a read through chd-reader, then a decode of the hunk map, whose entries the
// tests inspect by kind and offset. The CUE test follows the same order with its own sheet and
// track files. One test calls the verification function directly, since it has to damage a
// finished image first, and the last one checks exit status, message and leftovers for bad inputs.
std::string tool() { return built_program("app/chd-tool/chd-tool").string(); }
std::string reader() { return built_program("app/chd-reader/chd-reader").string(); }

ProcessResult run(std::vector<std::string> args) {
  args.insert(args.begin(), tool());
  return run_process(args);
}

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

std::set<int> kinds(const std::vector<chd::MapEntry>& map) {
  std::set<int> k;
  for (const auto& e : map) k.insert(e.kind);
  return k;
}

// What chd-reader serves for the first `n` bytes.
Bytes served(const fs::path& image, std::uint64_t n) {
  const std::string request = "0 " + std::to_string(n) + "\n";
  const ProcessResult r = run_process({reader(), image.string()}, Bytes(request.begin(), request.end()));
  EXPECT_EQ(r.status, 0);
  // The reply is one text line followed by the data, so the bytes start after the first newline. A
  // reply without a newline gives an empty result, which then fails the caller's comparison.
  const auto nl = std::find(r.out.begin(), r.out.end(), '\n');
  return Bytes(nl == r.out.end() ? nl : nl + 1, r.out.end());
}

// Packs, verifies, extracts and compares; returns the decoded map.
std::vector<chd::MapEntry> round_trip_iso(const TempDir& dir, const Bytes& iso, const std::vector<std::string>& extra) {
  write_file(dir.path / "in.iso", iso);
  std::vector<std::string> args{"pack"};
  args.insert(args.end(), extra.begin(), extra.end());
  // The caller's options go before --iso. The files in.iso and out.chd stay in `dir`, because
  // callers read or pack them again afterwards.
  args.insert(args.end(), {"--iso", (dir.path / "in.iso").string(), (dir.path / "out.chd").string()});
  const ProcessResult p = run(args);
  EXPECT_EQ(p.status, 0) << std::string(p.err.begin(), p.err.end());
  EXPECT_EQ(run({"verify", (dir.path / "out.chd").string()}).status, 0);
  EXPECT_EQ(run({"extract", (dir.path / "out.chd").string(), (dir.path / "back.iso").string()}).status, 0);
  EXPECT_TRUE(read_file(dir.path / "back.iso") == iso);
  // The read through chd-reader is capped at 1 MiB; extraction above has already compared the
  // whole image.
  EXPECT_TRUE(served(dir.path / "out.chd", std::min<std::uint64_t>(iso.size(), 1 << 20)) ==
              Bytes(iso.begin(), iso.begin() + static_cast<long>(std::min<std::size_t>(iso.size(), 1 << 20))));
  const auto map = chd::decode_map(read_file(dir.path / "out.chd"));
  EXPECT_TRUE(map.has_value());
  // A function that returns a value cannot use ASSERT, so a failed decode yields an empty map.
  // Callers that index the map check its size first.
  return map.value_or(std::vector<chd::MapEntry>{});
}

TEST(Pack, IsoRoundTripWithCopiesAndStoredHunks) {
  constexpr std::size_t kHunk = 16384;
  // The same size and seed give the same bytes, which makes hunk 2 a copy of hunk 0. The pieces
  // add up to five single hunks, three of binary data and one of 6144 bytes, nine in all.
  Bytes iso = text_data(kHunk, 1);
  append(iso, testsupport::random_data(kHunk, 2));    // nothing gains: stored
  append(iso, text_data(kHunk, 1));      // equal to hunk 0
  append(iso, Bytes(kHunk, 0));
  append(iso, Bytes(kHunk, 0));          // equal to hunk 3
  append(iso, binary_data(3 * kHunk, 5));
  append(iso, testsupport::random_data(2048 * 3, 6)); // a partial last hunk
  TempDir dir;
  const auto map = round_trip_iso(dir, iso, {"-j", "2"});
  ASSERT_EQ(map.size(), 9u);
  EXPECT_EQ(map[1].kind, 4);
  EXPECT_EQ(map[2].kind, 5);
  // For a copy (kind 5) the offset field holds the number of the earlier hunk, not a position in
  // the file.
  EXPECT_EQ(map[2].offset, 0u);
  EXPECT_EQ(map[4].kind, 5);
  EXPECT_EQ(map[4].offset, 3u);
  // One thread or two give the same file.
  const Bytes two = read_file(dir.path / "out.chd");
  EXPECT_EQ(run({"pack", "-j", "1", "--iso", (dir.path / "in.iso").string(), (dir.path / "one.chd").string()}).status, 0);
  EXPECT_TRUE(read_file(dir.path / "one.chd") == two);
}

// Each codec alone compresses what suits it; hunk sizes other than the default.
TEST(Pack, EachCodecAlone) {
  // Two pieces of 40960 bytes make 81920, which is ten hunks of 8192.
  Bytes iso = text_data(40960, 7);
  append(iso, repetitive_data(40960, 8));
  for (const char* codec : {"zlib", "zstd", "huff"}) {
    SCOPED_TRACE(codec);
    TempDir dir;
    const auto map = round_trip_iso(dir, iso, {"--codecs", codec, "--hunk", "8192"});
    EXPECT_EQ(map.size(), 10u);
    // Kinds 0 and up are positions in the image's codec list. With one codec named, 0 must occur
    // and 1 cannot.
    EXPECT_TRUE(kinds(map).count(0));
    EXPECT_FALSE(kinds(map).count(1));
  }
  // Mixed data and the default list: more than one codec is chosen.
  TempDir dir;
  Bytes mixed;
  for (int i = 0; i < 6; ++i) {
    append(mixed, text_data(16384, 10 + i));
    Bytes skewed = testsupport::random_data(16384, 20 + i);
    // Multiples of 5 stay and other bytes keep their low two bits, so 10 stays 10 and 7 becomes 3.
    // The result is dominated by a few values but has no long repeats, unlike the text and the
    // repetitive data around it.
    for (auto& b : skewed) b = static_cast<std::uint8_t>(b % 5 == 0 ? b : b & 3);
    append(mixed, skewed);
    append(mixed, repetitive_data(16384, 30 + i));
  }
  const auto map = round_trip_iso(dir, mixed, {});
  int codecs_used = 0;
  for (int k = 0; k < 3; ++k) codecs_used += kinds(map).count(k) ? 1 : 0;
  EXPECT_GE(codecs_used, 2);
}

// A CD sector with a valid sync, header and P/Q parity (Mode 1 or Mode 2 Form 1).
Bytes ecc_sector(std::uint8_t mode, std::uint32_t lba, std::uint32_t seed) {
  // The buffer is a whole 2448-byte frame for the ECC function; the 96 bytes after the sector are
  // cut off on return.
  Bytes frame(2448, 0);
  const Bytes user = text_data(2048, seed);
  // The sector address as minute, second and frame at 75 frames a second: LBA 170 gives 0, 2 and
  // 20.
  frame[12] = static_cast<std::uint8_t>(lba / 4500);
  frame[13] = static_cast<std::uint8_t>(lba / 75 % 60);
  frame[14] = static_cast<std::uint8_t>(lba % 75);
  frame[15] = mode;
  // Mode 2 has an 8-byte subheader after the header, left at zero here, so its user data starts at
  // 24 instead of 16. The data must be in place before the parity is computed from it.
  std::copy(user.begin(), user.end(), frame.begin() + (mode == 1 ? 16 : 24));
  kchd_ecc_regenerate(frame.data());
  return Bytes(frame.begin(), frame.begin() + 2352);
}

TEST(Pack, CueRoundTripWithEccPregapsAndAudio) {
  TempDir dir;
  Bytes data1, audio, data2048;
  // Sectors 6, 13 and 20 are Mode 2 and the other 18 are Mode 1. Addresses start at 150, the two
  // seconds that come before the first sector of a disc.
  for (std::uint32_t i = 0; i < 21; ++i) append(data1, ecc_sector(i % 7 == 6 ? 2 : 1, 150 + i, i));
  append(data1, testsupport::random_data(2352 * 2, 40));  // sectors without a valid ECC: kept as they are
  // This makes 600 sectors, or eight seconds. Track 3 starts at 00:05:00 in the same file, so
  // track 2 gets 375 sectors, 150 of them pregap, and track 3 the other 225.
  for (int i = 0; i < 3; ++i) append(audio, testsupport::random_data(2352 * 200, 41 + static_cast<std::uint32_t>(i)));
  data2048 = text_data(2048 * 37, 44);
  write_file(dir.path / "one.bin", data1);
  write_file(dir.path / "two.bin", audio);
  write_file(dir.path / "three.bin", data2048);
  const std::string cue =
      "FILE \"one.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
      "FILE \"two.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n"
      "  TRACK 03 AUDIO\n    PREGAP 00:01:00\n    INDEX 01 00:05:00\n    POSTGAP 00:02:00\n"
      "FILE \"three.bin\" BINARY\n  TRACK 04 MODE1/2048\n    INDEX 01 00:00:00\n";
  write_file(dir.path / "in.cue", Bytes(cue.begin(), cue.end()));
  const fs::path out = dir.path / "out.chd";
  const ProcessResult p = run({"pack", "-j", "2", "--cue", (dir.path / "in.cue").string(), out.string()});
  ASSERT_EQ(p.status, 0) << std::string(p.err.begin(), p.err.end());
  EXPECT_EQ(run({"verify", out.string()}).status, 0);
  ASSERT_EQ(run({"extract", "--cue", (dir.path / "back.cue").string(), out.string()}).status, 0);
  Bytes all = data1;
  append(all, audio);
  append(all, data2048);
  EXPECT_TRUE(read_file(dir.path / "back.bin") == all);
  const Bytes back_cue = read_file(dir.path / "back.cue");
  const std::string text(back_cue.begin(), back_cue.end());
  // The extracted sheet describes a single BIN. Track 1 fills 21 + 2 = 23 sectors, so the audio
  // file's INDEX 00 moves to 00:00:23 and its INDEX 01 two seconds further. The pad frame in the
  // image must not be counted.
  for (const char* line : {"INDEX 00 00:00:23", "INDEX 01 00:02:23", "PREGAP 00:01:00", "POSTGAP 00:02:00", "MODE1/2048"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;

  const Bytes image = read_file(out);
  const auto map = chd::decode_map(image);
  ASSERT_TRUE(map.has_value());
  // Hunk 0: 8 Mode 1 sectors with valid ECC, every flag set.
  ASSERT_LE((*map)[0].kind, 1);
  // The hunk's compressed data opens with one flag bit per frame, lowest bit first, set where sync
  // and parity were dropped and can be rebuilt. Eight frames make one byte.
  EXPECT_EQ(image[(*map)[0].offset], 0xFF);
  // Hunk 2 holds frames 16 to 23: 16-20 rebuildable (19 is Mode 2 Form 1,
  // 20 too), 21 and 22 random, 23 a pad frame.
  ASSERT_LE((*map)[2].kind, 1);
  // Bits 0 to 4 stand for frames 16 to 20, hence 0x1F.
  EXPECT_EQ(image[(*map)[2].offset], 0x1F);
  std::set<int> cd_codecs;
  for (const auto& e : *map)
    if (e.kind <= 1) cd_codecs.insert(e.kind);
  EXPECT_FALSE(cd_codecs.empty());
  // chd-reader opens it.
  EXPECT_EQ(served(out, 2448).size(), 2448u);
}

// The check before the rename: an image whose bytes decode to something else
// than the input is refused with status 1, naming the output.
TEST(Pack, VerificationFindsChangedBytes) {
  TempDir dir;
  // Random data does not compress, so hunk 0 is stored raw. A bit flipped there still decodes, and
  // the damage shows up as a content mismatch.
  Bytes iso = testsupport::random_data(16384, 3);  // stored as it is
  append(iso, text_data(16384, 4));
  write_file(dir.path / "in.iso", iso);
  const fs::path out = dir.path / "out.chd";
  ASSERT_EQ(run({"pack", "--iso", (dir.path / "in.iso").string(), out.string()}).status, 0);
  app::Failure failure;
  // The undamaged image must pass first, or the refusal below would prove nothing. The display
  // name differs from the path, so the message shows which of the two is used.
  EXPECT_TRUE(app::verify_packed(out.string(), "shown.chd", 2, failure)) << failure.message;
  Bytes image = read_file(out);
  const auto map = chd::decode_map(image);
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ((*map)[0].kind, 4);
  image[(*map)[0].offset + 100] ^= 1;
  write_file(out, image);
  EXPECT_FALSE(app::verify_packed(out.string(), "shown.chd", 2, failure));
  EXPECT_EQ(failure.exit_code, 1);
  EXPECT_NE(failure.message.find("shown.chd: verification failed"), std::string::npos) << failure.message;
  // --no-verify and the check both give the same file.
  ASSERT_EQ(run({"pack", "--no-verify", "--iso", (dir.path / "in.iso").string(), (dir.path / "nv.chd").string()}).status, 0);
  ASSERT_EQ(run({"pack", "--iso", (dir.path / "in.iso").string(), out.string()}).status, 0);
  EXPECT_TRUE(read_file(dir.path / "nv.chd") == read_file(out));
}

TEST(Pack, BadInputsLeaveNoOutput) {
  TempDir dir;
  write_file(dir.path / "ok.bin", Bytes(2352 * 4, 1));
  write_file(dir.path / "odd.bin", Bytes(2352 * 4 + 1, 1));
  write_file(dir.path / "odd.iso", Bytes(3000, 1));
  struct Case {
    const char* name;
    std::string cue;  // empty: the ISO case
    const char* needle;
  };
  const Case cases[] = {
      {"missing file", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE1/2352\n INDEX 01 00:00:00\n", "gone.bin"},
      {"unsupported mode", "FILE \"ok.bin\" BINARY\n TRACK 01 CDG\n INDEX 01 00:00:00\n", "CDG"},
      {"not whole sectors", "FILE \"odd.bin\" BINARY\n TRACK 01 AUDIO\n INDEX 01 00:00:00\n", "whole"},
      {"no INDEX 01", "FILE \"ok.bin\" BINARY\n TRACK 01 AUDIO\n", "INDEX 01"},
      {"iso not whole sectors", "", "whole"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"pack"};
    // An empty sheet selects the ISO input, whose 3000 bytes are not a multiple of 2048.
    if (c.cue.empty()) {
      args.insert(args.end(), {"--iso", (dir.path / "odd.iso").string()});
    } else {
      write_file(dir.path / "in.cue", Bytes(c.cue.begin(), c.cue.end()));
      args.insert(args.end(), {"--cue", (dir.path / "in.cue").string()});
    }
    args.push_back((dir.path / "out.chd").string());
    const ProcessResult r = run(args);
    EXPECT_EQ(r.status, 2);
    const std::string err(r.err.begin(), r.err.end());
    // The first newline must be the last character, so the message is exactly one line. Empty text
    // is ruled out by the next check.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find(c.needle), std::string::npos) << err;
    std::size_t files = 0;
    // Counts whatever is not an input by extension, which covers the output as well as a temporary
    // file left under another name.
    for (const auto& e : fs::directory_iterator(dir.path)) files += e.path().extension() != ".bin" && e.path().extension() != ".iso" && e.path().extension() != ".cue";
    EXPECT_EQ(files, 0u);
  }
  EXPECT_EQ(run({"pack", "--codecs", "lzma", "--iso", (dir.path / "odd.iso").string(), (dir.path / "o.chd").string()}).status, 2);
}

}  // namespace
