// What a mount is made of, in-process and without FUSE: the shared hunk
// cache against plain reads of the image, the disc files an image is shown
// as, and the directory tree built from their paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "disc_files.h"
#include "hunk_cache.h"
#include "mount_images.h"
#include "tree.h"

using namespace testsupport;
using namespace testsupport::mount;
namespace fs = std::filesystem;

namespace {

// Tests the parts under the mount by direct calls, so that cache behaviour and file layout can be
// checked without a kernel mount. The cache tests write an image, open it through cache_of, which
// puts a pool of image handles under a HunkCache, and compare reads with the bytes the image was
// built from. The disc file tests check which files an image yields and read one back through a
// callback, and the tree test looks up paths in a Tree made from a plain list. If the image or the
// pool cannot be made, cache_of returns null, so callers assert on it before reading.
std::unique_ptr<app::HunkCache> cache_of(const fs::path& path, unsigned handles, const app::HunkCacheSettings& s) {
  app::Failure failure;
  auto image = app::Image::open(path.string(), "", failure);
  EXPECT_TRUE(image) << failure.message;
  if (!image) return nullptr;
  auto pool = app::HandlePool::create(std::move(image), handles, failure);
  return pool ? std::make_unique<app::HunkCache>(std::move(pool), s) : nullptr;
}

TEST(HunkCache, ThreadsReadWhatTheImageHolds) {
  TempDir dir;
  const Image dvd = dvd_image();
  write_file(dir.path / "d.chd", dvd.built.file);
  app::HunkCacheSettings settings;
  settings.capacity_bytes = 6 * kDvdHunk;  // far smaller than the image
  settings.readahead_bytes = 2 * kDvdHunk;
  settings.readahead_threads = 2;
  // Three handles for four readers and two read-ahead threads, so they have to share.
  auto cache = cache_of(dir.path / "d.chd", 3, settings);
  ASSERT_TRUE(cache);
  // One counter for each thread, so they need no lock; the counts are checked after the join.
  std::vector<int> bad(4, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Rng rng(static_cast<std::uint64_t>(t) + 1);
      for (int i = 0; i < 300; ++i) {
        // Threads 0 and 1 move forward through the image, 2 and 3 jump about.
        const std::uint64_t size = dvd.data.size();
        // Threads 0 and 1 start at 0 and at the middle, 189916, and move 3001 bytes a time, less
        // than a hunk. Their 300 steps go round the image more than twice, so they come back to
        // hunks that the small cache has had to drop.
        const std::uint64_t offset = t < 2 ? (std::uint64_t(i) * 3001 + t * size / 2) % size : rng.next() % size;
        const std::uint64_t length = 1 + rng.next() % std::min<std::uint64_t>(size - offset, 3 * kDvdHunk);
        Bytes got(length);
        app::ReadError error;
        if (cache->read(offset, got.data(), length, error) != 0 ||
            !std::equal(got.begin(), got.end(), dvd.data.begin() + static_cast<std::ptrdiff_t>(offset)))
          ++bad[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(4, 0));
  Bytes past(1);
  app::ReadError error;
  // A read that starts exactly at the end is an error and not a short or empty success.
  EXPECT_NE(cache->read(dvd.data.size(), past.data(), 1, error), 0);
}

TEST(HunkCache, SequentialReadingDecodesEachHunkOnce) {
  TempDir dir;
  const Image dvd = dvd_image();
  write_file(dir.path / "d.chd", dvd.built.file);
  for (unsigned readahead_threads : {0u, 1u, 2u}) {
    SCOPED_TRACE(readahead_threads);
    app::HunkCacheSettings settings;
    settings.capacity_bytes = 8 * kDvdHunk;
    settings.readahead_bytes = 4 * kDvdHunk;
    settings.readahead_threads = readahead_threads;
    auto cache = cache_of(dir.path / "d.chd", 2, settings);
    ASSERT_TRUE(cache);
    Bytes all(dvd.data.size());
    // Reads of 5000 bytes do not line up with hunks of 8192: hunk 1, bytes 8192 to 16383, is
    // touched by the reads at 5000, 10000 and 15000.
    for (std::uint64_t at = 0; at < all.size(); at += 5000) {
      const std::uint64_t n = std::min<std::uint64_t>(5000, all.size() - at);
      app::ReadError error;
      ASSERT_EQ(cache->read(at, all.data() + at, n, error), 0);
    }
    EXPECT_TRUE(all == dvd.data);
    // The image has 46 full hunks and a partial one. A higher count would mean that a hunk was
    // dropped before its last use, or decoded by both a reader and a read-ahead thread.
    EXPECT_EQ(cache->decoded(), 47u);
  }
}

TEST(HunkCache, DamagedHunkFailsEveryTimeAndOnlyThere) {
  TempDir dir;
  const Image dvd = dvd_image();
  write_file(dir.path / "d.chd", damaged(dvd.built.file, 3));
  auto cache = cache_of(dir.path / "d.chd", 2, {});
  ASSERT_TRUE(cache);
  // The second round shows that neither the failure nor the good read after it changes what the
  // cache answers.
  for (int attempt = 0; attempt < 2; ++attempt) {
    Bytes got(2 * kDvdHunk);
    app::ReadError error;
    // Covers bytes 16394 to 32777, which starts in the good hunk 2, crosses the damaged hunk 3 and
    // ends in hunk 4. The reported offset must point into hunk 3 and not to where the read began.
    EXPECT_NE(cache->read(2 * kDvdHunk + 10, got.data(), got.size(), error), 0);
    EXPECT_EQ(error.offset / kDvdHunk, 3u);
    ASSERT_EQ(cache->read(4 * kDvdHunk, got.data(), got.size(), error), 0);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), dvd.data.begin() + 4 * kDvdHunk));
  }
}

TEST(DiscFiles, IsoOfTheFirstTrackOnlyForItsUserData) {
  struct Case {
    const char* first_type;
    bool iso;
  };
  const Case cases[] = {{"MODE1", true}, {"MODE1_RAW", true}, {"MODE2_FORM1", true},
                        {"MODE2_RAW", false}, {"MODE2", false}, {"AUDIO", false}};
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_type);
    const Cd cd = cd_image({{c.first_type, 6, 0, c.first_type}, {"AUDIO", 5}});
    write_file(dir.path / "x.chd", cd.built.file);
    app::Failure failure;
    auto image = app::Image::open((dir.path / "x.chd").string(), "", failure);
    ASSERT_TRUE(image);
    std::vector<app::DiscFile> files;
    std::string why;
    ASSERT_TRUE(app::disc_files(*image, "x", files, why)) << why;
    std::vector<std::string> names;
    for (const auto& f : files) names.push_back(f.path);
    // The names are compared in the order disc_files gives them, unsorted. The ISO comes right
    // after the cue and bin, which is why it is files[2] below.
    const std::vector<std::string> split{"split/x (Track 1).bin", "split/x (Track 2).bin", "split/x.cue", "info.json"};
    std::vector<std::string> want_names{"x.cue", "x.bin"};
    if (c.iso) want_names.push_back("x.iso");
    want_names.insert(want_names.end(), split.begin(), split.end());
    EXPECT_EQ(names, want_names);
    if (!c.iso) continue;
    // A raw Mode 1 sector has 16 bytes of sync and header before its user data; the other two
    // types that offer an ISO start with the user data.
    const std::uint32_t skip = std::string(c.first_type) == "MODE1_RAW" ? 16 : 0, stride = data_size(c.first_type);
    Bytes want;
    for (std::uint32_t s = 0; s < 6; ++s)
      want.insert(want.end(), cd.disc.bin.begin() + s * stride + skip, cd.disc.bin.begin() + s * stride + skip + 2048);
    Bytes got(files[2].size());
    app::ReadError error;
    // read_disc_file gets the image's bytes through a callback, so here it reads straight from the
    // image with no cache between them.
    ASSERT_EQ(app::read_disc_file(
                  [&](std::uint64_t at, std::uint8_t* into, std::uint64_t n, app::ReadError& e) { return image->read(at, into, n, e); },
                  files[2], 0, got.data(), got.size(), error),
              0);
    EXPECT_TRUE(got == want);
  }
}

TEST(DiscFiles, NamesAndTree) {
  // The extension goes whatever its case, another extension stays, and a name that is nothing but
  // the extension is kept so that the stem is never empty.
  for (auto [path, stem] : {std::pair{"/a/b/Game.chd", "Game"}, {"Game.CHD", "Game"}, {"disc.img", "disc.img"},
                            {"dir/.chd", ".chd"}})
    EXPECT_EQ(app::image_stem(path), stem) << path;
  std::vector<app::DiscFile> files(5);
  const char* paths[] = {"a.bin", "split/t1.bin", "split/t2.bin", "a.bin", "a.bin/x"};
  // Only the paths are set, as the tree is built from them; a node's file number is the index in
  // this list.
  for (int i = 0; i < 5; ++i) files[static_cast<std::size_t>(i)].path = paths[i];
  const chd_mount::Tree tree(files);
  ASSERT_TRUE(tree.find("/"));
  EXPECT_EQ(tree.find("/")->children, (std::vector<std::string>{"a.bin", "split"}));
  EXPECT_EQ(tree.find("/split")->children, (std::vector<std::string>{"t1.bin", "t2.bin"}));
  EXPECT_EQ(tree.find("/split/t2.bin")->file, 2u);
  EXPECT_EQ(tree.find("/a.bin")->file, 0u);  // the first of a repeated path
  EXPECT_FALSE(tree.find("/a.bin/x"));       // a file cannot be a folder
  EXPECT_FALSE(tree.find("/missing"));
}

}  // namespace
