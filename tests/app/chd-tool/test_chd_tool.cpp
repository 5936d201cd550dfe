// chd-tool on images built by the tests: every codec, a CD with tracks,
// version 3 and 4 images, a parent/child pair; damaged and truncated images;
// wrong invocations. Extracted bytes are compared with the data the images
// were made from and with what chd-reader serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chd_drive.h"
#include "disc_layout.h"
#include "image.h"
#include "tool_images.h"

using namespace testsupport;
using namespace testsupport::tool;
namespace fs = std::filesystem;

namespace {

std::string tool() { return built_program("app/chd-tool/chd-tool").string(); }

// The program's path goes first as argv[0]; `args` holds the subcommand, options and file names
// just as a user would type them.
ProcessResult run_tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{tool()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A failure is exactly one line on standard error and nothing on standard output.
void expect_one_line_error(const ProcessResult& r, int status, const std::string& needle) {
  // The tests expect 1 for damage found in an image and 2 for a command that cannot be carried
  // out, such as a bad option, an unreadable file or a wrong parent.
  EXPECT_EQ(r.status, status);
  EXPECT_TRUE(r.out.empty());
  const std::string err = text_of(r.err);
  // Needed before the next check: for an empty string size() - 1 wraps to npos, which is also what
  // find returns, so silence would pass as one line. A failed ASSERT leaves this helper, not the
  // calling test.
  ASSERT_FALSE(err.empty());
  // The first newline must be the last character, which rules out both a second line and a missing
  // line end.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_NE(err.find(needle), std::string::npos) << err;
}

// verify's report of damaged hunks: one line for each, in hunk order, each
// naming its hunk (`needles`), then one line that counts them.
void expect_damage_listed(const ProcessResult& r, const std::vector<std::string>& needles) {
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  std::vector<std::string> lines;
  const std::string err = text_of(r.err);
  // Cuts at newlines and drops text after the last one, so an unfinished line makes the count
  // below fall short.
  for (std::size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(err.substr(at, nl - at));
  // Has to stop the helper on a mismatch, because the lines are then indexed by needle and back()
  // needs at least one. Two needles, for example, require three lines, the last containing
  // "damaged: 2 of ".
  ASSERT_EQ(lines.size(), needles.size() + 1) << err;
  for (std::size_t i = 0; i < needles.size(); ++i) EXPECT_NE(lines[i].find(needles[i]), std::string::npos) << lines[i];
  EXPECT_NE(lines.back().find("damaged: " + std::to_string(needles.size()) + " of "), std::string::npos) << lines.back();
}

// Files in `dir` other than `keep`: nothing half-written may stay behind.
std::vector<std::string> other_files(const fs::path& dir, const std::vector<std::string>& keep) {
  // Looks at the directory itself and not inside subdirectories. The order of the names is
  // unspecified, which does not matter to the callers, as they compare the result with an empty
  // list.
  std::vector<std::string> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (std::find(keep.begin(), keep.end(), name) == keep.end()) found.push_back(name);
  }
  return found;
}

// A general hunk holds eight units of 2048 bytes. A CD hunk holds eight frames, 19584 bytes, so
// hunk 1 of a CD image starts at byte 19584.
constexpr std::uint32_t kHunk = 16384, kCdHunk = 8 * kFrame;

// Image A: the four general codecs of the first slots, last hunk partial.
struct GeneralImage {
  // `data` is what extraction must give back, `built` the image file with its checksums. general_b
  // leaves `metadata` empty.
  Bytes data;
  Built built;
  std::vector<chd::Metadata> metadata;
};
GeneralImage general_a() {
  GeneralImage g;
  // Five full hunks and 5000 bytes make 5 * 16384 + 5000 = 86920 bytes, the logicalBytes that the
  // info test expects, in six hunks.
  g.data = text_data(kHunk, 1);
  for (const Bytes& part : {binary_data(kHunk, 2), repetitive_data(kHunk, 3), audio_bytes(kHunk, 4), text_data(kHunk, 5),
                            testsupport::random_data(5000, 6)})
    g.data.insert(g.data.end(), part.begin(), part.end());
  // The last field is the flag that puts an entry under the SHA-1. Order and payload lengths (13,
  // 19 and 4 bytes) matter: the damage test finds the entries by counting back from the end of the
  // file.
  g.metadata = {{chd::tag("TEXT"), chd::text("checked entry"), 1},
                {chd::tag("NOTE"), chd::text("unchecked \"quoted\"\n"), 0},
                {chd::tag("BINY"), Bytes{0, 1, 2, 0xFF}, 1}};
  g.built = v5_compressed(g.data, kHunk, 2048,
                          {{"zlib"}, {"lzma"}, {"huff"}, {"flac"}, {"lzma"}, {"zlib"}}, g.metadata);
  return g;
}

// Image B: Zstandard, stored hunks and copies of other hunks.
GeneralImage general_b() {
  GeneralImage g;
  const Bytes h0 = text_data(kHunk, 7), h1 = testsupport::random_data(kHunk, 8);
  // The data repeats h0 and h1, so hunks 2 and 3 can be stored as references to hunks 0 and 1.
  // Damage to hunk 1 therefore shows up in hunk 3 as well.
  for (const Bytes* part : {&h0, &h1, &h0, &h1}) g.data.insert(g.data.end(), part->begin(), part->end());
  g.built = v5_compressed(g.data, kHunk, 2048, {{"zstd"}, {"raw"}, {"copy", 0}, {"copy", 1}});
  return g;
}

// The frame counts include a stored pregap: the 7 frames of track 2 are 2 of pregap and 5 of
// audio. In the image each track is padded to a multiple of four frames, so 10, 7, 5 and 3 take up
// 12, 8, 8 and 4.
const std::vector<Track> kTracks = {
    {"MODE1_RAW", 10},
    {"AUDIO", 7, 2, "AUDIO"},     // pregap stored in the image
    {"AUDIO", 5, 150, "VAUDIO"},  // pregap not stored
    {"MODE1", 3},
};

// Times are minutes:seconds:frames with 75 frames to a second, and count the BIN without pads.
// Track 2 starts at frame 10, its audio at 12, track 3 at 10 + 7 = 17 and track 4 at 22. The
// pregap of 150 frames that is not stored becomes PREGAP 00:02:00 and moves no later index.
const char* const kCue =
    "FILE \"disc.bin\" BINARY\n"
    "  TRACK 01 MODE1/2352\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    INDEX 00 00:00:10\n"
    "    INDEX 01 00:00:12\n"
    "  TRACK 03 AUDIO\n"
    "    PREGAP 00:02:00\n"
    "    INDEX 01 00:00:17\n"
    "  TRACK 04 MODE1/2048\n"
    "    INDEX 01 00:00:22\n";

// `disc.logical` is the padded data held in the hunks, `disc.bin` the sectors that a CUE
// extraction writes.
struct CdImage {
  Disc disc;
  Built built;
};
CdImage cd_image() {
  CdImage c;
  c.disc = cd_disc(kTracks);  // 32 frames with the pads: four hunks
  // One codec for each hunk, in order. Hunk 2 covers frames 16 to 23, the end of track 2 and the
  // start of track 3, so "cdfl" gets the hunk that holds audio and padding alone.
  c.built = v5_compressed(c.disc.logical, kCdHunk, kFrame, {{"cdzl"}, {"cdlz"}, {"cdfl"}, {"cdzs"}}, c.disc.metadata);
  return c;
}

// Runs the extraction with one and with three threads, since the output must not depend on how the
// hunks are shared out. `extra` follows the file names, so options are also tried after them.
void expect_extracts(const fs::path& image, const Bytes& data, const std::vector<std::string>& extra = {}) {
  for (const char* threads : {"1", "3"}) {
    SCOPED_TRACE(threads);
    const fs::path out = image.parent_path() / "out.iso";
    std::vector<std::string> args{"extract", "-j", threads, image.string(), out.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult r = run_tool(args);
    EXPECT_EQ(r.status, 0) << text_of(r.err);
    EXPECT_TRUE(r.err.empty() && r.out.empty());
    EXPECT_TRUE(read_file(out) == data);
    // Removed so that the next run cannot pass on the file left by this one, and so that callers
    // find the directory as it was.
    fs::remove(out);
  }
}

// Verifies with one and with three threads. Success means status 0, a silent standard error and
// the word "intact" on standard output.
void expect_intact(const fs::path& image, const std::vector<std::string>& extra = {}) {
  for (const char* threads : {"1", "3"}) {
    std::vector<std::string> args{"verify", "-j", threads, image.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProcessResult r = run_tool(args);
    EXPECT_EQ(r.status, 0) << text_of(r.err);
    EXPECT_TRUE(r.err.empty());
    EXPECT_NE(text_of(r.out).find("intact"), std::string::npos) << text_of(r.out);
  }
}

TEST(ChdTool, EveryCodecVerifiesAndExtracts) {
  TempDir dir;
  const GeneralImage a = general_a(), b = general_b();
  const CdImage c = cd_image();
  struct Case {
    // `file` and `data` are references into a, b and c, which have to outlive the table.
    const char* name;
    const Bytes& file;
    const Bytes& data;
    const char* codecs;
  };
  // The codec list names each codec once, in order of first use: the six hunks of image A give
  // four names. Stored and copied hunks add no name, so image B lists "zstd" alone.
  const Case cases[] = {
      {"zlib lzma huff flac", a.built.file, a.data, "\"codecs\":[\"zlib\",\"lzma\",\"huff\",\"flac\"]"},
      {"zstd, stored and copied hunks", b.built.file, b.data, "\"codecs\":[\"zstd\"]"},
      {"CD codecs", c.built.file, c.disc.logical, "\"codecs\":[\"cdzl\",\"cdlz\",\"cdfl\",\"cdzs\"]"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path image = dir.path / "image.chd";
    write_file(image, k.file);
    const ProcessResult info = run_tool({"info", image.string()});
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(text_of(info.out).find(k.codecs), std::string::npos) << text_of(info.out);
    // The comma closes the number; without it 86920 would also match the start of 869200.
    EXPECT_NE(text_of(info.out).find("\"logicalBytes\":" + std::to_string(k.data.size()) + ","), std::string::npos);
    expect_intact(image);
    expect_extracts(image, k.data);
  }
}

TEST(ChdTool, InfoDescribesSizesChecksumsTracksAndMetadata) {
  TempDir dir;
  const GeneralImage a = general_a();
  const fs::path image = dir.path / "a.chd";
  write_file(image, a.built.file);
  const std::string info = text_of(run_tool({"info", image.string()}).out);
  // `two` has room for two hex digits and the terminating NUL. The comma operator keeps the append
  // inside the loop body, so each byte adds its two digits.
  auto hexs = [](const Sha1& s) {
    std::string h;
    char two[3];
    for (auto v : s) std::snprintf(two, sizeof two, "%02x", v), h += two;
    return h;
  };
  // rfind with position 0 can match only at the start, so this is a prefix test. It fixes the
  // order of the leading fields too. 86920 bytes in hunks of 16384 round up to 6 hunks.
  EXPECT_EQ(info.rfind("{\"version\":5,\"logicalBytes\":86920,\"unitBytes\":2048,\"hunkBytes\":16384,\"hunkCount\":6,", 0), 0u)
      << info;
  // A ratio starting with "0." requires the file to be smaller than the data it holds.
  EXPECT_NE(info.find("\"storedBytes\":" + std::to_string(a.built.file.size()) + ",\"ratio\":0."), std::string::npos);
  EXPECT_NE(info.find("\"sha1\":\"" + hexs(a.built.overall) + "\",\"rawSha1\":\"" + hexs(a.built.raw) +
                      "\",\"parentSha1\":\"0000000000000000000000000000000000000000\""),
            std::string::npos);
  // `length` counts the raw payload: the NOTE entry has 19 bytes, although its quotes and newline
  // are escaped in the JSON. The binary entry gets a length but no text.
  EXPECT_NE(info.find("\"tracks\":[],\"metadata\":[{\"tag\":\"TEXT\",\"flags\":1,\"length\":13,\"text\":\"checked entry\"},"
                      "{\"tag\":\"NOTE\",\"flags\":0,\"length\":19,\"text\":\"unchecked \\\"quoted\\\"\\n\"},"
                      "{\"tag\":\"BINY\",\"flags\":1,\"length\":4}]}\n"),
            std::string::npos)
      << info;

  // Tracks are described as chd-reader describes them.
  const CdImage c = cd_image();
  write_file(image, c.built.file);
  const std::string cd_info = text_of(run_tool({"info", image.string()}).out);
  const std::string reader = text_of(run_process({built_program("app/chd-reader/chd-reader").string(), image.string()}).out);
  // Takes the text from the key to the first closing bracket, so a bracket inside a track's
  // description would cut it short. A missing key gives an empty string.
  const auto tracks = [](const std::string& s) {
    const std::size_t at = s.find("\"tracks\":[");
    return at == std::string::npos ? std::string() : s.substr(at, s.find(']', at) - at);
  };
  // Without this check, two outputs that both lacked tracks would compare equal.
  EXPECT_FALSE(tracks(reader).empty());
  EXPECT_EQ(tracks(cd_info), tracks(reader));
}

TEST(ChdTool, CueExtractionMatchesTheSectors) {
  TempDir dir;
  const CdImage c = cd_image();
  const fs::path image = dir.path / "cd.chd";
  write_file(image, c.built.file);
  for (const char* threads : {"1", "2"}) {
    // With --cue the image is the one file name given, and the BIN is named after the CUE file:
    // disc.cue puts disc.bin beside it. The second pass finds both files in place and has to
    // replace them.
    const ProcessResult r = run_tool({"extract", "-j", threads, "--cue", (dir.path / "disc.cue").string(), image.string()});
    EXPECT_EQ(r.status, 0) << text_of(r.err);
    EXPECT_EQ(text_of(read_file(dir.path / "disc.cue")), kCue);
    EXPECT_TRUE(read_file(dir.path / "disc.bin") == c.disc.bin);
  }
  // The logical bytes are what chd-reader serves.
  const ProcessResult reader = run_process({built_program("app/chd-reader/chd-reader").string(), image.string()},
                                           chd::text("0 " + std::to_string(c.disc.logical.size()) + "\n"));
  const std::string served = text_of(reader.out);
  // Keeps the subtraction below from wrapping. The reader's JSON line comes before the 78336 bytes
  // asked for (32 frames of 2448), so the data is the tail of its output.
  ASSERT_GT(served.size(), c.disc.logical.size());
  ASSERT_EQ(run_tool({"extract", image.string(), (dir.path / "cd.raw").string()}).status, 0);
  EXPECT_EQ(text_of(read_file(dir.path / "cd.raw")), served.substr(served.size() - c.disc.logical.size()));
}

// The views read the same bytes at any offset, as a mount reads them.
TEST(ChdTool, ViewsReadAtAnyOffset) {
  TempDir dir;
  const CdImage c = cd_image();
  const fs::path path = dir.path / "cd.chd";
  write_file(path, c.built.file);
  app::Failure failure;
  auto image = app::Image::open(path.string(), "", failure);
  // The image is dereferenced from here on, so a failed open has to end the test.
  ASSERT_TRUE(image) << failure.message;
  app::DiscLayout layout;
  std::string why;
  ASSERT_TRUE(app::cd_layout(*image, layout, why)) << why;
  const app::View bin = app::bin_view(layout);
  // The offsets drawn below are used on both the view and the expected BIN, so the two sizes must
  // agree first.
  ASSERT_EQ(bin.size, c.disc.bin.size());
  Rng rng(5);
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t offset = rng.next() % bin.size;
    // The length runs from 1 to the smaller of three sectors and what is left, so a read may cross
    // sector edges but not the end. At offset bin.size - 1 the limit is 1 and the length is 1. The
    // limit cannot be 0, because offset is below bin.size.
    const std::uint64_t length = 1 + rng.next() % std::min<std::uint64_t>(bin.size - offset, 3 * kSector);
    Bytes got(length);
    app::ReadError error;
    ASSERT_EQ(app::read_view(*image, bin, offset, got.data(), length, error), 0);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), c.disc.bin.begin() + static_cast<std::ptrdiff_t>(offset))) << offset;
  }
  // Per-track views are slices of the BIN view.
  std::uint64_t at = 0;
  for (std::size_t t = 0; t < layout.tracks.size(); ++t) {
    const app::View v = app::track_view(layout, t);
    Bytes got(v.size);
    app::ReadError error;
    ASSERT_EQ(app::read_view(*image, v, 0, got.data(), v.size, error), 0);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), c.disc.bin.begin() + static_cast<std::ptrdiff_t>(at))) << t;
    // Adding up the sizes gives the place in the BIN at which the next track has to start.
    at += v.size;
  }
  // Offset bin.size is one past the last byte, so even a single byte there must be an error and
  // not a short read.
  Bytes past(1);
  app::ReadError error;
  EXPECT_NE(app::read_view(*image, bin, bin.size, past.data(), 1, error), 0);
}

// Where hunk `i`'s stored bytes lie.
kchd_request stored_range(const Bytes& file, std::uint32_t i) {
  chd::Handle h;
  EXPECT_EQ(chd::open_image(h, file), 0);
  // Starts zeroed, so a lookup that fills in nothing leaves offset and length at 0.
  kchd_request r{};
  kchd_hunk_location(h, i, &r);
  return r;
}

TEST(ChdTool, DamageIsFoundAndNothingIsLeftBehind) {
  TempDir dir;
  const GeneralImage a = general_a();
  const kchd_request hunk1 = stored_range(a.built.file, 1), hunk3 = stored_range(a.built.file, 3);
  // Counts back from the end of the file: the BINY entry takes 16 + 4 bytes, the NOTE entry 16 +
  // 19, and the 13 bytes before them are the TEXT payload. That puts the payload 68 bytes before
  // the end, as long as general_a keeps its entries and their order.
  const std::size_t text_entry = a.built.file.size() - (16 + 4) - (16 + 19) - 13;  // payload of "TEXT"
  struct Case {
    const char* name;
    // `count` bytes from `at` are XORed with `xor_with`; a value other than zero changes each byte
    // it touches.
    std::size_t at;
    std::uint8_t xor_with;
    std::size_t count;
    const char* message;
    const char* extract_message;  // null: the data itself is intact
    bool listed;                  // verify lists the damaged hunk
  };
  // Three kinds of damage. A damaged hunk is listed by verify and stops extract. A damaged map
  // makes the image unusable to both. A wrong checksum or checksummed entry leaves the hunks
  // readable, so verify alone reports it, in one line. The metadata case turns the 'c' of
  // "checked" into 'C'.
  const Case cases[] = {
      {"a hunk overwritten", hunk1.offset, 0x5A, hunk1.length, "hunk 1 (bytes 16384-32767)", "hunk 1", true},
      {"one flipped stored byte", hunk3.offset + hunk3.length / 2, 0x10, 1, "hunk 3 (", "hunk 3", true},
      {"one flipped bit in the hunk map", 124 + 20, 0x01, 1, "damaged image", "damaged image", false},
      {"raw SHA-1 in the header", 64, 1, 1, "raw SHA-1 mismatch", nullptr, false},
      {"checksummed metadata", text_entry, 0x20, 1, ": SHA-1 mismatch", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that damage does not add up.
    Bytes file = a.built.file;
    for (std::size_t i = 0; i < c.count; ++i) file[c.at + i] ^= c.xor_with;
    const fs::path image = dir.path / "damaged.chd";
    write_file(image, file);
    for (const char* threads : {"1", "2"}) {
      const ProcessResult r = run_tool({"verify", "-j", threads, image.string()});
      if (c.listed) expect_damage_listed(r, {c.message});
      else expect_one_line_error(r, 1, c.message);
    }
    if (!c.extract_message) continue;
    expect_one_line_error(run_tool({"extract", image.string(), (dir.path / "out.iso").string()}), 1, c.extract_message);
    EXPECT_EQ(other_files(dir.path, {"damaged.chd"}), std::vector<std::string>{});
  }
  // An entry without the checksum flag is not part of the SHA-1.
  Bytes file = a.built.file;
  // Hits the fifth byte from the end of the NOTE payload, the 't' of "quoted", and makes it 'T'.
  // verify must still succeed.
  file[file.size() - (16 + 4) - 5] ^= 0x20;
  write_file(dir.path / "note.chd", file);
  EXPECT_EQ(run_tool({"verify", (dir.path / "note.chd").string()}).status, 0);
}

TEST(ChdTool, Versions3And4) {
  TempDir dir;
  // 5 * 8192 + 100 = 41060 bytes, six hunks with a partial last one. Hunks 1 and 3 are then
  // replaced, so that data which compresses and data which does not are both present.
  Bytes data = text_data(5 * 8192 + 100, 3);
  std::fill(data.begin() + 8192, data.begin() + 2 * 8192, 0x33);  // stored deflated
  // The random data is a temporary that lives until the end of this statement, long enough for
  // copy_n to read it.
  std::copy_n(testsupport::random_data(8192, 1).begin(), 8192, data.begin() + 3 * 8192);  // stored as it is
  for (std::uint32_t version : {3u, 4u}) {
    SCOPED_TRACE(version);
    const Built b = v34_image(version, data, 8192, {{chd::tag("IDNT"), chd::text("made by the tests"), 1}});
    const fs::path image = dir.path / "old.chd";
    write_file(image, b.file);
    const std::string info = text_of(run_tool({"info", image.string()}).out);
    EXPECT_EQ(info.rfind("{\"version\":" + std::to_string(version) + ",\"logicalBytes\":41060,", 0), 0u) << info;
    EXPECT_NE(info.find("\"codecs\":[\"zlib\"]"), std::string::npos);
    // The raw checksum is reported for version 4 and must be missing for version 3.
    EXPECT_EQ(info.find("rawSha1") != std::string::npos, version == 4);
    if (version == 4) {
      expect_intact(image);
    } else {
      // Version 3 still verifies with status 0, but verify has to say that it left the header
      // checksum out, so a reader of the output does not take the result for a full check.
      const ProcessResult r = run_tool({"verify", image.string()});
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(text_of(r.out).find("the header checksum was not compared"), std::string::npos);
    }
    expect_extracts(image, data);
    // A hunk whose CRC-32 in the map does not match its data.
    Bytes bad = b.file;
    // Map entries are 16 bytes long here with the CRC at byte 8, so this flips a bit in the CRC of
    // hunk 2, bytes 16384 to 24575. The stored data stays correct, and the hunk must be refused
    // all the same.
    bad[chd::standard_header_length(version) + 16 * 2 + 8] ^= 1;
    write_file(image, bad);
    expect_damage_listed(run_tool({"verify", "-j", "2", image.string()}), {"hunk 2 (bytes 16384-24575): CRC-32 mismatch"});
    expect_one_line_error(run_tool({"extract", image.string(), (dir.path / "out.iso").string()}), 1,
                          "hunk 2 (bytes 16384-24575): CRC-32 mismatch (--no-crc reads images whose writer stored wrong CRCs)");
  }
}

TEST(ChdTool, ParentAndChild) {
  TempDir dir;
  const Bytes parent_data = text_data(4 * kHunk, 21);
  const Built parent = v5_compressed(parent_data, kHunk, 2048, {{"zlib"}, {"zlib"}, {"lzma"}, {"zlib"}});
  // The child differs from its parent in hunks 1 and 3 alone, so hunks 0 and 2 can be stored as
  // references to the parent.
  Bytes child_data = parent_data;
  const Bytes changed = binary_data(2 * kHunk, 22);
  std::copy_n(changed.begin(), kHunk, child_data.begin() + kHunk);
  std::copy_n(changed.begin() + kHunk, kHunk, child_data.begin() + 3 * kHunk);
  // The parent's overall SHA-1 goes into the child. It is the link by which a given parent can be
  // told from a wrong one.
  const Built child =
      v5_compressed(child_data, kHunk, 2048, {{"parent"}, {"zstd"}, {"parent"}, {"lzma"}}, {}, parent.overall);
  const fs::path p = dir.path / "parent.chd", c = dir.path / "child.chd", other = dir.path / "other.chd";
  write_file(p, parent.file);
  write_file(c, child.file);
  // A sound image that is not this child's parent, so it can be refused only for not matching.
  write_file(other, general_b().built.file);

  // This call passes the parent as a separate argument and the next one as --parent=path; both
  // spellings must work.
  expect_intact(c, {"--parent", p.string()});
  expect_extracts(c, child_data, {"--parent=" + p.string()});
  EXPECT_EQ(run_tool({"info", "--parent", p.string(), c.string()}).status, 0);
  const ProcessResult described = run_tool({"info", c.string()});  // describing needs no parent
  EXPECT_EQ(described.status, 0);
  EXPECT_NE(text_of(described.out).find("\"hasParent\":true"), std::string::npos);
  expect_one_line_error(run_tool({"verify", c.string()}), 2, "needs its parent");
  expect_one_line_error(run_tool({"verify", "--parent", other.string(), c.string()}), 2, "not the parent");
  // Naming a parent for an image that has none is an error too, and is not ignored.
  expect_one_line_error(run_tool({"verify", "--parent", p.string(), p.string()}), 2, "has no parent");
}

TEST(ChdTool, BadInvocationsAndFiles) {
  TempDir dir;
  const GeneralImage b = general_b();
  const fs::path good = dir.path / "good.chd";
  write_file(good, b.built.file);
  // The two cut files end at different places, one after 100 bytes and one after 130, and both
  // must be called truncated. The text file is longer than either, and is refused for its content.
  write_file(dir.path / "short.chd", Bytes(b.built.file.begin(), b.built.file.begin() + 100));
  write_file(dir.path / "no-map.chd", Bytes(b.built.file.begin(), b.built.file.begin() + 130));
  write_file(dir.path / "plain.txt", text_data(5000, 1));
  const std::string g = good.string(), d = dir.path.string();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The needles are short pieces of the message, enough to show that the command failed for the
  // intended reason. The last case names the image as its own output, which would destroy the data
  // while it is being read.
  const Case cases[] = {
      {{}, "no subcommand"},
      {{"bogus", g}, "unknown subcommand"},
      {{"info"}, "one image"},
      {{"info", g, g}, "one image"},
      {{"extract", g}, "an image and an output file"},
      {{"verify", "-j", "0", g}, "-j"},
      {{"verify", "-j", "x", g}, "-j"},
      {{"verify", g, "-j"}, "-j"},
      {{"info", "-j", "2", g}, "-j applies"},
      {{"verify", "--cue", "x.cue", g}, "--cue applies"},
      {{"verify", "--frobnicate", g}, "unknown option"},
      {{"verify", d + "/missing.chd"}, "No such file"},
      {{"verify", d}, "is a directory"},
      {{"info", d + "/short.chd"}, "truncated"},
      {{"verify", d + "/no-map.chd"}, "truncated"},
      {{"extract", d + "/plain.txt", d + "/out"}, "not a CHD image"},
      {{"extract", "--cue", d + "/x.cue", g}, "not a CD image"},
      {{"extract", g, d + "/no-such-dir/out.iso"}, "No such file"},
      {{"extract", g, g}, "is the image being read"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    expect_one_line_error(run_tool(c.args), 2, c.message);
  }
  // Checked once after all the cases: the refused extractions must not have created "out", "x.cue"
  // or a BIN file in the directory.
  EXPECT_EQ(other_files(dir.path, {"good.chd", "short.chd", "no-map.chd", "plain.txt"}), std::vector<std::string>{});
  // Asking for help is a success, whereas giving no subcommand at all is an error with status 2.
  EXPECT_EQ(run_tool({"--help"}).status, 0);
}

TEST(ChdTool, TruncatedInsideTheHunks) {
  TempDir dir;
  const GeneralImage b = general_b();  // no metadata after the hunks
  // Hunk 1 is the random block stored as it is, and hunk 3 refers to it.
  const kchd_request hunk1 = stored_range(b.built.file, 1);
  const fs::path image = dir.path / "cut.chd";
  // Keeps 10 bytes of hunk 1. The map survives, so the image still opens, and hunk 0 with its
  // copy, hunk 2, stays readable. Two of the four hunks are lost.
  write_file(image, Bytes(b.built.file.begin(), b.built.file.begin() + static_cast<std::ptrdiff_t>(hunk1.offset + 10)));
  // Hunk 3 is a copy of hunk 1.
  expect_damage_listed(run_tool({"verify", "-j", "2", image.string()}),
                       {"hunk 1 (bytes 16384-32767): stored bytes lie past the end", "hunk 3 (bytes 49152-65535): stored"});
  // Extraction ends at the first hunk it cannot read, and the output begun with hunk 0 must be
  // gone afterwards.
  expect_one_line_error(run_tool({"extract", image.string(), (dir.path / "out.iso").string()}), 1, "hunk 1");
  EXPECT_EQ(other_files(dir.path, {"cut.chd"}), std::vector<std::string>{});
}

// One bit flipped in three of the CD image's four hunks ("cdzl", "cdlz" and
// "cdzs"; the "cdfl" hunk stays intact), where the hunk still decodes, to
// other bytes: only the CRC-16 the map stores finds it. verify lists all
// three with their tracks and sectors; extract, hashes and chd-reader refuse
// the damaged hunks and serve the intact one as it is; --no-crc reads
// everything, with a warning.
TEST(ChdTool, SilentlyDamagedHunksAreNamedAndNeverServed) {
  TempDir dir;
  const CdImage c = cd_image();
  const Bytes& logical = c.disc.logical;
  // The correct bytes of hunk h, used as the reference for both the damaged and the intact hunks.
  auto hunk_bytes = [&](std::uint32_t h) {
    return Bytes(logical.begin() + std::ptrdiff_t{h} * kCdHunk, logical.begin() + std::ptrdiff_t{h + 1} * kCdHunk);
  };
  // The lambda below captures `file` by reference, so it judges the bytes as they stand with the
  // bit flipped: the hunk must still decode when CRCs are ignored, but to something other than the
  // original.
  Bytes file = c.built.file;
  for (std::uint32_t h : {0u, 1u, 3u})
    EXPECT_TRUE(chd::flip_silent_bit(file, h, [&] { return chd::reads_unchecked_as_other(file, h, hunk_bytes(h)); }))
        << "hunk " << h;
  const fs::path image = dir.path / "damaged.chd", out = dir.path / "out.iso";
  write_file(image, file);

  // The sectors follow from the layout: hunk 1 is frames 8 to 15, which are sectors 8 and 9 of
  // track 1, two pads and sectors 0 to 3 of track 2. The report has to keep hunk order with three
  // threads as well.
  for (const char* threads : {"1", "3"})
    expect_damage_listed(run_tool({"verify", "-j", threads, image.string()}),
                         {"hunk 0 (bytes 0-19583; track 1, sectors 0-7): CRC-16 mismatch",
                          "hunk 1 (bytes 19584-39167; track 1, sector 8 to track 2, sector 3): CRC-16 mismatch",
                          "hunk 3 (bytes 58752-78335; track 3, "});
  // Hunk 0 is the lowest damaged hunk, and all three commands must name it, even with two threads,
  // where another damaged hunk might be decoded first.
  const std::string first = "damaged.chd: hunk 0 (bytes 0-19583; track 1, sectors 0-7): CRC-16 mismatch (--no-crc ";
  expect_one_line_error(run_tool({"extract", "-j", "2", image.string(), out.string()}), 1, first);
  expect_one_line_error(run_tool({"extract", "--cue", (dir.path / "out.cue").string(), image.string()}), 1, first);
  expect_one_line_error(run_tool({"hashes", image.string()}), 1, first);
  EXPECT_EQ(other_files(dir.path, {"damaged.chd"}), std::vector<std::string>{});

  // chd-reader: each hunk asked for alone; the damaged ones end the loop
  // without a byte of them.
  for (std::uint32_t h = 0; h < 4; ++h) {
    SCOPED_TRACE(h);
    // Hunk 3, for example, is asked for as "58752 19584". A new process for each hunk is needed
    // because a refused request ends the loop and would hide the hunks after it.
    const ProcessResult r = run_process({built_program("app/chd-reader/chd-reader").string(), image.string()},
                                        chd::text(std::to_string(h * kCdHunk) + " " + std::to_string(kCdHunk) + "\n"));
    EXPECT_EQ(r.status, 0);
    // The JSON line ends at the first newline, and what follows is the answer. The status is 0
    // either way, so a refusal shows only as an empty answer.
    const auto nl = std::find(r.out.begin(), r.out.end(), '\n');
    ASSERT_NE(nl, r.out.end());
    const Bytes answer(nl + 1, r.out.end());
    if (h == 2) EXPECT_TRUE(answer == hunk_bytes(2));
    else EXPECT_TRUE(answer.empty());
  }

  // --no-crc: the damaged hunks read as what they decode to.
  const ProcessResult r = run_tool({"extract", "--no-crc", image.string(), out.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(text_of(r.err),
            "chd-tool: hunk CRCs not checked (--no-crc): damaged hunks may be served as good data; use only for images "
            "whose writer stored wrong CRCs\n");
  const Bytes unchecked = read_file(out);
  // The comparisons below walk both buffers by hunk and would run past the end of a shorter one.
  ASSERT_EQ(unchecked.size(), logical.size());
  // Equality must hold for hunk 2 and fail for the others, which also confirms that the flipped
  // bits really changed the decoded data.
  for (std::uint32_t h = 0; h < 4; ++h)
    EXPECT_EQ(std::equal(unchecked.begin() + std::ptrdiff_t{h} * kCdHunk, unchecked.begin() + std::ptrdiff_t{h + 1} * kCdHunk,
                         logical.begin() + std::ptrdiff_t{h} * kCdHunk),
              h == 2)
        << "hunk " << h;
  // Leaving out the CRCs does not make verify pass: the checksum over the whole data still catches
  // the change.
  EXPECT_EQ(run_tool({"verify", "--no-crc", image.string()}).status, 1);  // the raw SHA-1 differs
  // pack writes an image and has no stored CRCs to ignore, so the option is refused there as a
  // usage error.
  expect_one_line_error(run_tool({"pack", "--no-crc", "--iso", out.string(), (dir.path / "x.chd").string()}), 2,
                        "--no-crc applies to");
}

}  // namespace
