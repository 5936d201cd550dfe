// chd-mount on images built by the tests. The files of a mount are compared
// byte for byte with what chd-tool extracts, read whole, at random offsets
// and lengths, across hunk and track boundaries, and by four processes at
// once; an ISO 9660 image inside a CD image is loop-mounted through the
// mount. Mounting needs /dev/fuse and root: without them those tests say
// they are skipped. Every mount is undone, also when a test fails.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "mount_images.h"

using namespace testsupport;
using namespace testsupport::mount;
namespace fs = std::filesystem;

namespace {

// Drives the real chd-mount and chd-tool programs as child processes and checks what the kernel
// then shows under the mount point. A test writes an image into a temporary folder, lets chd-tool
// extract or describe it as the reference, and mounts it through a Mount object whose destructor
// unmounts. Contents are compared with read_file for whole files and with random_reads for partial
// ones. Objects are destroyed in reverse order of declaration, so a Mount has to come after the
// temporary folder it lives in. The mount state is read from the kernel's own table and not
// deduced from exit codes alone.
std::string program(const char* name) { return built_program(std::string("app/") + name + "/" + name).string(); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A system program by name, from PATH or the usual folders (run_process
// takes paths).
std::string system_program(const std::string& name) {
  // The usual folders are appended even when PATH is set, because a PATH without the sbin folders
  // would otherwise hide umount or modprobe helpers kept there.
  std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
  dirs += ":/usr/bin:/bin:/usr/sbin:/sbin";
  for (std::size_t at = 0; at <= dirs.size();) {
    // With no further colon find gives npos, which min turns into the end of the string; at then
    // becomes size + 1 and the loop ends.
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / name;
    // An empty entry is skipped, since it would turn into a path relative to the current folder.
    // With PATH unset the list starts with a colon, so the first round has at = end = 0 and moves
    // on to 1.
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return name;
}

ProcessResult run(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> argv{system_program(name)};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

// An empty result means that mounting can be tried; otherwise the text is the reason shown in the
// skip message.
std::optional<std::string> why_no_fuse() {
  if (geteuid() != 0) return "mounting needs root";
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "mounting needs /dev/fuse";
  return std::nullopt;
}

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body and
// not in a helper. What comes before it in a test still runs without root or /dev/fuse.
#define SKIP_WITHOUT_FUSE()                                                   \
  if (const auto why = why_no_fuse()) GTEST_SKIP() << "skipped: " << *why

bool is_mounted(const fs::path& dir) {
  std::ifstream info("/proc/self/mountinfo");
  // The kernel lists resolved paths, so symlinks in the temporary folder's path must be resolved
  // before comparing. The weak form also accepts a path that does not exist.
  const std::string want = fs::weakly_canonical(dir).string();
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    // The fifth field of a mountinfo line is the mount point; the four before it are read only to
    // get past them.
    fields >> id >> parent >> dev >> root >> point;
    if (point == want) return true;
  }
  return false;
}

// Unmounts, and fails the test when that does not work: the kernel may still
// be closing files of the mount for a moment, and a test that failed may have
// left one open, which only a lazy unmount gets past.
void unmount(const fs::path& dir) {
  // Checking first makes this harmless for a folder that was never mounted. The first try comes at
  // once and the nine others wait 50 ms each, so a busy mount is given about 450 ms before the
  // lazy unmount.
  for (int i = 0; i < 10 && is_mounted(dir); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    run("fusermount3", {"-u", dir.string()});
  }
  if (is_mounted(dir)) run("umount", {"-l", dir.string()});
  EXPECT_FALSE(is_mounted(dir)) << "still mounted: " << dir;
}

// A mount for the life of the object: undone by the destructor whatever happened.
struct Mount {
  fs::path point;
  ProcessResult result;
  Mount(const fs::path& image, const fs::path& at, const std::vector<std::string>& extra = {}) : point(at) {
    fs::create_directories(at);
    std::vector<std::string> argv{program("chd-mount")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {image.string(), at.string()});
    // The result is kept and not checked here, so that a test can also use this type for a mount
    // that has to be refused and look at its status and message.
    result = run_process(argv);
  }
  ~Mount() { unmount(point); }
  // Both halves are needed: status 0 alone does not prove that the kernel has the mount, and a
  // mount alone does not prove that the program reported success.
  bool ok() const { return result.status == 0 && is_mounted(point); }
};

ProcessResult tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{program("chd-tool")};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory iterator gives names in no particular order, so they are sorted to compare with a
  // fixed list. Subfolders appear by name but are not entered.
  std::sort(names.begin(), names.end());
  return names;
}

// pread of exactly `n` bytes, or the errno of the failure.
int read_at(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t n) {
  // pread may return fewer bytes than asked for, so the loop goes on from where it stopped. A read
  // that runs into a bad region therefore ends with that region's errno even if the bytes before
  // it were delivered first.
  while (n > 0) {
    const ssize_t got = pread(fd, into, n, static_cast<off_t>(offset));
    if (got < 0) return errno;
    // Zero means end of file, and looping on would never finish. As errno values are positive, -1
    // stays distinct from them and from the 0 of success.
    if (got == 0) return -1;
    into += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::size_t>(got);
  }
  return 0;
}

// Random reads of `file` compared with `expected`, plus reads around each of
// `boundaries`; the number of mismatches.
int random_reads(const fs::path& file, const Bytes& expected, const std::vector<std::uint64_t>& boundaries,
                 std::uint64_t seed, int count) {
  const int fd = open(file.c_str(), O_RDONLY);
  // A file that cannot be opened counts as a mismatch, so callers need only compare the result
  // with 0.
  if (fd < 0) return 1;
  // A fixed seed makes a failing sequence of reads repeatable.
  Rng rng(seed);
  int bad = 0;
  auto check = [&](std::uint64_t offset, std::uint64_t length) {
    Bytes got(length);
    if (read_at(fd, offset, got.data(), length) != 0 ||
        !std::equal(got.begin(), got.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset)))
      ++bad;
  };
  const std::uint64_t size = expected.size();
  for (int i = 0; i < count && size > 0; ++i) {
    const std::uint64_t offset = rng.next() % size;
    // The length is at least 1 and never passes the end of the file: with 10 bytes left after the
    // offset it is 1 to 10. Further from the end it goes up to three CD hunks, so that one read
    // can span several hunks.
    check(offset, 1 + rng.next() % std::min<std::uint64_t>(size - offset, 3 * kCdHunk));
  }
  for (std::uint64_t b : boundaries) {
    if (b > size) return bad + 1;
    // Clamped because the offsets are unsigned and would wrap below zero. A boundary at 8192 gives
    // a read of 7492 to 8891; one at the end of the file gives just the last 700 bytes.
    const std::uint64_t from = b > 700 ? b - 700 : 0;
    check(from, std::min<std::uint64_t>(size, b + 700) - from);
  }
  close(fd);
  return bad;
}

void expect_same_file(const fs::path& mounted, const fs::path& extracted) {
  SCOPED_TRACE(mounted.filename().string());
  const Bytes want = read_file(extracted);
  // The size comes from the file's attributes and the contents from reading it, so a wrong size is
  // reported even where the bytes read are right.
  EXPECT_EQ(fs::file_size(mounted), want.size());
  EXPECT_TRUE(read_file(mounted) == want);
}

// The folder must be declared before the path, as members are initialised in that order and the
// path is built from the folder. The name given matters to the tests: the mount names its files
// after it, so movie.chd shows movie.iso.
struct TempImage {
  TempDir dir;
  fs::path image;
  TempImage(const char* name, const Bytes& file) : image(dir.path / name) { write_file(image, file); }
};

TEST(ChdMount, DvdImageShowsItsIsoAndDescription) {
  SKIP_WITHOUT_FUSE();
  const Image dvd = dvd_image();
  TempImage t("movie.chd", dvd.built.file);
  ASSERT_EQ(tool({"extract", t.image.string(), (t.dir.path / "x.iso").string()}).status, 0);
  const ProcessResult info = tool({"info", t.image.string()});
  Mount m(t.image, t.dir.path / "mnt");
  ASSERT_TRUE(m.ok()) << text_of(m.result.err);
  // A mount that works prints nothing at all, on either stream.
  EXPECT_TRUE(m.result.out.empty() && m.result.err.empty());
  EXPECT_EQ(listing(m.point), (std::vector<std::string>{"info.json", "movie.iso"}));
  expect_same_file(m.point / "movie.iso", t.dir.path / "x.iso");
  EXPECT_EQ(text_of(read_file(m.point / "info.json")), text_of(info.out));

  // Sizes, times and modes of the image; nothing writable.
  struct stat image_st {}, iso_st {}, dir_st {};
  ASSERT_EQ(stat(t.image.c_str(), &image_st), 0);
  ASSERT_EQ(stat((m.point / "movie.iso").c_str(), &iso_st), 0);
  ASSERT_EQ(stat(m.point.c_str(), &dir_st), 0);
  EXPECT_EQ(iso_st.st_size, static_cast<off_t>(dvd.data.size()));
  EXPECT_EQ(iso_st.st_mtime, image_st.st_mtime);
  // The whole mode is compared, type bits included, so an extra write or execute bit fails too.
  EXPECT_EQ(iso_st.st_mode, S_IFREG | 0444);
  EXPECT_EQ(dir_st.st_mode, S_IFDIR | 0555);

  std::vector<std::uint64_t> hunk_edges;
  // Every fifth hunk boundary from the first one on: 8192, 49152 and so forth. The end of the
  // data, 379832, is added after the loop, so the last, partial hunk is read right up to its final
  // byte.
  for (std::uint64_t b = kDvdHunk; b < dvd.data.size(); b += 5 * kDvdHunk) hunk_edges.push_back(b);
  hunk_edges.push_back(dvd.data.size());
  EXPECT_EQ(random_reads(m.point / "movie.iso", dvd.data, hunk_edges, 1, 300), 0);
}

TEST(ChdMount, ReadOnly) {
  SKIP_WITHOUT_FUSE();
  TempImage t("movie.chd", dvd_image().built.file);
  Mount m(t.image, t.dir.path / "mnt");
  ASSERT_TRUE(m.ok()) << text_of(m.result.err);
  const std::string iso = (m.point / "movie.iso").string(), other = (m.point / "new").string();
  struct Case {
    const char* name;
    int result;
  };
  // The calls run here, in the order listed, while the array is being filled; the loop below only
  // looks at their results.
  const Case cases[] = {
      {"open for writing", open(iso.c_str(), O_WRONLY)},
      {"open for reading and writing", open(iso.c_str(), O_RDWR)},
      {"create", open(other.c_str(), O_WRONLY | O_CREAT, 0644)},
      {"truncate", truncate(iso.c_str(), 0)},
      {"rename", rename(iso.c_str(), other.c_str())},
      {"unlink", unlink(iso.c_str())},
      {"mkdir", mkdir(other.c_str(), 0755)},
      {"chmod", chmod(iso.c_str(), 0644)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, -1);
  }
  // errno of each, checked one at a time.
  for (auto attempt : {+[](const std::string& f) { return open(f.c_str(), O_WRONLY); },
                       +[](const std::string& f) { return truncate(f.c_str(), 0); },
                       +[](const std::string& f) { return unlink(f.c_str()); }}) {
    // A call that succeeds leaves errno as it was, so it is cleared to keep the EROFS of the
    // previous attempt from counting for this one.
    errno = 0;
    EXPECT_EQ(attempt(iso), -1);
    EXPECT_EQ(errno, EROFS);
  }
  // The image is built from a fixed seed, so building it again gives the size the file had before
  // the attempts to truncate it.
  EXPECT_EQ(fs::file_size(iso), dvd_image().data.size());
}

TEST(ChdMount, CdImageShowsBinCueAndTheFirstTracksIso) {
  SKIP_WITHOUT_FUSE();
  const Cd cd = cd_image(kCdTracks);
  TempImage t("game.chd", cd.built.file);
  // The cue sheet is named on the command line; game.bin is written next to it and serves as the
  // reference below.
  ASSERT_EQ(tool({"extract", "--cue", (t.dir.path / "game.cue").string(), t.image.string()}).status, 0);
  Mount m(t.image, t.dir.path / "mnt");
  ASSERT_TRUE(m.ok()) << text_of(m.result.err);
  EXPECT_EQ(listing(m.point), (std::vector<std::string>{"game.bin", "game.cue", "game.iso", "info.json", "split"}));
  expect_same_file(m.point / "game.cue", t.dir.path / "game.cue");
  expect_same_file(m.point / "game.bin", t.dir.path / "game.bin");
  // split/ holds what extract --split writes.
  ASSERT_EQ(tool({"extract", "--split", (t.dir.path / "split").string(), t.image.string()}).status, 0);
  EXPECT_EQ(listing(m.point / "split"), listing(t.dir.path / "split"));
  for (const std::string& name : listing(t.dir.path / "split")) expect_same_file(m.point / "split" / name, t.dir.path / "split" / name);
  // The first track's user data: bytes 16 to 2063 of each raw sector.
  Bytes iso;
  // The first track starts at byte 0 of the bin, so no track offset is needed. Its 10 sectors give
  // 20480 bytes of user data.
  for (std::uint32_t s = 0; s < kCdTracks[0].frames; ++s)
    iso.insert(iso.end(), cd.disc.bin.begin() + s * kSector + 16, cd.disc.bin.begin() + s * kSector + 16 + 2048);
  EXPECT_TRUE(read_file(m.point / "game.iso") == iso);

  // Reads across tracks, and across hunks (every 8 frames of the image, pad
  // frames included; a boundary in a pad is where the next track begins).
  std::vector<std::uint64_t> edges;
  // Two positions advance together: at is the byte offset in game.bin, which has no padding, and
  // frame is the position in the image, where each track is padded to a multiple of 4 frames.
  std::uint64_t at = 0, frame = 0;
  for (const Track& tr : kCdTracks) {
    // The outer modulo makes the pad 0 for a track that is already a multiple of 4. The 10 frames
    // of track 1 get 2 more, so it ends at 12; the 7 of track 2 get 1, so it ends at 20.
    const std::uint64_t end = frame + tr.frames + (4 - tr.frames % 4) % 4;
    // Starts at the first multiple of 8 not below the track's start. Track 2 covers frames 12 to
    // 19, so h is 16 and the edge lies 4 frames into it; track 4 covers 28 to 31 and has none.
    for (std::uint64_t h = (frame + 7) / 8 * 8; h < end; h += 8)
      edges.push_back(at + std::min<std::uint64_t>(h - frame, tr.frames) * data_size(tr.type));
    at += std::uint64_t{tr.frames} * data_size(tr.type);
    edges.push_back(at);
    frame = end;
  }
  EXPECT_EQ(random_reads(m.point / "game.bin", cd.disc.bin, edges, 2, 300), 0);
}

// chd-tool extract --gdi first (no mount needed), then the mount against it.
TEST(ChdMount, GdromImageShowsGdiAndTrackFiles) {
  // The same encoder serves for CDs and GD-ROMs; the metadata tag is what differs here.
  const Cd gd = cd_image(kGdTracks, chd::tag("CHGD"));
  TempImage t("dc.chd", gd.built.file);
  const fs::path out = t.dir.path / "out";
  const ProcessResult r = tool({"extract", "--gdi", out.string(), t.image.string()});
  ASSERT_EQ(r.status, 0) << text_of(r.err);
  EXPECT_EQ(listing(out), (std::vector<std::string>{"dc.gdi", "track01.bin", "track02.raw", "track03.bin"}));
  EXPECT_EQ(text_of(read_file(out / "dc.gdi")), kGdi);
  std::uint64_t at = 0;
  for (const char* name : {"track01.bin", "track02.raw", "track03.bin"}) {
    // Each track file is its slice of the tracks' sectors, audio little-endian.
    const Bytes track = read_file(out / name);
    EXPECT_TRUE(std::equal(track.begin(), track.end(), gd.disc.bin.begin() + static_cast<std::ptrdiff_t>(at))) << name;
    at += track.size();
  }
  // The comparisons in the loop would also pass for track files that are too short, so their sizes
  // must add up to the whole.
  EXPECT_EQ(at, gd.disc.bin.size());
  // A CD image is not a GD-ROM.
  write_file(t.dir.path / "cd.chd", cd_image(kCdTracks).built.file);
  const ProcessResult cd = tool({"extract", "--gdi", out.string(), (t.dir.path / "cd.chd").string()});
  EXPECT_EQ(cd.status, 2);
  EXPECT_NE(text_of(cd.err).find("not a GD-ROM image"), std::string::npos);

  // Skipping only here lets the extraction checks above run on machines that cannot mount.
  SKIP_WITHOUT_FUSE();
  Mount m(t.image, t.dir.path / "mnt");
  ASSERT_TRUE(m.ok()) << text_of(m.result.err);
  EXPECT_EQ(listing(m.point),
            (std::vector<std::string>{"dc.gdi", "info.json", "track01.bin", "track02.raw", "track03.bin"}));
  for (const char* name : {"dc.gdi", "track01.bin", "track02.raw", "track03.bin"}) expect_same_file(m.point / name, out / name);
}

TEST(ChdMount, ParentAndChild) {
  SKIP_WITHOUT_FUSE();
  constexpr std::uint32_t kHunk = 16384;
  const Bytes parent_data = text_data(4 * kHunk, 21);
  const Built parent = v5_compressed(parent_data, kHunk, 2048, {{"zlib"}, {"zlib"}, {"lzma"}, {"zlib"}});
  Bytes child_data = parent_data;
  const Bytes changed = binary_data(kHunk, 22);
  // Only hunk 1, bytes 16384 to 32767, differs from the parent, which matches the plan below: that
  // hunk is stored in the child and the other three refer to the parent.
  std::copy(changed.begin(), changed.end(), child_data.begin() + kHunk);
  const Built child = v5_compressed(child_data, kHunk, 2048, {{"parent"}, {"zstd"}, {"parent"}, {"parent"}}, {},
                                    parent.overall);
  TempDir dir;
  const fs::path p = dir.path / "parent.chd", c = dir.path / "child.chd";
  write_file(p, parent.file);
  write_file(c, child.file);
  {
    Mount m(c, dir.path / "mnt", {"--parent", p.string()});
    ASSERT_TRUE(m.ok()) << text_of(m.result.err);
    EXPECT_TRUE(read_file(m.point / "child.iso") == child_data);
    // The two boundaries are where the data changes from the parent's to the child's and back
    // again.
    EXPECT_EQ(random_reads(m.point / "child.iso", child_data, {kHunk, 2 * kHunk}, 3, 100), 0);
  }
  // Without its parent the child is not mounted.
  Mount m(c, dir.path / "mnt2");
  EXPECT_EQ(m.result.status, 2);
  EXPECT_NE(text_of(m.result.err).find("needs its parent"), std::string::npos);
  EXPECT_FALSE(is_mounted(m.point));
}

TEST(ChdMount, FourProcessesReadAtOnce) {
  SKIP_WITHOUT_FUSE();
  const Cd cd = cd_image(kCdTracks);
  const Image dvd = dvd_image();
  TempImage t("game.chd", cd.built.file);
  write_file(t.dir.path / "movie.chd", dvd.built.file);
  Mount cdm(t.image, t.dir.path / "cd"), dvdm(t.dir.path / "movie.chd", t.dir.path / "dvd");
  ASSERT_TRUE(cdm.ok() && dvdm.ok());
  std::vector<pid_t> children;
  for (int k = 0; k < 4; ++k) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Odd children read the CD and even ones the DVD, so each mount has two readers at once,
      // with different seeds and so different offsets. Each child opens its own descriptor after
      // the fork.
      const int bad = k % 2 ? random_reads(cdm.point / "game.bin", cd.disc.bin, {}, 10 + k, 400)
                            : random_reads(dvdm.point / "movie.iso", dvd.data, {}, 10 + k, 400);
      // _exit runs no destructors. An ordinary return would make the child unmount what its
      // siblings are still reading and then carry on with the test program.
      _exit(bad == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST(ChdMount, IsoInsideIsLoopMountable) {
  SKIP_WITHOUT_FUSE();
  if (access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "skipped: no loop devices";
  TempDir dir;
  fs::create_directories(dir.path / "tree/docs");
  // Long enough to fill 147 sectors, so reading the file back goes through many sectors and hunks.
  const Bytes original = text_data(300000, 41);
  write_file(dir.path / "tree/docs/readme.txt", original);
  // The -R option adds Rock Ridge names, without which the lower-case path looked up at the end
  // would not be kept as written.
  const ProcessResult made =
      run("xorriso", {"-as", "mkisofs", "-quiet", "-R", "-o", (dir.path / "fs.iso").string(), (dir.path / "tree").string()});
  ASSERT_EQ(made.status, 0) << text_of(made.err);
  const Bytes iso = read_file(dir.path / "fs.iso");
  // iso_cd_image divides by 2048 and would drop a partial last sector.
  ASSERT_EQ(iso.size() % 2048, 0u);
  write_file(dir.path / "disc.chd", iso_cd_image(iso).file);
  Mount m(dir.path / "disc.chd", dir.path / "mnt");
  ASSERT_TRUE(m.ok()) << text_of(m.result.err);
  EXPECT_TRUE(read_file(m.point / "disc.iso") == iso);
  // The loop mount needs the kernel's ISO 9660 driver.
  std::ifstream filesystems("/proc/filesystems");
  // The kernel lists only the file systems it has at the moment; a driver built as a module may be
  // absent until it is loaded, hence the modprobe below.
  const std::string known((std::istreambuf_iterator<char>(filesystems)), std::istreambuf_iterator<char>());
  if (known.find("iso9660") == std::string::npos && run("modprobe", {"isofs"}).status != 0)
    GTEST_SKIP() << "skipped: the kernel has no ISO 9660 driver";
  const fs::path inner = dir.path / "inner";
  fs::create_directories(inner);
  // Declared after the chd-mount object and so undone before it: the loop device keeps disc.iso
  // open, which would make the outer mount busy. It exists before the mount is tried, and the
  // is_mounted checks cover an attempt that failed.
  struct LoopMount {
    fs::path point;
    ~LoopMount() {
      if (is_mounted(point)) run("umount", {point.string()});
      if (is_mounted(point)) run("umount", {"-l", point.string()});
    }
  } loop{inner};
  const ProcessResult r = run("mount", {"-o", "loop,ro", (m.point / "disc.iso").string(), inner.string()});
  ASSERT_EQ(r.status, 0) << text_of(r.err);
  EXPECT_TRUE(read_file(inner / "docs/readme.txt") == original);
}

// Hunk 5 damaged two ways: its payload overwritten (it does not decode), or
// one bit flipped where it still decodes, to other bytes, which only its
// CRC-16 finds. With --no-crc the latter reads as what it decodes to.
TEST(ChdMount, DamagedHunkFailsOnlyTheReadsThatNeedIt) {
  SKIP_WITHOUT_FUSE();
  const Image dvd = dvd_image();
  // Hunk 5 is bytes 40960 to 49151 of the data.
  const Bytes hunk5(dvd.data.begin() + 5 * kDvdHunk, dvd.data.begin() + 6 * kDvdHunk);
  Bytes silent = dvd.built.file;
  ASSERT_TRUE(chd::flip_silent_bit(silent, 5, [&] { return chd::reads_unchecked_as_other(silent, 5, hunk5); }));
  for (const auto& [name, file] : {std::pair{"overwritten", damaged(dvd.built.file, 5)}, std::pair{"one bit", silent}}) {
    SCOPED_TRACE(name);
    TempImage t("movie.chd", file);
    {
      Mount m(t.image, t.dir.path / "mnt");
      ASSERT_TRUE(m.ok()) << text_of(m.result.err);
      const int fd = open((m.point / "movie.iso").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      struct Case {
        std::uint64_t offset, length;
        int error;
      };
      // The second case reads 40950 to 40969, of which only the last 10 bytes lie in the damaged
      // hunk, and still has to fail. The last one takes a byte each from hunks 6 and 7, which are
      // both good.
      const Case cases[] = {
          {0, 5 * kDvdHunk, 0},                 // everything before it
          {5 * kDvdHunk - 10, 20, EIO},         // reaching into it
          {5 * kDvdHunk + 100, 100, EIO},       // inside it
          {6 * kDvdHunk, 10 * kDvdHunk, 0},     // after it
          {5 * kDvdHunk + 100, 100, EIO},       // again: the failure is not remembered as data
          {7 * kDvdHunk - 1, 2, 0},
      };
      // All cases share one descriptor, so a failed read must not spoil the reads that follow it.
      for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        Bytes got(c.length);
        EXPECT_EQ(read_at(fd, c.offset, got.data(), got.size()), c.error);
        if (c.error == 0) {
          EXPECT_TRUE(std::equal(got.begin(), got.end(), dvd.data.begin() + static_cast<std::ptrdiff_t>(c.offset)));
        }
      }
      // Closed before the inner scope ends, as an open file would keep the mount busy when it is
      // undone. The same mount point is used again below.
      close(fd);
    }
    // Leaving out the CRC check cannot help a payload that does not decode, so only the flipped
    // bit goes on to the --no-crc mount.
    if (file != silent) continue;
    Mount m(t.image, t.dir.path / "mnt", {"--no-crc"});
    ASSERT_TRUE(m.ok()) << text_of(m.result.err);
    EXPECT_NE(text_of(m.result.err).find("hunk CRCs not checked (--no-crc)"), std::string::npos);
    const int fd = open((m.point / "movie.iso").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    Bytes got(kDvdHunk);
    EXPECT_EQ(read_at(fd, 5 * kDvdHunk, got.data(), got.size()), 0);
    // The read succeeds with wrong bytes, which shows that the CRC was the only thing that stopped
    // it before.
    EXPECT_FALSE(got == hunk5);
    close(fd);
  }
}

TEST(ChdMount, ForegroundMountEndsCleanlyOnSigterm) {
  SKIP_WITHOUT_FUSE();
  TempImage t("movie.chd", dvd_image().built.file);
  const fs::path point = t.dir.path / "mnt";
  fs::create_directories(point);
  // Mount cannot be used here, since it waits for the program to exit and a foreground mount runs
  // until it is told to stop. This object only makes sure that the folder is unmounted if a check
  // fails.
  struct Undo {
    fs::path point;
    ~Undo() { unmount(point); }
  } undo{point};
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string prog = program("chd-mount");
    execl(prog.c_str(), prog.c_str(), "-f", t.image.c_str(), point.c_str(), static_cast<char*>(nullptr));
    // Reached only if the program could not be started. The child must not go on as a second test
    // run; its status 127 fails the check below.
    _exit(127);
  }
  // Waits up to 5 seconds (200 times 25 ms) for the mount to appear, as nothing else tells the
  // parent that it is ready.
  for (int i = 0; i < 200 && !is_mounted(point); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(is_mounted(point));
  EXPECT_EQ(fs::file_size(point / "movie.iso"), dvd_image().data.size());
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Checked before the Undo object acts, so it is the program itself that must have unmounted.
  EXPECT_FALSE(is_mounted(point));
}

// Failures before anything is mounted need neither root nor /dev/fuse.
TEST(ChdMount, ErrorsAreOneLineAndMountNothing) {
  TempDir dir;
  const fs::path good = dir.path / "movie.chd", point = dir.path / "mnt";
  write_file(good, dvd_image().built.file);
  write_file(dir.path / "plain.txt", text_data(5000, 1));
  fs::create_directories(point);
  const std::string g = good.string(), p = point.string(), d = dir.path.string();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{g}, "an image and a mount point"},
      {{"--frobnicate", g, p}, "unknown option"},
      {{"--parent", g, g, p}, "has no parent"},
      {{d + "/missing.chd", p}, "No such file"},
      {{d + "/plain.txt", p}, "not a CHD image"},
      {{g, d + "/no-such-dir"}, "No such file"},
      {{g, d + "/plain.txt"}, "not a directory"},
      {{"-o", "no_such_fuse_option", g, p}, "no_such_fuse_option"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{program("chd-mount")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    const ProcessResult r = run_process(argv);
    // Clears a mount made by mistake, so that one failing case does not disturb the next.
    unmount(point);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    const std::string err = text_of(r.err);
    // The first newline has to be the last character, which means exactly one line. For empty
    // output both sides are npos and this passes; the search for the message is what catches that.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  EXPECT_FALSE(is_mounted(point));
}

}  // namespace
