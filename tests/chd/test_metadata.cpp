// The metadata chain, the sector size of old images and the track table.
#include <gtest/gtest.h>

#include <cstring>

#include "chd_drive.h"
#include "chd_image.h"

using namespace testsupport;
using namespace testsupport::chd;

namespace {

// FRAMES is chosen to show both cases of padding: 1000 is already a multiple of four, 1501 is not.
const std::string kTrack1 = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:RW FRAMES:1000 PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0";
const std::string kTrack2 = "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:1501 PREGAP:150 PGTYPE:VAUDIO PGSUB:RW POSTGAP:0";

// A version 5 image of `frames` zero frames (nothing stored) with the given metadata.
Bytes cd_image(std::uint32_t frames, const std::vector<Metadata>& metadata, std::uint32_t unit = 2448) {
  // A hunk holds eight units, so the default unit gives hunks of 8 * 2448 = 19,584 bytes.
  V5Image image;
  image.unit_bytes = unit;
  image.hunk_bytes = unit * 8;
  image.data.assign(std::size_t{frames} * unit, 0);
  image.metadata = metadata;
  return v5_image(image);
}

TEST(Tracks, TwoCdTracksWithPadFrames) {
  const Bytes file = cd_image(2504, {{tag("CHT2"), text(kTrack1)}, {tag("CHT2"), text(kTrack2)}});
  Handle h;
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  ASSERT_EQ(kchd_track_count(h), 2u);
  // The struct keyword is required here, because the function kchd_track hides the type of the
  // same name.
  const struct kchd_track& a = *kchd_track(h, 0);
  EXPECT_EQ(a.number, 1u);
  EXPECT_EQ(a.type, 1u);
  EXPECT_EQ(a.dataSize, 2352u);
  EXPECT_EQ(a.subType, 2u);
  EXPECT_EQ(a.subSize, 96u);
  EXPECT_EQ(a.frames, 1000u);
  EXPECT_EQ(a.padFrames, 0u);
  EXPECT_EQ(a.storedPregap, 1u);
  EXPECT_EQ(a.synthetic, 0u);
  const struct kchd_track& b = *kchd_track(h, 1);
  EXPECT_EQ(b.type, 7u);
  EXPECT_EQ(b.subType, 0u);
  EXPECT_EQ(b.subSize, 0u);
  // Tracks are filled up to a multiple of four frames: 1501 becomes 1504, so 3 pad frames follow,
  // and the total below is 1000 + 1504 = 2504.
  EXPECT_EQ(b.padFrames, 3u);
  EXPECT_EQ(b.startFrame, 1000u);
  // Offsets advance by the whole 2448-byte unit, even though an audio frame here has 2352 data
  // bytes and no subcode.
  EXPECT_EQ(b.offset, 1000u * 2448);
  EXPECT_EQ(b.pregap, 150u);
  EXPECT_EQ(b.storedPregap, 0u);
  EXPECT_EQ(kchd_total_frames(h), 2504u);
  // The addresses are compared, so the lookup must return the very entry that kchd_track hands
  // out. Frames 999 and 1000 sit on either side of the track boundary.
  EXPECT_EQ(kchd_track_for_lba(h, 999), &a);
  EXPECT_EQ(kchd_track_for_lba(h, 1000), &b);
  EXPECT_EQ(kchd_track_for_lba(h, 2503), &b);  // a pad frame belongs to its track
  EXPECT_EQ(kchd_track_for_lba(h, 2504), nullptr);
  EXPECT_EQ(kchd_track(h, 2), nullptr);
}

TEST(Tracks, ValueRules) {
  struct Case {
    const char* name;
    std::string payload;
    std::int32_t expected;
    // Rows that expect a failure leave these at their defaults, since they are compared only after
    // a successful open.
    std::uint32_t type = 0, data_size = 0, frames = 0;
  };
  // The NUL is appended as a char because a literal converted to std::string would end at it.
  // Reading on past it would give 123 frames, more than the 100 in the image, and the open would
  // fail.
  const std::string nul_payload = std::string("TRACK:1 TYPE:MODE1 FRAMES:12") + '\0' + "3";
  // Each payload is the only entry of a 100-frame image. TYPE and FRAMES are required, while
  // several rows that open have no TRACK. A type name must match in full: MODE2_FORM1X gets type 7
  // with 2352 bytes, the same type number as AUDIO in the test above.
  const Case cases[] = {
      {"no FRAMES", "TRACK:1 TYPE:MODE1", KCHD_ERR_DATA},
      {"no TYPE", "TRACK:1 FRAMES:10", KCHD_ERR_DATA},
      {"payload of 4 bytes", "TYPE", KCHD_ERR_DATA},
      {"longer than a known type", "TYPE:MODE2_FORM1X FRAMES:8", KCHD_OK, 7, 2352, 8},
      {"value cut at NUL", nul_payload, KCHD_OK, 0, 2048, 12},
      {"MODE2_FORM2", "TYPE:MODE2_FORM2 FRAMES:4", KCHD_OK, 4, 2324, 4},
      {"leading sign", "TYPE:MODE1 FRAMES:+16", KCHD_OK, 0, 2048, 16},
      {"saturated number", "TYPE:MODE1 FRAMES:99999999999999999999999", KCHD_ERR_DATA},  // low 32 bits of 2^64-1 exceed the image
      {"frames beyond the image", "TYPE:MODE1 FRAMES:101", KCHD_ERR_DATA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = cd_image(100, {{tag("CHTR"), Bytes(c.payload.begin(), c.payload.end())}});
    Handle h;
    ASSERT_EQ(open_image(h, file), c.expected);
    // After a refused open there is no track to look at, and the reference below would have
    // nothing to bind to.
    if (c.expected != KCHD_OK) continue;
    const struct kchd_track& t = *kchd_track(h, 0);
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(t.dataSize, c.data_size);
    EXPECT_EQ(t.frames, c.frames);
  }
}

TEST(Tracks, DvdGetsOneSyntheticTrack) {
  // 4,700,372,992 logical bytes in 2048-byte units, none of them stored.
  Header hd;
  hd.logical_bytes = 4700372992ull;
  hd.hunk_bytes = 2048 * 256;
  hd.unit_bytes = 2048;
  hd.map_offset = 124;
  Bytes file = header_bytes(hd);
  // Rounded up, because the last hunk is only partly used: 2,295,104 units / 256 per hunk =
  // 8965.25, so 8966 map entries of 4 bytes. A zero entry means the hunk is not stored.
  const std::uint64_t hunks = (hd.logical_bytes + hd.hunk_bytes - 1) / hd.hunk_bytes;
  file.resize(124 + 4 * hunks, 0);
  // The version 5 header keeps the position of the first metadata entry in the eight bytes at 48.
  // The chain goes after the map, so the map must have its full size first.
  put_be(file, 48, append_metadata(file, {{tag("DVD "), text("")}}), 8);
  Handle h;
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  ASSERT_EQ(kchd_track_count(h), 1u);
  const struct kchd_track& t = *kchd_track(h, 0);
  // 4,700,372,992 / 2048 = 2,295,104; the count comes from the image size, as no FRAMES text
  // describes this track.
  EXPECT_EQ(t.frames, 2295104u);
  EXPECT_EQ(t.synthetic, 1u);
  EXPECT_EQ(t.number, 1u);
  EXPECT_EQ(t.dataSize, 2048u);
  EXPECT_EQ(t.offset, 0u);
}

// The last argument of kchd_metadata_find counts only entries with the same tag: index 1 of ABCD
// is the third entry of the chain, past WXYZ. kchd_metadata instead counts all entries in chain
// order.
TEST(Metadata, FindAndQueries) {
  const Bytes file = cd_image(8, {{tag("ABCD"), text("one"), 3}, {tag("WXYZ"), text("")}, {tag("ABCD"), text("two")}});
  Handle h;
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  ASSERT_EQ(kchd_metadata_count(h), 3u);
  const kchd_metadata_entry* first = kchd_metadata_find(h, tag("ABCD"), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->flags, 3);
  // Built from pointer and length, so a wrong length fails the comparison as well.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->data), first->length), "one");
  const kchd_metadata_entry* second = kchd_metadata_find(h, tag("ABCD"), 1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(second->data), second->length), "two");
  EXPECT_EQ(kchd_metadata_find(h, tag("ABCD"), 2), nullptr);
  EXPECT_EQ(kchd_metadata_find(h, tag("WXYZ"), 1), nullptr);
  EXPECT_EQ(kchd_metadata(h, 1)->length, 0u);
  EXPECT_EQ(kchd_metadata(h, 3), nullptr);
  // None of these tags describes a track, so there are no tracks and no frames to look up,
  // although the image itself holds 8 frames.
  EXPECT_EQ(kchd_track_count(h), 0u);
  EXPECT_EQ(kchd_total_frames(h), 0u);
  EXPECT_EQ(kchd_track_for_lba(h, 0), nullptr);
}

TEST(Metadata, SectorSizeOfOldImages) {
  // A BPS value of zero or without digits falls back to the hunk size, 4096, as the unit.
  for (const auto& [payload, unit] : {std::pair<std::string, std::uint32_t>{"CYLS:10,HEADS:4,SECS:32,BPS:512", 512},
                                      {"CYLS:10,HEADS:4,SECS:32,BPS:0", 4096},
                                      {"BPS:", 4096}}) {
    SCOPED_TRACE(payload);
    Header hd;
    hd.version = 3;
    hd.hunk_bytes = 4096;
    hd.total_hunks = 1;
    hd.logical_bytes = 4096;
    Bytes file = header_bytes(hd);
    // One 16-byte map entry, then the 16-byte end marker of 15 letters and a zero. The open fails
    // if the marker is damaged, so it must directly follow the map, with the metadata after it.
    file.resize(file.size() + 16, 0);
    for (char c : std::string("EndOfListCookie")) file.push_back(static_cast<std::uint8_t>(c));
    file.push_back(0);
    // Versions 3 and 4 keep the metadata position at byte 36, not at 48 as version 5 does.
    put_be(file, 36, append_metadata(file, {{tag("GDDD"), text(payload)}}), 8);
    Handle h;
    ASSERT_EQ(open_image(h, file), KCHD_OK);
    EXPECT_EQ(kchd_info(h)->unit_bytes, unit);
  }
}

// Versions 3 and 4 record no unit, and their CD images no sector size: a hunk
// of whole frames with track entries is read in 2448-byte frames, so that the
// tracks fit and start at their frames.
TEST(Metadata, OldCdImagesAreReadInFrames) {
  for (std::uint32_t version : {3u, 4u}) {
    SCOPED_TRACE(version);
    Header hd;
    hd.version = version;
    hd.hunk_bytes = 8 * 2448;
    // 320 hunks of 8 frames make 2560 frames, room for the 2504 that the two tracks take with
    // padding.
    hd.total_hunks = 320;
    hd.logical_bytes = std::uint64_t{320} * 8 * 2448;
    Bytes file = header_bytes(hd);
    file.resize(file.size() + 16 * 320, 0);  // the map: 16 bytes a hunk
    for (char c : std::string("EndOfListCookie")) file.push_back(static_cast<std::uint8_t>(c));
    file.push_back(0);
    put_be(file, 36, append_metadata(file, {{tag("CHT2"), text(kTrack1)}, {tag("CHT2"), text(kTrack2)}}), 8);
    Handle h;
    ASSERT_EQ(open_image(h, file), KCHD_OK);
    EXPECT_EQ(kchd_info(h)->unit_bytes, 2448u);
    ASSERT_EQ(kchd_track_count(h), 2u);
    EXPECT_EQ(kchd_track(h, 1)->offset, std::uint64_t{1000} * 2448);
  }
}

// A chain that loops is only stopped by the 4096-entry limit, after the
// 4097th entry's bytes were delivered.
TEST(Metadata, EntryLimit) {
  Bytes file = cd_image(8, {{tag("LOOP"), text("x")}});
  // The entry is the last thing in the file: a 16-byte header, whose final eight bytes at +8 hold
  // the position of the next entry, and one payload byte.
  const std::uint64_t entry = file.size() - 17;
  put_be(file, entry + 8, entry, 8);  // points at itself
  Handle h;
  kchd_request r{};
  std::uint32_t entry_requests = 0;
  std::int32_t result;
  // The open is driven by hand so that each request can be inspected before it is fed.
  while ((result = kchd_open_step(h, &r)) == KCHD_NEED) {
    // Only the request for header and payload together counts as a visit, so a request of another
    // length at this position does not inflate the number.
    if (r.offset == entry && r.length == 17) ++entry_requests;
    ASSERT_EQ(kchd_feed(h, file.data() + r.offset, r.length), KCHD_OK);
  }
  EXPECT_EQ(result, KCHD_ERR_DATA);
  EXPECT_EQ(entry_requests, 4097u);
}

TEST(Metadata, PayloadLimitAndResumeAfterFailure) {
  // 17 entries of 1 MiB pass 16 MiB on the 17th.
  std::vector<Metadata> big;
  // Sixteen entries come to exactly 16,777,216 bytes; the seventeenth brings the sum to
  // 17,825,792.
  for (int i = 0; i < 17; ++i) big.push_back({tag("BIGG"), Bytes(1 << 20, 'a')});
  const Bytes file = cd_image(8, big);
  Handle h;
  EXPECT_EQ(open_image(h, file), KCHD_ERR_DATA);
  // The entries accepted before the failure are not exposed either.
  EXPECT_EQ(kchd_metadata_count(h), 0u);
  // Repeating the step repeats the failing entry's work and fails the same way.
  kchd_request r{};
  // The error comes back at once instead of KCHD_NEED, so nothing has to be fed again.
  EXPECT_EQ(kchd_open_step(h, &r), KCHD_ERR_DATA);
}

}  // namespace
