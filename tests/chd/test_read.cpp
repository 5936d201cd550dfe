// The read engine: byte, hunk and sector reads, references, the hunk cache,
// CRC checks, codec dispatch and parent images.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "chd_drive.h"
#include "chd_image.h"
#include "map_encoder.h"

using namespace testsupport;
using namespace testsupport::chd;

namespace {

// Counts the requests a read makes.
struct Counting {
  std::vector<kchd_request> asked;
  std::int32_t read(kchd* h, const Bytes& file, std::uint64_t offset, void* into, std::uint64_t length) {
    if (std::int32_t e = kchd_read_begin(h, offset, into, length)) return e;
    kchd_request r{};
    std::int32_t result;
    while ((result = kchd_read_step(h, &r)) == KCHD_NEED) {
      asked.push_back(r);
      if (std::int32_t e = serve(h, file, r, r.length)) return e;
    }
    return result;
  }
};

TEST(Read, RequestsFollowTheHunks) {
  V5Image image;
  image.hunk_bytes = 4096;
  image.data = testsupport::random_data(5 * 4096 + 100);
  std::fill_n(image.data.begin() + 2 * 4096, 4096, 0);  // hunk 2 is not stored
  const Bytes file = v5_image(image);
  Handle h;
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  Counting c;
  Bytes out(10);
  ASSERT_EQ(c.read(h, file, 4096 - 5, out.data(), 10), KCHD_OK);  // straddles hunks 0 and 1
  EXPECT_EQ(out, Bytes(image.data.begin() + 4091, image.data.begin() + 4101));
  ASSERT_EQ(c.asked.size(), 2u);
  EXPECT_EQ(c.asked[0].length, 4096u);
  EXPECT_EQ(c.asked[1].offset, c.asked[0].offset + 4096);
  // Two more reads inside hunk 1: answered from the cache, no request.
  ASSERT_EQ(c.read(h, file, 4200, out.data(), 10), KCHD_OK);
  ASSERT_EQ(c.read(h, file, 8000, out.data(), 10), KCHD_OK);
  EXPECT_EQ(c.asked.size(), 2u);
  // The zero hunk reads as zeros without a request.
  ASSERT_EQ(c.read(h, file, 2 * 4096, out.data(), 10), KCHD_OK);
  EXPECT_EQ(out, Bytes(10, 0));
  EXPECT_EQ(c.asked.size(), 2u);
  // The whole image, in odd pieces.
  Bytes all(image.data.size());
  ASSERT_EQ(read_image(h, file, 0, all.data(), all.size(), 777), KCHD_OK);
  EXPECT_EQ(all, image.data);
  EXPECT_EQ(kchd_read_progress(h), all.size());
}

TEST(Read, BeginChecksBounds) {
  V5Image image;
  image.data = testsupport::random_data(10000);
  const Bytes file = v5_image(image);
  Handle h;
  std::uint8_t buf[4096];
  EXPECT_EQ(kchd_read_begin(h, 0, buf, 1), KCHD_ERR_ARG);  // not open yet
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  EXPECT_EQ(kchd_read_begin(h, 10000, buf, 0), KCHD_OK);
  kchd_request r{};
  EXPECT_EQ(kchd_read_step(h, &r), KCHD_OK);
  EXPECT_EQ(kchd_read_begin(h, 10000, buf, 1), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_read_begin(h, 9999, nullptr, 1), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_read_hunk_begin(h, 3, buf), KCHD_ERR_ARG);
  // The last hunk is read whole, past the logical end: zeros after the data.
  ASSERT_EQ(kchd_read_hunk_begin(h, 2, buf), KCHD_OK);
  ASSERT_EQ(drive(h, file, 1 << 20, kchd_read_step), KCHD_OK);
  EXPECT_EQ(0, std::memcmp(buf, image.data.data() + 8192, 10000 - 8192));
  EXPECT_EQ(buf[4095], 0);
}

// A version 4 image with every kind of map entry, made by hand.
struct V4Image {
  Bytes file;
  Bytes hunk0, hunk3;
};

V4Image v4_image() {
  const std::uint32_t hb = 1024;
  V4Image v;
  v.hunk0 = testsupport::random_data(hb, 10);
  v.hunk3 = testsupport::random_data(hb, 11);
  Header hd;
  hd.version = 4;
  hd.hunk_bytes = hb;
  hd.total_hunks = 8;
  hd.logical_bytes = 8 * hb;
  Bytes& f = v.file;
  f = header_bytes(hd);
  const std::uint64_t data_at = 108 + 9 * 16;
  auto entry = [&](std::uint64_t offset, std::uint32_t crc, std::uint32_t length, std::uint8_t kind) {
    append_be(f, offset, 8);
    append_be(f, crc, 4);
    append_be(f, length & 0xFFFF, 2);
    f.push_back(static_cast<std::uint8_t>(length >> 16));
    f.push_back(static_cast<std::uint8_t>(0xF0 | kind));  // the high nibble is ignored
  };
  const auto crc0 = static_cast<std::uint32_t>(crc32(0, v.hunk0.data(), hb));
  entry(data_at, crc0, hb, 2);                 // 0: stored, checked
  entry(0x0102030405060708ull, 0, 0, 3);       // 1: mini hunk
  entry(0, 0, 0, 4);                           // 2: copy of hunk 0
  entry(data_at + hb, 0, hb, 2);               // 3: stored, crc 0: not checked
  entry(data_at + hb, 0x12345678, hb, 2);      // 4: stored, wrong crc
  entry(2, 0, 0, 4);                           // 5: copy of a copy
  entry(data_at, 0, hb - 1, 2);                // 6: stored but short
  entry(7, 0, 0, 5);                           // 7: from the parent
  for (char c : std::string("EndOfListCookie")) f.push_back(static_cast<std::uint8_t>(c));
  f.push_back(0);
  f.insert(f.end(), v.hunk0.begin(), v.hunk0.end());
  f.insert(f.end(), v.hunk3.begin(), v.hunk3.end());
  return v;
}

TEST(Read, VersionFourEntryKinds) {
  const V4Image v = v4_image();
  Handle h;
  ASSERT_EQ(open_image(h, v.file), KCHD_OK);
  Bytes out(1024);
  auto read_hunk = [&](std::uint32_t i) {
    if (std::int32_t e = kchd_read_hunk_begin(h, i, out.data())) return e;
    return drive(h, v.file, 1 << 20, kchd_read_step);
  };
  ASSERT_EQ(read_hunk(0), KCHD_OK);
  EXPECT_EQ(out, v.hunk0);
  ASSERT_EQ(read_hunk(1), KCHD_OK);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], (i % 8) + 1) << i;
  ASSERT_EQ(read_hunk(2), KCHD_OK);
  EXPECT_EQ(out, v.hunk0);
  ASSERT_EQ(read_hunk(3), KCHD_OK);
  EXPECT_EQ(out, v.hunk3);
  EXPECT_EQ(read_hunk(4), KCHD_ERR_CHECKSUM);
  EXPECT_EQ(read_hunk(5), KCHD_ERR_DATA);
  EXPECT_EQ(read_hunk(6), KCHD_ERR_DATA);
  EXPECT_EQ(read_hunk(7), KCHD_ERR_PARENT);
  // After the failures nothing stale is served: hunk 3 decodes again correctly.
  ASSERT_EQ(read_hunk(3), KCHD_OK);
  EXPECT_EQ(out, v.hunk3);
}

// Hunks whose decoded bytes are their stored bytes as they are: for each
// one reported, the file's bytes there must be what a read gives.
TEST(Read, StoredRangesAreTheDecodedBytes) {
  const std::uint32_t hb = 2048;
  const Bytes data = testsupport::random_data(3 * hb, 12);
  // Version 5: stored, copy of it, codec tag 0 (copied, but by the codec
  // dispatch), copy of that, copy of a copy, copy out of range, parent.
  MapSpec m;
  m.symbols = {4, 5, 1, 5, 5, 5, 6};
  m.hunks = {{4}, {5, 0, 0, 0}, {1, hb}, {5, 0, 0, 2}, {5, 0, 0, 1}, {5, 0, 0, 99}, {6, 0, 0, 0}};
  const Bytes v5 =
      compressed_image(m, hb, 512, Bytes(data.begin(), data.begin() + 2 * hb), 0, true, {tag("zlib"), 0, 0, 0});
  struct Case {
    const char* name;
    Bytes file;
    std::vector<int> stored;  // per hunk
    bool check = true;        // kchd_set_hunk_check
  };
  const Case cases[] = {
      // The map's CRC-16s (0 here) are compared unless the check is off.
      {"version 5", v5, {1, 1, 0, 0, 0, 0, 0}, false},
      {"version 5 checked", v5, {0, 0, 0, 0, 0, 0, 0}},
      // Checked, mini, copy of checked, unchecked, wrong crc, copy of a copy, short, parent.
      {"version 4", v4_image().file, {0, 0, 0, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle h;
    kchd_request range{};
    EXPECT_EQ(kchd_hunk_stored_range(h, 0, &range), KCHD_ERR_ARG);  // not open
    ASSERT_EQ(open_image(h, c.file), KCHD_OK);
    ASSERT_EQ(kchd_set_hunk_check(h, c.check), KCHD_OK);
    const std::uint32_t hunk_bytes = kchd_info(h)->hunk_bytes;
    Bytes out(hunk_bytes);
    for (std::uint32_t i = 0; i < c.stored.size(); ++i) {
      SCOPED_TRACE(i);
      range = kchd_request{};
      ASSERT_EQ(kchd_hunk_stored_range(h, i, &range), c.stored[i]);
      if (!c.stored[i]) continue;
      ASSERT_EQ(kchd_read_hunk_begin(h, i, out.data()), KCHD_OK);
      ASSERT_EQ(drive(h, c.file, 1 << 20, kchd_read_step), KCHD_OK);
      EXPECT_EQ(range.length, hunk_bytes);
      EXPECT_EQ(range.tag, 0u);
      ASSERT_LE(range.offset + hunk_bytes, c.file.size());
      EXPECT_EQ(Bytes(c.file.begin() + static_cast<std::ptrdiff_t>(range.offset),
                      c.file.begin() + static_cast<std::ptrdiff_t>(range.offset + hunk_bytes)), out);
    }
    EXPECT_EQ(kchd_hunk_stored_range(h, static_cast<std::uint32_t>(c.stored.size()), &range), KCHD_ERR_ARG);
    EXPECT_EQ(kchd_hunk_stored_range(h, 0, nullptr), KCHD_ERR_ARG);
  }
}

// A codec registered by the test: the stored bytes XOR 0x5A, optionally failing.
struct XorCodec {
  int fail_next = 0;
  std::int32_t fail_result = KCHD_ERR_DATA;
  int calls = 0;
  static std::int32_t decode(void* ctx, const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* out,
                             std::uint32_t out_len) {
    auto* self = static_cast<XorCodec*>(ctx);
    ++self->calls;
    if (self->fail_next > 0) {
      --self->fail_next;
      std::memset(out, 0xEE, out_len);  // a failed decode may leave garbage behind
      return self->fail_result;
    }
    if (in_len != out_len) return KCHD_ERR_DATA;
    for (std::uint32_t i = 0; i < in_len; ++i) out[i] = in[i] ^ 0x5A;
    return KCHD_OK;
  }
};

constexpr std::uint32_t kTest = tag("test");

// Three hunks compressed with "test", a copy of hunk 0, and a hunk of codec
// index 1 whose tag is 0 (stored as is) but whose stored length is short.
struct CodecImage {
  Bytes file, data;
};
CodecImage codec_image() {
  const std::uint32_t hb = 2048;
  CodecImage c;
  c.data = testsupport::random_data(3 * hb, 5);
  MapSpec m;
  m.symbols = {0, 0, 0, 5, 1};
  for (std::uint32_t i = 0; i < 3; ++i)
    m.hunks.push_back({0, hb, crc16(Bytes(c.data.begin() + i * hb, c.data.begin() + (i + 1) * hb))});
  m.hunks.insert(m.hunks.end(), {{5, 0, 0, 0}, {1, hb - 1}});
  Bytes stored = c.data;
  for (auto& b : stored) b ^= 0x5A;
  stored.resize(stored.size() + hb - 1, 0);
  c.file = compressed_image(m, hb, 512, stored, 0, false, {kTest, 0, 0, 0});
  return c;
}

TEST(Codecs, RegistrationAndDispatch) {
  const CodecImage c = codec_image();
  Handle h;
  ASSERT_EQ(open_image(h, c.file), KCHD_OK);
  Bytes out(2048);
  EXPECT_EQ(read_image(h, c.file, 0, out.data(), 10), KCHD_ERR_UNSUPPORTED);
  XorCodec codec;
  EXPECT_EQ(kchd_register_codec(nullptr, kTest, XorCodec::decode, &codec), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_register_codec(h, tag("none"), nullptr, nullptr), KCHD_OK);  // adds nothing
  ASSERT_EQ(kchd_register_codec(h, kTest, XorCodec::decode, &codec), KCHD_OK);
  Bytes all(c.data.size());
  ASSERT_EQ(read_image(h, c.file, 0, all.data(), all.size()), KCHD_OK);
  EXPECT_EQ(all, c.data);
  ASSERT_EQ(read_image(h, c.file, 3 * 2048, out.data(), 2048), KCHD_OK);  // copy of hunk 0
  EXPECT_EQ(out, Bytes(c.data.begin(), c.data.begin() + 2048));
  EXPECT_EQ(read_image(h, c.file, 4 * 2048, out.data(), 1), KCHD_ERR_DATA);  // tag 0, short
  // A decoder's own result ends the read unchanged.
  codec.fail_next = 1;
  codec.fail_result = 7;
  EXPECT_EQ(read_image(h, c.file, 2048, out.data(), 1), 7);
  // A null decoder for a registered tag falls back to the built-in codecs.
  ASSERT_EQ(kchd_register_codec(h, kTest, nullptr, nullptr), KCHD_OK);
  EXPECT_EQ(read_image(h, c.file, 2048, out.data(), 1), KCHD_ERR_UNSUPPORTED);
}

TEST(Codecs, FailedDecodeIsRetriedAndNeverServedStale) {
  const CodecImage c = codec_image();
  Handle h;
  ASSERT_EQ(open_image(h, c.file), KCHD_OK);
  XorCodec codec;
  ASSERT_EQ(kchd_register_codec(h, kTest, XorCodec::decode, &codec), KCHD_OK);
  Bytes out(2048);
  ASSERT_EQ(read_image(h, c.file, 0, out.data(), 100), KCHD_OK);  // hunk 0 cached
  // Whole hunks are decoded straight into the destination, past the cache:
  // neither a good nor a failed one disturbs the cached hunk 0.
  ASSERT_EQ(read_image(h, c.file, 2048, out.data(), 2048), KCHD_OK);
  EXPECT_EQ(out, Bytes(c.data.begin() + 2048, c.data.begin() + 4096));
  codec.fail_next = 1;
  EXPECT_EQ(read_image(h, c.file, 2048, out.data(), 2048), KCHD_ERR_DATA);
  int calls = codec.calls;
  ASSERT_EQ(read_image(h, c.file, 0, out.data(), 2048), KCHD_OK);
  EXPECT_EQ(out, Bytes(c.data.begin(), c.data.begin() + 2048));
  EXPECT_EQ(codec.calls, calls);
  // A read over hunks 0 and 1 whose decode of hunk 1 fails once.
  codec.fail_next = 1;
  Bytes two(4096);
  ASSERT_EQ(kchd_read_begin(h, 0, two.data(), two.size()), KCHD_OK);
  EXPECT_EQ(drive(h, c.file, 1 << 20, kchd_read_step), KCHD_ERR_DATA);
  EXPECT_EQ(kchd_read_progress(h), 2048u);
  // The next step retries from hunk 1 and completes.
  EXPECT_EQ(drive(h, c.file, 1 << 20, kchd_read_step), KCHD_OK);
  EXPECT_EQ(two, Bytes(c.data.begin(), c.data.begin() + 4096));
  // The failed attempt wrote over the buffer that held hunk 0: it is decoded again.
  codec.fail_next = 1;
  EXPECT_EQ(read_image(h, c.file, 2 * 2048, out.data(), 1), KCHD_ERR_DATA);
  calls = codec.calls;
  ASSERT_EQ(read_image(h, c.file, 0, out.data(), 2048), KCHD_OK);
  EXPECT_EQ(out, Bytes(c.data.begin(), c.data.begin() + 2048));
  EXPECT_EQ(codec.calls, calls + 1);
}

TEST(Parent, ReadsThroughTheParentWithTagOne) {
  const std::uint32_t hb = 4096;
  V5Image parent_image;
  parent_image.hunk_bytes = hb;
  parent_image.unit_bytes = 512;
  parent_image.data = testsupport::random_data(4 * hb, 9);
  const Bytes parent_file = v5_image(parent_image);

  // Child: hunk 0 is the parent's unit 8 (its hunk 1), hunk 1 the parent unit
  // at the same position (its hunk 1 again).
  MapSpec m;
  m.symbols = {6, 11};
  m.hunks = {{6, 0, 0, 8}, {11}};
  const Bytes child_file = compressed_image(m, hb, 512, {}, 0, true);

  Handle parent, child, unrelated;
  ASSERT_EQ(open_image(child, child_file), KCHD_OK);
  Bytes out(hb);
  EXPECT_EQ(read_image(child, child_file, 0, out.data(), 1), KCHD_ERR_PARENT);
  EXPECT_EQ(kchd_set_parent(child, parent), KCHD_ERR_ARG);  // not open
  ASSERT_EQ(open_image(parent, parent_file), KCHD_OK);
  EXPECT_EQ(kchd_set_parent(parent, child), KCHD_ERR_PARENT);  // the parent image has no parent
  EXPECT_EQ(kchd_set_parent(nullptr, parent), KCHD_ERR_ARG);
  ASSERT_EQ(kchd_set_parent(child, parent), KCHD_OK);

  ASSERT_EQ(kchd_read_begin(child, 0, out.data(), out.size()), KCHD_OK);
  kchd_request r{};
  ASSERT_EQ(kchd_read_step(child, &r), KCHD_NEED);
  EXPECT_EQ(r.tag, 1u);
  kchd_request pending{};
  ASSERT_EQ(kchd_read_pending(parent, &pending, 1), 1u);
  EXPECT_EQ(pending.offset, r.offset);
  EXPECT_EQ(pending.length, r.length);
  EXPECT_EQ(kchd_read_pending(child, &pending, 1), 0u);
  std::int32_t result = KCHD_NEED;
  while (result == KCHD_NEED) {
    ASSERT_EQ(r.tag, 1u);
    ASSERT_EQ(kchd_feed(parent, parent_file.data() + r.offset, r.length), KCHD_OK);
    result = kchd_read_step(child, &r);
  }
  ASSERT_EQ(result, KCHD_OK);
  EXPECT_EQ(out, Bytes(parent_image.data.begin() + hb, parent_image.data.begin() + 2 * hb));

  const std::uint8_t zero[20] = {};
  std::uint8_t one[20] = {1};
  EXPECT_EQ(kchd_parent_sha1_matches(child, one), 1);
  EXPECT_EQ(kchd_parent_sha1_matches(child, zero), 0);
  EXPECT_EQ(kchd_set_parent(child, nullptr), KCHD_OK);
  EXPECT_EQ(read_image(child, child_file, hb, out.data(), 1), KCHD_ERR_PARENT);
}

TEST(Sectors, FramesSplitIntoDataAndSubcode) {
  const std::uint32_t unit = 2448;
  V5Image image;
  image.unit_bytes = unit;
  image.hunk_bytes = unit * 4;
  image.data = testsupport::random_data(std::size_t{unit} * 12, 4);
  image.metadata = {{tag("CHT2"), text(cd_track(1, "MODE1", "NONE", 4))},
                    {tag("CHT2"), text(cd_track(2, "AUDIO", "RW", 6))}};  // 6 frames + 2 pad
  const Bytes file = v5_image(image);
  Handle h;
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  std::uint64_t extent = 0;
  ASSERT_EQ(kchd_read_extent(h, 3, 2, &extent), KCHD_OK);
  EXPECT_EQ(extent, 2048u + 2448u);
  EXPECT_EQ(kchd_read_extent(h, 11, 2, &extent), KCHD_ERR_ARG);  // frame 12 is outside every track
  EXPECT_EQ(kchd_read_extent(nullptr, 0, 1, &extent), KCHD_ERR_ARG);
  Bytes out(2048 + 2448);
  EXPECT_EQ(kchd_read_sectors_begin(h, 3, 2, out.data(), out.size() - 1), KCHD_ERR_ARG);
  ASSERT_EQ(kchd_read_sectors_begin(h, 3, 2, out.data(), out.size()), KCHD_OK);
  ASSERT_EQ(drive(h, file, 1 << 20, kchd_read_step), KCHD_OK);
  // MODE1: only the first 2048 bytes of the frame; audio with RW subcode: all of it.
  EXPECT_EQ(0, std::memcmp(out.data(), image.data.data() + 3 * unit, 2048));
  EXPECT_EQ(0, std::memcmp(out.data() + 2048, image.data.data() + 4 * unit, 2448));

  Handle no_tracks;
  V5Image plain;
  plain.data = testsupport::random_data(4096);
  const Bytes plain_file = v5_image(plain);
  ASSERT_EQ(open_image(no_tracks, plain_file), KCHD_OK);
  EXPECT_EQ(kchd_read_sectors_begin(no_tracks, 0, 1, out.data(), out.size()), KCHD_ERR_STATE);
  EXPECT_EQ(kchd_read_extent(no_tracks, 0, 1, &extent), KCHD_ERR_STATE);
}

}  // namespace
