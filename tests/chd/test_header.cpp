// The five header layouts, their validation and the values derived from them.
#include <gtest/gtest.h>

#include <functional>

#include "chd_drive.h"
#include "chd_image.h"

using namespace testsupport;
using namespace testsupport::chd;

namespace {

// A file the open can finish on: the header, then an all-zero map of the
// version's format (with its end marker) at the map offset, and no metadata.
Bytes openable(Header h) {
  // Versions 1 to 4 state their hunk count in the header; for version 5 it is worked out below
  // from the sizes, since v5() sets no count.
  std::uint32_t hunks = h.total_hunks;
  if (h.version == 5) {
    // The map follows the 124-byte header directly, so the zeros appended below land where the
    // open looks for it.
    h.map_offset = 124;
    // Rounds up so that a partial last hunk counts: 10000 bytes in 4096-byte hunks give 14095 /
    // 4096 = 3. The inner test keeps the case with zero hunk bytes from dividing by zero here,
    // before the library has seen the header.
    hunks = static_cast<std::uint32_t>((h.logical_bytes + h.hunk_bytes - 1) / (h.hunk_bytes ? h.hunk_bytes : 1));
  }
  Bytes file = header_bytes(h);
  // The "too many hunks" case comes to 2^25 + 1 hunks, so stopping here also avoids building a map
  // of over 128 MiB.
  if (hunks > (1u << 25)) return file;  // refused before any map is read
  if (h.version <= 2) {
    // 8 bytes per hunk, then an end marker as long as one entry.
    file.resize(file.size() + 8 * std::size_t{hunks}, 0);
    for (char c : std::string("EndOfLis")) file.push_back(static_cast<std::uint8_t>(c));
  } else if (h.version <= 4) {
    file.resize(file.size() + 16 * std::size_t{hunks}, 0);
    for (char c : std::string("EndOfListCookie")) file.push_back(static_cast<std::uint8_t>(c));
    // The marker text has 15 characters; this zero fills it up to the 16 bytes of one map entry.
    file.push_back(0);
  } else {
    // 4 bytes per hunk and no end marker. Version 6 also comes through here, though it is refused
    // for its version number.
    file.resize(file.size() + 4 * std::size_t{hunks}, 0);
  }
  return file;
}

// The geometry is 2 * 4 * 16 = 128 sectors, and at 8 sectors per hunk exactly 16 hunks cover it.
// That is why the table expects counts of 15 and 17 to fail.
Header v1(std::uint32_t total_hunks) {
  Header h;
  h.version = 1;
  h.cylinders = 2;
  h.heads = 4;
  h.sectors = 16;
  h.hunk_sectors = 8;
  h.total_hunks = total_hunks;
  return h;
}

Header v34(std::uint32_t version, std::uint32_t hunk_bytes, std::uint32_t total_hunks, std::uint64_t logical) {
  Header h;
  h.version = version;
  h.hunk_bytes = hunk_bytes;
  h.total_hunks = total_hunks;
  h.logical_bytes = logical;
  return h;
}

// Leaves total_hunks alone, because openable() derives the version 5 count from the logical and
// hunk sizes.
Header v5(std::uint64_t logical, std::uint32_t hunk_bytes, std::uint32_t unit_bytes = 512) {
  Header h;
  h.version = 5;
  h.logical_bytes = logical;
  h.hunk_bytes = hunk_bytes;
  h.unit_bytes = unit_bytes;
  return h;
}

// Takes the header by value and returns the changed copy, so a table row can alter a field or two
// inline without touching other rows.
template <typename F>
Header with(Header h, F change) {
  change(h);
  return h;
}

// One row of the table. The check runs only when the open is expected to succeed, and a row
// without one tests just the result and the version.
struct Case {
  const char* name;
  Header header;
  std::int32_t expected;
  std::function<void(const struct kchd_info&)> check = nullptr;
};

TEST(Header, Variants) {
  const std::vector<Case> cases = {
      {"v1 geometry", v1(16), KCHD_OK,
       [](const struct kchd_info& i) {
         EXPECT_EQ(i.unit_bytes, 512u);
         EXPECT_EQ(i.hunk_bytes, 4096u);
         // 128 sectors of 512 bytes.
         EXPECT_EQ(i.logical_bytes, 65536u);
         EXPECT_EQ(i.hunk_count, 16u);
         EXPECT_EQ(i.compressors[0], 0u);
       }},
      {"v1 too few hunks", v1(15), KCHD_ERR_DATA},
      {"v1 too many hunks", v1(17), KCHD_ERR_DATA},
      {"v1 zero heads", with(v1(16), [](Header& h) { h.heads = 0; }), KCHD_ERR_DATA},
      {"v1 parent flag", with(v1(16), [](Header& h) { h.flags = 3; }), KCHD_OK,
       [](const struct kchd_info& i) { EXPECT_EQ(i.has_parent, 1u); }},
      {"v2 sector length", with(v1(16), [](Header& h) { h.version = 2; h.sector_length = 1024; }), KCHD_OK,
       [](const struct kchd_info& i) {
         EXPECT_EQ(i.unit_bytes, 1024u);
         EXPECT_EQ(i.hunk_bytes, 8192u);
         // The same 128 sectors, now 1024 bytes each: the sector length scales the unit, the hunk
         // and the total alike.
         EXPECT_EQ(i.logical_bytes, 131072u);
       }},
      {"v2 zero sector length", with(v1(8), [](Header& h) { h.version = 2; }), KCHD_ERR_DATA},
      {"v3 zlib", with(v34(3, 4096, 2, 8000), [](Header& h) { h.compression = 2; h.sha1[0] = 9; h.parent_sha1[19] = 7; }),
       KCHD_OK,
       [](const struct kchd_info& i) {
         EXPECT_EQ(i.compressors[0], 0x7A6C6962u);
         // The row sets no unit size, and the hunk size is reported in its place.
         EXPECT_EQ(i.unit_bytes, 4096u);
         EXPECT_EQ(i.sha1[0], 9);
         EXPECT_EQ(i.parent_sha1[19], 7);
         EXPECT_EQ(i.has_parent, 0u);  // versions 1 to 4 take it from the flags alone
       }},
      {"v3 avhu", with(v34(3, 4096, 2, 8000), [](Header& h) { h.compression = 3; }), KCHD_OK,
       [](const struct kchd_info& i) { EXPECT_EQ(i.compressors[0], tag("avhu")); }},
      {"v3 compression 4", with(v34(3, 4096, 2, 8000), [](Header& h) { h.compression = 4; }), KCHD_ERR_UNSUPPORTED},
      {"v3 with a v5 length", with(v34(3, 4096, 2, 8000), [](Header& h) { h.length = 124; }), KCHD_ERR_DATA},
      {"v4 16 MiB hunks", with(v34(4, 16777216, 1, 16777216), [](Header& h) { h.raw_sha1[5] = 1; }), KCHD_OK,
       [](const struct kchd_info& i) {
         EXPECT_EQ(i.hunk_bytes, 16777216u);
         EXPECT_EQ(i.raw_sha1[5], 1);
       }},
      {"v4 hunks above 16 MiB", v34(4, 16777217, 1, 16777217), KCHD_ERR_DATA},
      {"v4 hunks short of the data", v34(4, 4096, 2, 8193), KCHD_ERR_DATA},
      {"v4 a hunk too many", v34(4, 4096, 3, 8192), KCHD_ERR_DATA},
      {"v4 zero hunks", v34(4, 4096, 0, 0), KCHD_ERR_DATA},
      {"v5 one byte", v5(1, 2048), KCHD_OK, [](const struct kchd_info& i) { EXPECT_EQ(i.hunk_count, 1u); }},
      {"v5 512 KiB hunks", v5(524288, 524288), KCHD_OK},
      {"v5 hunks above 512 KiB", v5(524289, 524289, 1), KCHD_ERR_DATA},
      {"v5 zero logical bytes", v5(0, 2048), KCHD_ERR_DATA},
      {"v5 zero hunk bytes", v5(100, 0), KCHD_ERR_DATA},
      {"v5 zero unit bytes", v5(100, 2048, 0), KCHD_ERR_DATA},
      {"v5 too many hunks", v5((std::uint64_t{1} << 25) * 2048 + 1, 2048), KCHD_ERR_DATA},
      {"v5 parent", with(v5(10000, 4096), [](Header& h) { h.parent_sha1[13] = 1; }), KCHD_OK,
       [](const struct kchd_info& i) {
         // One non-zero byte anywhere in the parent hash is enough here, with no flag set; the
         // version 3 row above sets such a byte and still expects 0.
         EXPECT_EQ(i.has_parent, 1u);
         EXPECT_EQ(i.hunk_count, 3u);
       }},
      {"version 6", with(v5(100, 2048), [](Header& h) { h.version = 6; }), KCHD_ERR_UNSUPPORTED},
      {"version 0", with(v5(100, 2048), [](Header& h) { h.version = 0; }), KCHD_ERR_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = openable(c.header);
    Handle h;
    const std::int32_t expected = c.expected;
    // An ASSERT leaves the whole test, so a wrong result in one row also skips the rows after it;
    // the trace names the row.
    ASSERT_EQ(open_image(h, file), expected);
    if (expected == KCHD_OK) {
      ASSERT_NE(kchd_info(h), nullptr);
      EXPECT_EQ(kchd_info(h)->version, c.header.version);
      if (c.check) c.check(*kchd_info(h));
    } else {
      // The info stays null after a failed open, so callers must test it before reading any field.
      EXPECT_EQ(kchd_info(h), nullptr);
      // A failure does not advance the open: the same step fails the same way.
      kchd_request r{};
      EXPECT_EQ(kchd_open_step(h, &r), expected);
    }
  }
}

TEST(Header, V5FieldsAreCopied) {
  Header hd = v5(10000, 4096, 2048);
  // Slot 0 stays 0, which goes with the plain 4-byte map entries that openable() writes; the later
  // slots are filled only to see that they are copied in order.
  hd.compressors = {0, tag("zlib"), tag("lzma"), tag("zstd")};
  hd.raw_sha1[0] = 0xAB;
  // Different values at the first byte of one hash and the last byte of the other would expose
  // swapped fields or a copy that stops short.
  hd.sha1[19] = 0xCD;
  const Bytes file = openable(hd);
  Handle h;
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  const struct kchd_info& i = *kchd_info(h);
  EXPECT_EQ(i.compressors[1], tag("zlib"));
  EXPECT_EQ(i.compressors[3], tag("zstd"));
  EXPECT_EQ(i.raw_sha1[0], 0xAB);
  EXPECT_EQ(i.sha1[19], 0xCD);
  EXPECT_EQ(i.unit_bytes, 2048u);
  // The image's own hashes are set but its parent hash is not, so they must not count as a parent.
  EXPECT_EQ(i.has_parent, 0u);
}

TEST(Header, WrongMagicAndShortFile) {
  Bytes file = openable(v5(100, 2048));
  // Only one byte of the magic differs in a file that would otherwise open, so the error can come
  // from nothing else.
  file[3] = 'x';
  Handle h;
  EXPECT_EQ(open_image(h, file), KCHD_ERR_DATA);
  Handle h2;
  // One byte less than the header, so the first request cannot be met in full.
  const Bytes short_file(file.begin(), file.begin() + 123);
  EXPECT_EQ(open_image(h2, short_file), kPastEnd);  // 124 bytes are always asked for
}

}  // namespace
