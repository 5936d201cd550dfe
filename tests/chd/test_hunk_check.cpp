// Every hunk is checked against the CRC its map stores: one stored bit
// flipped in a hunk of each kind, in images made by the library's own
// writer, fails the reads of exactly that hunk (and of the copies of it) with
// a checksum mismatch, while every other byte reads unchanged; with the check
// turned off the damaged hunk reads as whatever it decodes to.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chd_drive.h"
#include "coded_images.h"
#include "kchd_internal.h"
#include "map_encoder.h"

using namespace testsupport;
using namespace testsupport::chd;

namespace {

// An image (and the parent it reads through, if any) with the data it holds.
struct Subject {
  Bytes file, parent_file;
  Bytes data;  // what the image reads as, intact
};

// Reads [offset, offset + length) of `child`, feeding requests tagged 1 to `parent`.
std::int32_t read_range(kchd* child, const Bytes& child_file, kchd* parent, const Bytes& parent_file,
                        std::uint64_t offset, void* into, std::uint64_t length) {
  if (std::int32_t e = kchd_read_begin(child, offset, into, length)) return e;
  kchd_request r{};
  std::int32_t result;
  while ((result = kchd_read_step(child, &r)) == KCHD_NEED) {
    const bool up = r.tag == 1;
    if (std::int32_t e = serve(up ? parent : child, up ? parent_file : child_file, r, r.length)) return e;
  }
  return result;
}

// Open handles on a subject's files, the check on or off in both.
struct Opened {
  Handle child, parent;
  const Subject& s;
  Opened(const Subject& subject, bool check) : s(subject) {
    EXPECT_EQ(open_image(child, s.file), KCHD_OK);
    EXPECT_EQ(kchd_set_hunk_check(child, check), KCHD_OK);
    if (!s.parent_file.empty()) {
      EXPECT_EQ(open_image(parent, s.parent_file), KCHD_OK);
      EXPECT_EQ(kchd_set_hunk_check(parent, check), KCHD_OK);
      EXPECT_EQ(kchd_set_parent(child, parent), KCHD_OK);
    }
  }
  std::int32_t read(std::uint64_t offset, void* into, std::uint64_t length) {
    return read_range(child, s.file, parent, s.parent_file, offset, into, length);
  }
};

// The first hunk of the map stored with `kind`.
std::uint32_t first_of_kind(const Bytes& file, std::uint8_t kind) {
  Handle h;
  EXPECT_EQ(open_image(h, file), KCHD_OK);
  for (std::uint32_t i = 0; i < kchd_info(h)->hunk_count; ++i)
    if (h.h->map[i].kind == kind) return i;
  ADD_FAILURE() << "no hunk of kind " << int{kind};
  return 0;
}

struct Case {
  const char* name;
  const char* list;              // the writer's codecs
  Bytes data;
  std::uint32_t hunk, unit;
  std::uint8_t kind;             // map kind of the hunk to damage
  bool copy_of_damaged = false;  // hunk 2 equals hunk 0, which is damaged
  bool in_parent = false;        // the damaged hunk is the parent's
  // How the damaged hunk fails: a CRC mismatch, or (FLAC frames, whose own
  // CRC-16 covers every bit) already in the decoder.
  std::int32_t fails_with = KCHD_ERR_CHECKSUM;
};

Bytes repeat_first_hunk(Bytes data, std::uint32_t hunk) {
  std::copy(data.begin(), data.begin() + hunk, data.begin() + 2 * std::ptrdiff_t{hunk});
  return data;
}

TEST(HunkCheck, OneFlippedBitFailsExactlyItsHunk) {
  const std::uint32_t cd_hunk = 8 * kFrame;
  const Case cases[] = {
      {"zlib", "zlib", text_data(4 * 16384, 1), 16384, 2048, 0},
      {"zstd", "zstd", text_data(4 * 16384, 2), 16384, 2048, 0},
      {"huff", "huff", text_data(4 * 16384, 3), 16384, 2048, 0},
      {"lzma", "lzma", text_data(4 * 16384, 4), 16384, 2048, 0},
      {"flac", "flac", music(4 * 16384, 5, false), 16384, 2048, 0, false, false, KCHD_ERR_DATA},
      {"cdzl", "cdzl", cd_data(32, 6), cd_hunk, kFrame, 0},
      {"cdzs", "cdzs", cd_data(32, 7), cd_hunk, kFrame, 0},
      {"cdlz", "cdlz", cd_data(32, 8), cd_hunk, kFrame, 0},
      {"cdfl", "cdfl", cd_audio(32, 9), cd_hunk, kFrame, 0},
      {"stored as is", "zlib", testsupport::random_data(4 * 16384, 10), 16384, 2048, 4},
      {"a self copy's target", "zlib", repeat_first_hunk(text_data(4 * 16384, 11), 16384), 16384, 2048, 0, true},
      {"a parent hunk", "zlib", text_data(4 * 16384, 12), 16384, 2048, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Subject s;
    s.data = c.data;
    const Built built = build(c.data, c.hunk, c.unit, c.list, KCHD_EFFORT_NORMAL);
    const std::uint32_t target = c.copy_of_damaged ? 0 : first_of_kind(built.file, c.kind);
    std::set<std::uint32_t> failing{target};
    if (c.copy_of_damaged) {
      ASSERT_EQ(built.usage[5], 1u);  // hunk 2 is a copy of hunk 0
      failing.insert(2);
    }
    if (c.in_parent) {
      // The child's hunk 0 is the parent's hunk 3, its hunk 1 the parent's `target`.
      s.parent_file = built.file;
      MapSpec m;
      m.symbols = {6, 6};
      m.hunks = {{6, 0, 0, 3 * c.hunk / c.unit}, {6, 0, 0, std::uint64_t{target} * c.hunk / c.unit}};
      s.file = compressed_image(m, c.hunk, c.unit, {}, 0, true);
      const auto hunk_at = [&](std::uint32_t i) { return c.data.begin() + std::ptrdiff_t{i} * c.hunk; };
      s.data.assign(hunk_at(3), hunk_at(4));
      s.data.insert(s.data.end(), hunk_at(target), hunk_at(target + 1));
      failing = {1};
    } else {
      s.file = built.file;
    }
    // The bit goes into the file that stores the hunk; it must be silent
    // where the subject reads it (a parent's hunk through the child's hunk 1).
    const std::uint32_t read_as = c.in_parent ? 1 : target;
    const auto read_from = s.data.begin() + std::ptrdiff_t{read_as} * c.hunk;
    const Bytes intact(read_from, read_from + c.hunk);
    const bool silent = flip_silent_bit(c.in_parent ? s.parent_file : s.file, target, [&] {
      Opened off(s, false);
      Bytes out(c.hunk);
      return off.read(std::uint64_t{read_as} * c.hunk, out.data(), out.size()) == KCHD_OK && out != intact;
    });
    EXPECT_EQ(silent, c.fails_with == KCHD_ERR_CHECKSUM) << "whether some bit decodes to other bytes";

    const std::uint32_t count = static_cast<std::uint32_t>(s.data.size() / c.hunk);
    // Check on (the default): whole-hunk reads (decoded straight into the
    // destination) and short reads (through the hunk buffer) alike.
    Opened on(s, true);
    for (std::uint32_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      const auto first = s.data.begin() + std::ptrdiff_t{i} * c.hunk;
      Bytes out(c.hunk), part(100);
      if (failing.count(i)) {
        EXPECT_EQ(on.read(std::uint64_t{i} * c.hunk, out.data(), c.hunk), c.fails_with);
        EXPECT_EQ(on.read(std::uint64_t{i} * c.hunk + 7, part.data(), part.size()), c.fails_with);
        // Never left cached: asked again, it fails again.
        EXPECT_EQ(on.read(std::uint64_t{i} * c.hunk + 7, part.data(), part.size()), c.fails_with);
      } else {
        ASSERT_EQ(on.read(std::uint64_t{i} * c.hunk, out.data(), c.hunk), KCHD_OK);
        EXPECT_TRUE(out == Bytes(first, first + c.hunk));
        ASSERT_EQ(on.read(std::uint64_t{i} * c.hunk + 7, part.data(), part.size()), KCHD_OK);
        EXPECT_TRUE(part == Bytes(first + 7, first + 107));
      }
    }
    // A read across all hunks stops at the first damaged one, with every byte
    // before it delivered.
    Bytes all(s.data.size());
    EXPECT_EQ(on.read(0, all.data(), all.size()), c.fails_with);
    EXPECT_EQ(kchd_read_progress(on.child), std::uint64_t{*failing.begin()} * c.hunk);
    EXPECT_TRUE(std::equal(all.begin(), all.begin() + std::ptrdiff_t{*failing.begin()} * c.hunk, s.data.begin()));

    // Check off: everything reads, the damaged hunk to other bytes.
    Opened off(s, false);
    if (c.fails_with != KCHD_ERR_CHECKSUM) {
      EXPECT_EQ(off.read(0, all.data(), all.size()), c.fails_with);
      continue;
    }
    ASSERT_EQ(off.read(0, all.data(), all.size()), KCHD_OK);
    for (std::uint32_t i = 0; i < count; ++i) {
      const bool same = std::equal(all.begin() + std::ptrdiff_t{i} * c.hunk, all.begin() + std::ptrdiff_t{i + 1} * c.hunk,
                                   s.data.begin() + std::ptrdiff_t{i} * c.hunk);
      EXPECT_EQ(same, failing.count(i) == 0) << "hunk " << i;
    }
  }
}

// Uncompressed hunks (tag 0, which the stored-range query hands to callers
// as file bytes) are checked, so callers are sent through the read instead;
// with the check off they may take the file bytes again.
TEST(HunkCheck, CheckedStoredHunksAreNotHandedOutAsFileBytes) {
  const Built b = build(testsupport::random_data(2 * 16384, 20), 16384, 2048, "zlib", KCHD_EFFORT_NORMAL);
  ASSERT_EQ(b.usage[4], 2u);
  Handle h;
  ASSERT_EQ(open_image(h, b.file), KCHD_OK);
  kchd_request range{};
  EXPECT_EQ(kchd_hunk_stored_range(h, 0, &range), 0);
  ASSERT_EQ(kchd_set_hunk_check(h, 0), KCHD_OK);
  EXPECT_EQ(kchd_hunk_stored_range(h, 0, &range), 1);
  EXPECT_EQ(kchd_set_hunk_check(nullptr, 1), KCHD_ERR_ARG);
}

}  // namespace
