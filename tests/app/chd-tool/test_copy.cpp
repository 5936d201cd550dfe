// chd-tool copy on images of every version the tests build (1 to 5, with the
// codecs each version has, from the tests' builders and from pack), a child
// with its parent, and entries of unknown tags: the copy's SHA-1s, metadata,
// hunk and unit sizes and codecs, and the bytes chd-tool and chd-reader read
// from it. Damaged originals, hunk sizes against each kind's rule, and
// refused invocations leave nothing behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cd_ecc.h"
#include "chd_drive.h"
#include "image.h"
#include "tool_images.h"
#include "tool_run.h"

using namespace testsupport;
using namespace testsupport::tool;
using namespace testsupport::tool_run;
namespace fs = std::filesystem;

namespace {

Sha1 sha1_of(const std::uint8_t* p) {
  Sha1 s;
  std::copy_n(p, 20, s.begin());
  return s;
}

// A version 1 or 2 hard disk: geometry in the header, 8-byte map entries
// (offset in the low 44 bits, length in the high 20), hunks deflated when
// that is smaller, else stored whole.
struct Disk {
  std::uint32_t version, cylinders, heads, sectors, sector_bytes, hunk_sectors;
};
Bytes v12_image(const Disk& d, const Bytes& data) {
  const std::uint32_t hunk = d.hunk_sectors * d.sector_bytes;
  const auto hunks = static_cast<std::uint32_t>((data.size() + hunk - 1) / hunk);
  chd::Header h;
  h.version = d.version;
  h.compression = 1;
  h.hunk_sectors = d.hunk_sectors;
  h.total_hunks = hunks;
  h.cylinders = d.cylinders;
  h.heads = d.heads;
  h.sectors = d.sectors;
  h.sector_length = d.sector_bytes;
  Bytes file = chd::header_bytes(h);
  const std::size_t map = file.size();
  file.resize(map + 8 * std::size_t{hunks});
  for (char c : std::string("EndOfLis")) file.push_back(static_cast<std::uint8_t>(c));
  for (std::uint32_t i = 0; i < hunks; ++i) {
    const auto from = data.begin() + static_cast<std::ptrdiff_t>(std::size_t{i} * hunk);
    Bytes stored(from, from + hunk);
    if (Bytes packed = peers::deflate_raw(stored); packed.size() < stored.size()) stored = packed;
    put_be(file, map + 8 * std::size_t{i}, std::uint64_t{stored.size()} << 44 | file.size(), 8);
    file.insert(file.end(), stored.begin(), stored.end());
  }
  return file;
}

std::string geometry(const Disk& d) {
  return "CYLS:" + std::to_string(d.cylinders) + ",HEADS:" + std::to_string(d.heads) + ",SECS:" +
         std::to_string(d.sectors) + ",BPS:" + std::to_string(d.sector_bytes) + std::string(1, '\0');
}

// Disk sectors of several kinds: text, code-like, zeros, noise.
Bytes disk_data(std::size_t n, std::uint32_t seed) {
  Bytes b = text_data(n, seed);
  const Bytes code = binary_data(n / 4, seed + 1), noise = testsupport::random_data(n / 8, seed + 2);
  std::copy(code.begin(), code.end(), b.begin() + static_cast<std::ptrdiff_t>(n / 4));
  std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(n / 2), n / 8, 0);
  std::copy(noise.begin(), noise.end(), b.end() - static_cast<std::ptrdiff_t>(noise.size()));
  return b;
}

// CD frames of Mode 1 sectors with valid sync, header and ECC over text, then
// an audio track: what a CD codec stores in less room than DEFLATE.
Disc ecc_disc(std::uint32_t data_frames, std::uint32_t audio_frames) {
  Disc d = cd_disc({{"MODE1_RAW", data_frames}, {"AUDIO", audio_frames, 0, "AUDIO"}});
  const Bytes text = text_data(std::size_t{data_frames} * 2048, 17);
  for (std::uint32_t f = 0; f < data_frames; ++f) {
    std::uint8_t* frame = d.logical.data() + std::size_t{f} * kFrame;
    std::fill_n(frame, kFrame, 0);
    const std::uint32_t lba = f + 150;
    frame[12] = static_cast<std::uint8_t>(lba / 4500);
    frame[13] = static_cast<std::uint8_t>(lba / 75 % 60);
    frame[14] = static_cast<std::uint8_t>(lba % 75);
    frame[15] = 1;
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(f) * 2048, 2048, frame + 16);
    kchd_ecc_regenerate(frame);
  }
  return d;
}

// A version 4 DEFLATE CD image. The library takes the unit of a version 3 or
// 4 image from a "BPS:" record in its metadata, else from its hunk, and CD
// tracks must fit the logical bytes in those units: the frame size is named
// in an entry of its own. `metadata` becomes the entries the copy carries.
Built v4_cd(const Disc& disc, std::vector<chd::Metadata>& metadata) {
  metadata = disc.metadata;
  metadata.push_back({chd::tag("UNIT"), chd::text("BPS:2448"), 0});
  return v34_image(4, disc.logical, 8 * kFrame, metadata);
}

// Codec tags in a header's order from a list such as "cdzl,cdzs".
std::array<std::uint32_t, 4> tags_of(const std::string& list) {
  std::array<std::uint32_t, 4> tags{};
  for (std::size_t i = 0, at = 0; at < list.size(); ++i, at += 5) tags[i] = tag_of(list.substr(at, 4));
  return tags;
}

// An original and what its copy must be.
struct Source {
  std::string name;
  Bytes file;
  Bytes data;                           // its logical bytes
  std::vector<chd::Metadata> metadata;  // the copy's entries, in order
  std::string codecs;                   // the copy's codec list
  std::uint32_t unit = 0, hunk = 0;     // the copy's sizes
  bool keeps_sha1s = false;             // the original's header SHA-1s reappear (versions 4 and 5)
};

const std::string kCdCodecs = "cdlz,cdzl,cdfl", kDataCodecs = "lzma,zlib,huff,flac";

// Copies `original` to `out` with `args` and checks the copy against `s`.
void expect_copy(const Source& s, const fs::path& original, const fs::path& out, const std::vector<std::string>& args = {}) {
  std::vector<std::string> argv{"copy"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {original.string(), out.string()});
  const ProcessResult r = chd_tool(argv);
  ASSERT_EQ(r.status, 0) << err_of(r);
  EXPECT_TRUE(r.out.empty() && r.err.empty());

  app::Failure failure;
  auto copy = app::Image::open(out.string(), "", failure);
  ASSERT_TRUE(copy) << failure.message;
  auto old = app::Image::open(original.string(), "", failure, true);
  ASSERT_TRUE(old) << failure.message;
  const struct kchd_info& info = copy->info();
  EXPECT_EQ(info.version, 5u);
  EXPECT_EQ(info.logical_bytes, s.data.size());
  EXPECT_EQ(info.unit_bytes, s.unit);
  EXPECT_EQ(info.hunk_bytes, s.hunk);
  const auto codecs = tags_of(s.codecs);
  EXPECT_TRUE(std::equal(codecs.begin(), codecs.end(), info.compressors)) << s.codecs;
  EXPECT_EQ(info.has_parent, 0u);
  const Sha1 raw = sha1(s.data);
  EXPECT_EQ(sha1_of(info.raw_sha1), raw);
  EXPECT_EQ(sha1_of(info.sha1), overall_sha1(raw, s.metadata));
  if (s.keeps_sha1s) {
    EXPECT_EQ(sha1_of(info.raw_sha1), sha1_of(old->info().raw_sha1));
    EXPECT_EQ(sha1_of(info.sha1), sha1_of(old->info().sha1));
  }
  // Every entry, in order: tag, flags and payload.
  ASSERT_EQ(kchd_metadata_count(copy->handle()), s.metadata.size());
  for (std::uint32_t i = 0; i < s.metadata.size(); ++i) {
    const kchd_metadata_entry* e = kchd_metadata(copy->handle(), i);
    EXPECT_EQ(e->tag, s.metadata[i].tag) << i;
    EXPECT_EQ(e->flags, s.metadata[i].flags) << i;
    EXPECT_TRUE(Bytes(e->data, e->data + e->length) == s.metadata[i].payload) << i;
  }

  EXPECT_EQ(chd_tool({"verify", out.string()}).status, 0);
  const fs::path back = out.parent_path() / "back.raw";
  ASSERT_EQ(chd_tool({"extract", out.string(), back.string()}).status, 0);
  EXPECT_TRUE(read_file(back) == s.data);
  fs::remove(back);
  if (s.unit == 2048 || s.unit == kFrame) {
    const std::size_t n = std::min<std::size_t>(s.data.size(), 1 << 20);
    const Bytes head(s.data.begin(), s.data.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_TRUE(served(out, n) == head);
    const struct kchd_info& was = old->info();
    if (was.version == 5 && !was.has_parent && was.unit_bytes == info.unit_bytes) {
      EXPECT_TRUE(served(original, n) == head);
    }
  }
}

std::vector<Source> sources(const TempDir& dir) {
  std::vector<Source> all;
  const std::vector<chd::Metadata> unknown = {{chd::tag("TEXT"), chd::text("checked entry"), 1},
                                              {chd::tag("NOTE"), chd::text("unchecked\n"), 0},
                                              {chd::tag("BINY"), Bytes{0, 1, 2, 0xFF}, 1},
                                              {chd::tag("TEXT"), chd::text("a second TEXT entry"), 0}};
  for (const Disk& d : {Disk{1, 4, 2, 16, 512, 8}, Disk{2, 3, 2, 10, 1024, 4}}) {
    const Bytes data = disk_data(std::size_t{d.cylinders} * d.heads * d.sectors * d.sector_bytes, d.version);
    all.push_back({"version " + std::to_string(d.version) + " hard disk", v12_image(d, data), data,
                   {{chd::tag("GDDD"), chd::text(geometry(d)), 1}}, kDataCodecs, d.sector_bytes,
                   d.hunk_sectors * d.sector_bytes});
  }
  {
    // Version 3 and 4 hard disks name their sector size in their metadata.
    const Bytes data = disk_data(8 * 4096 + 1536, 3);
    const std::vector<chd::Metadata> meta = {{chd::tag("GDDD"), chd::text("CYLS:19,HEADS:2,SECS:9,BPS:512"), 1},
                                             unknown[1]};
    all.push_back({"version 3 hard disk", v34_image(3, data, 4096, meta).file, data, meta, kDataCodecs, 512, 4096});
  }
  {
    const Bytes data = disk_data(5 * 8192 + 100, 4);
    all.push_back({"version 4 with unknown entries", v34_image(4, data, 8192, unknown).file, data, unknown,
                   kDataCodecs, 8192, 8192, true});
  }
  {
    const Disc disc = ecc_disc(21, 10);
    std::vector<chd::Metadata> meta;
    const Built b = v4_cd(disc, meta);
    all.push_back({"version 4 CD", b.file, disc.logical, meta, kCdCodecs, kFrame, 8 * kFrame, true});
  }
  {
    constexpr std::uint32_t kHunk = 8192;
    Bytes data = text_data(kHunk, 1);
    for (const Bytes& part : {binary_data(kHunk, 2), repetitive_data(kHunk, 3), audio_bytes(kHunk, 4),
                              text_data(kHunk, 1), testsupport::random_data(kHunk, 6), text_data(3000, 7)})
      data.insert(data.end(), part.begin(), part.end());
    const Built b = v5_compressed(data, kHunk, 2048,
                                  {{"zlib"}, {"lzma"}, {"huff"}, {"flac"}, {"copy", 0}, {"raw"}, {"lzma"}}, unknown);
    all.push_back({"version 5, four codecs, a copy and a stored hunk", b.file, data, unknown, kDataCodecs, 2048, kHunk,
                   true});
  }
  {
    const Disc disc = cd_disc({{"MODE1_RAW", 10}, {"AUDIO", 7, 2, "AUDIO"}, {"AUDIO", 5, 150, "VAUDIO"}, {"MODE1", 3}});
    const Built b = v5_compressed(disc.logical, 8 * kFrame, kFrame, {{"cdzl"}, {"cdlz"}, {"cdfl"}, {"cdzs"}},
                                  disc.metadata);
    all.push_back({"version 5 CD, four CD codecs", b.file, disc.logical, disc.metadata, kCdCodecs, kFrame, 8 * kFrame,
                   true});
  }
  {
    // GD-ROM track entries: a GD-ROM, packed with the CD codecs.
    Disc disc = cd_disc({{"MODE1_RAW", 6}, {"AUDIO", 9, 150, "VAUDIO"}, {"MODE1_RAW", 5}});
    for (auto& m : disc.metadata) m.tag = chd::tag("CHGD");
    std::vector<HunkPlan> plan;
    for (std::size_t i = 0; i * 4 * kFrame < disc.logical.size(); ++i) plan.push_back({i == 3 ? "raw" : i % 2 ? "cdzl" : "cdzs"});
    const Built b = v5_compressed(disc.logical, 4 * kFrame, kFrame, plan, disc.metadata);
    all.push_back({"version 5 GD-ROM", b.file, disc.logical, disc.metadata, kCdCodecs, kFrame, 4 * kFrame, true});
  }
  {
    // Stored hunks, no codec at all: the library's uncompressed writer layout.
    chd::V5Image v;
    v.data = disk_data(6 * 4096 + 2048, 9);
    v.metadata = {{chd::tag("DVD "), Bytes{0}, 1}};
    const Sha1 raw = sha1(v.data), all_sha1 = overall_sha1(raw, v.metadata);
    std::copy(raw.begin(), raw.end(), v.raw_sha1.begin());
    std::copy(all_sha1.begin(), all_sha1.end(), v.sha1.begin());
    all.push_back({"version 5 uncompressed DVD", chd::v5_image(v), v.data, v.metadata, kDataCodecs, 2048, 4096, true});
  }
  {
    // An image of this project's writer, made by pack.
    const Bytes iso = disk_data(40 * 2048, 11);
    write_file(dir.path / "in.iso", iso);
    const fs::path packed = dir.path / "packed.chd";
    EXPECT_EQ(chd_tool({"pack", "--codecs", "zstd,huff", "--hunk", "8192", "--iso", (dir.path / "in.iso").string(),
                    packed.string()})
                  .status,
              0);
    all.push_back({"version 5 from pack", read_file(packed), iso, {{chd::tag("DVD "), Bytes{0}, 1}}, kDataCodecs, 2048,
                   8192, true});
    fs::remove(packed);
    fs::remove(dir.path / "in.iso");
  }
  return all;
}

TEST(Copy, EveryVersionAndCodec) {
  TempDir dir;
  for (const Source& s : sources(dir)) {
    SCOPED_TRACE(s.name);
    const fs::path original = dir.path / "original.chd", out = dir.path / "copy.chd";
    write_file(original, s.file);
    expect_copy(s, original, out, {"-j", "2"});
    EXPECT_TRUE(read_file(original) == s.file);  // only read
    EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"copy.chd", "original.chd"}));
    fs::remove(out);
  }
}

// A version 4 DEFLATE CD becomes smaller with the CD codecs; an image of
// slow-decoding "cdlz" hunks becomes one of fast "cdzs" hunks; one thread or
// two, checked or not, write the same file.
TEST(Copy, CodecChoices) {
  TempDir dir;
  const Disc disc = ecc_disc(48, 8);
  std::vector<chd::Metadata> meta;
  const Built v4 = v4_cd(disc, meta);
  const fs::path original = dir.path / "v4.chd", out = dir.path / "copy.chd";
  write_file(original, v4.file);
  Source s{"", v4.file, disc.logical, meta, kCdCodecs, kFrame, 8 * kFrame, true};
  expect_copy(s, original, out);
  EXPECT_LT(fs::file_size(out) * 10, v4.file.size() * 9) << fs::file_size(out) << " " << v4.file.size();

  std::vector<HunkPlan> plan(disc.logical.size() / (8 * kFrame), HunkPlan{"cdlz"});
  write_file(original, v5_compressed(disc.logical, 8 * kFrame, kFrame, plan, meta).file);
  s.codecs = "cdzs";
  expect_copy(s, original, out, {"--codecs", "cdzs"});
  const Bytes one = read_file(out);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-j", "1"}, {"-j", "3", "--no-verify"}}) {
    std::vector<std::string> argv{"copy", "--codecs", "cdzs"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {original.string(), (dir.path / "again.chd").string()});
    ASSERT_EQ(chd_tool(argv).status, 0);
    EXPECT_TRUE(read_file(dir.path / "again.chd") == one);
  }
  s.codecs = "zlib";
  expect_copy(s, original, out, {"--codecs", "zlib", "--fast"});
}

TEST(Copy, ChildBecomesStandalone) {
  TempDir dir;
  constexpr std::uint32_t kHunk = 8192;
  const Bytes parent_data = text_data(4 * kHunk, 21);
  const Built parent = v5_compressed(parent_data, kHunk, 2048, {{"zlib"}, {"zlib"}, {"lzma"}, {"zlib"}},
                                     {{chd::tag("DVD "), Bytes{0}, 1}});
  Bytes child_data = parent_data;
  const Bytes changed = binary_data(kHunk, 22);
  std::copy(changed.begin(), changed.end(), child_data.begin() + kHunk);
  const std::vector<chd::Metadata> meta = {{chd::tag("DVD "), Bytes{0}, 1}, {chd::tag("NOTE"), chd::text("child"), 0}};
  const Built child = v5_compressed(child_data, kHunk, 2048, {{"parent"}, {"zstd"}, {"parent"}, {"parent"}}, meta,
                                    parent.overall);
  const fs::path p = dir.path / "parent.chd", c = dir.path / "child.chd", out = dir.path / "copy.chd";
  write_file(p, parent.file);
  write_file(c, child.file);
  expect_refused({"copy", c.string(), out.string()}, 2, "needs its parent", dir.path);
  expect_refused({"copy", "--parent", p.string(), c.string(), p.string()}, 2, "is the image being read", dir.path);
  expect_refused({"copy", "--parent", c.string(), p.string(), out.string()}, 2, "has no parent", dir.path);
  Source s{"", child.file, child_data, meta, kDataCodecs, 2048, kHunk, true};
  expect_copy(s, c, out, {"--parent", p.string()});
}

// Without --hunk the copy keeps the original's hunk when a version 5 image
// may have it; --hunk must be whole frames for a CD, whole units otherwise.
TEST(Copy, HunkSizes) {
  TempDir dir;
  const fs::path original = dir.path / "original.chd", out = dir.path / "copy.chd";
  const Disc disc = ecc_disc(21, 10);
  std::vector<chd::Metadata> cd_meta;
  const Built cd = v4_cd(disc, cd_meta);
  const Disk disk{2, 3, 2, 10, 1024, 4};
  const Bytes disk_bytes = disk_data(61440, 2);
  const Bytes big = disk_data(600000, 5);  // one hunk of the original, two of the copy
  const std::vector<chd::Metadata> bps = {{chd::tag("GDDD"), chd::text("CYLS:1,HEADS:1,SECS:2634,BPS:512"), 1}};
  struct Case {
    const char* name;
    Source source;
    const char* hunk;  // --hunk, or null
  };
  const Case cases[] = {
      {"CD, two frames", {"", cd.file, disc.logical, cd_meta, kCdCodecs, kFrame, 2 * kFrame, true}, "4896"},
      {"hard disk, three sectors", {"", v12_image(disk, disk_bytes), disk_bytes,
                                    {{chd::tag("GDDD"), chd::text(geometry(disk)), 1}}, kDataCodecs, 1024, 3072}, "3072"},
      {"1 MiB hunks, no unit recorded", {"", v34_image(4, big, 1 << 20).file, big, {}, kDataCodecs, 1 << 19, 1 << 19,
                                         true}, nullptr},
      {"768 KiB hunks of 512-byte sectors", {"", v34_image(3, big, 768 << 10, bps).file, big, bps, kDataCodecs, 512,
                                             1 << 19}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(original, c.source.file);
    expect_copy(c.source, original, out, c.hunk ? std::vector<std::string>{"--hunk", c.hunk} : std::vector<std::string>{});
    fs::remove(out);
  }
  struct Refused {
    Bytes file;
    const char* hunk;
    const char* rule;
  };
  const Refused refused[] = {
      {cases[0].source.file, "4096", "--hunk for a CD image must be a whole number of 2448-byte frames up to 524288"},
      {cases[0].source.file, "524592", "2448-byte frames"},  // 215 frames: above 512 KiB
      {cases[1].source.file, "1536", "--hunk for a data image must be a whole number of 1024-byte units"},
      {v5_compressed(disk_bytes, 4096, 2048, std::vector<HunkPlan>(15, HunkPlan{"zlib"}),
                     {{chd::tag("DVD "), Bytes{0}, 1}}).file, "3000", "2048-byte sectors"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.hunk);
    write_file(original, r.file);
    expect_refused({"copy", "--hunk", r.hunk, original.string(), out.string()}, 2, r.rule, dir.path);
  }
}

// A hunk that does not decode, or data that decodes to other bytes than the
// header's raw SHA-1, stops the copy with status 1; an existing file at the
// output stays as it was.
TEST(Copy, DamagedOriginals) {
  TempDir dir;
  const Bytes data = disk_data(6 * 8192, 7);
  const Built v4 = v34_image(4, data, 8192);
  const Built v5 = v5_compressed(data, 8192, 2048, std::vector<HunkPlan>(6, HunkPlan{"zlib"}));
  auto where = [](const Bytes& file, std::uint32_t hunk) {
    chd::Handle h;
    EXPECT_EQ(chd::open_image(h, file), 0);
    kchd_request r{};
    kchd_hunk_location(h, hunk, &r);
    return r;
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  std::vector<Case> cases;
  Bytes crc = v4.file;
  crc[chd::standard_header_length(4) + 16 * 2 + 8] ^= 1;
  cases.push_back({"CRC-32 of hunk 2", crc, "hunk 2 (bytes 16384-24575): CRC-32 mismatch"});
  Bytes garbage = v5.file;
  const kchd_request h3 = where(garbage, 3);
  for (std::uint32_t i = 0; i < h3.length; ++i) garbage[h3.offset + i] ^= 0x5A;
  cases.push_back({"hunk 3 overwritten", garbage, "hunk 3 (bytes 24576-32767) does not decode"});
  Bytes raw = v5.file;
  raw[64] ^= 1;
  cases.push_back({"raw SHA-1 in the header", raw, "raw SHA-1 mismatch"});
  const kchd_request h5 = where(v5.file, 5);
  cases.push_back({"cut short", Bytes(v5.file.begin(), v5.file.begin() + static_cast<std::ptrdiff_t>(h5.offset + 4)),
                   "hunk 5 (bytes 40960-49151): stored bytes lie past the end"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path original = dir.path / "damaged.chd", out = dir.path / "copy.chd";
    write_file(original, c.file);
    write_file(out, chd::text("was here"));
    for (const char* threads : {"1", "2"})
      expect_refused({"copy", "-j", threads, original.string(), out.string()}, 1, c.reason, dir.path);
    EXPECT_TRUE(read_file(out) == chd::text("was here"));
  }
}

TEST(Copy, RefusedInvocations) {
  TempDir dir;
  const Bytes data = disk_data(4 * 8192, 8);
  const fs::path in = dir.path / "in.chd";
  write_file(in, v34_image(4, data, 8192).file);
  const std::string i = in.string(), o = (dir.path / "out.chd").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {{"copy", i}, 2, "copy takes an image and an output file"},
      {{"copy", i, o, o}, 2, "copy takes an image and an output file"},
      {{"copy", i, i}, 2, "is the image being read"},
      {{"copy", "--codecs", "zlib,brot", i, o}, 2, "--codecs"},
      {{"copy", "--iso", i, i, o}, 2, "do not apply to copy"},
      {{"copy", "--hunk", "0", i, o}, 2, "--hunk"},
      {{"copy", "--best", "--fast", i, o}, 2, "exclude each other"},
      {{"copy", (dir.path / "none.chd").string(), o}, 2, "No such file"},
      {{"copy", "--codecs", "cdzl", i, o}, 2, "cannot compress hunks of 8192 bytes"},
      {{"verify", "--hunk", "4096", i}, 2, "apply to pack and copy"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    expect_refused(c.args, c.status, c.reason, dir.path);
  }
}

}  // namespace
