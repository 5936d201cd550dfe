// The A/V codec against hunks made by the tests' own encoder (av_encoder.h):
// every audio coding, channel counts, empty and realistic frames, every run
// symbol, runs cut at row ends, malformed hunks, the parse of decoded frames
// and the handle's reuse of its decoder state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "av_encoder.h"
#include "kchd.h"
#include "kchd_test_hooks.h"

using namespace testsupport;
using namespace testsupport::av;

namespace {

constexpr std::uint8_t kGuard = 0xEE;

struct Decoded {
  std::int32_t result;
  Bytes out;
};

// Decodes from an allocation of exactly the hunk's size (the sanitizer build
// sees any read past it) into `length` bytes followed by a guard that must
// stay untouched. Without a handle, a temporary one is used.
Decoded decode(const Bytes& hunk, std::size_t length, kchd* h = nullptr) {
  const auto in = std::make_unique<std::uint8_t[]>(hunk.size() + (hunk.empty() ? 1 : 0));
  if (!hunk.empty()) std::memcpy(in.get(), hunk.data(), hunk.size());
  Bytes out(length + 64, kGuard);
  const auto in_len = static_cast<std::uint32_t>(hunk.size());
  const auto out_len = static_cast<std::uint32_t>(length);
  const std::int32_t r = h ? kchd_decode_avhuff(h, in.get(), in_len, out.data(), out_len)
                           : kchd_decode_av_for_test(in.get(), in_len, out.data(), out_len);
  for (std::size_t i = length; i < out.size(); ++i)
    if (out[i] != kGuard) {
      ADD_FAILURE() << "byte " << i << " written past a destination of " << length;
      break;
    }
  out.resize(length);
  return {r, out};
}

// kchd_av_parse must find every part of the frame where the layout puts it.
void expect_parts(const Bytes& out, const Frame& f) {
  kchd_av_frame p;
  ASSERT_EQ(kchd_av_parse(out.data(), out.size(), &p), KCHD_OK);
  const std::uint8_t* base = out.data();
  const std::size_t meta = f.meta.size(), channel_bytes = std::size_t{2} * f.samples;
  EXPECT_EQ(p.meta, meta ? base + 12 : nullptr);
  EXPECT_EQ(p.meta_bytes, meta);
  EXPECT_EQ(p.channels, f.channels);
  EXPECT_EQ(p.samples, f.samples);
  EXPECT_EQ(p.width, f.width);
  EXPECT_EQ(p.height, f.height);
  EXPECT_EQ(p.video_stride, 2 * f.width);
  for (std::uint32_t c = 0; c < 16; ++c)
    EXPECT_EQ(p.audio[c], c < f.channels ? base + 12 + meta + c * channel_bytes : nullptr) << c;
  EXPECT_EQ(p.video, base + 12 + meta + f.channels * channel_bytes);
  if (f.samples) {
    EXPECT_EQ(p.audio[0][0], static_cast<std::uint16_t>(f.audio[0][0]) >> 8);
  }
}

struct RoundTrip {
  const char* name;
  std::uint32_t channels, samples, width, height;
  std::size_t meta;
  Audio coding;
};

TEST(AvHuff, HunksDecodeToTheFramesTheyWereMadeFrom) {
  const RoundTrip cases[] = {
      {"nothing but the header", 1, 0, 0, 0, 0, Audio::kRaw},
      {"255 bytes of metadata, no samples: audio skipped", 3, 0, 0, 0, 255, Audio::kHuffman},
      {"one raw sample, one pixel pair", 1, 1, 2, 1, 1, Audio::kRaw},
      {"16 raw channels", 16, 40, 8, 2, 0, Audio::kRaw},
      {"16 Huffman channels", 16, 300, 16, 4, 7, Audio::kHuffman},
      {"16 FLAC channels", 16, 64, 2, 1, 0, Audio::kFlac},
      {"picture without a row", 2, 20, 64, 0, 0, Audio::kHuffman},
      {"raw, 2 x 1602 samples", 2, 1602, 64, 48, 0, Audio::kRaw},
      {"720x480, Huffman 2 x 1602", 2, 1602, 720, 480, 16, Audio::kHuffman},
      {"720x480, FLAC 2 x 1602", 2, 1602, 720, 480, 0, Audio::kFlac},
  };
  std::uint64_t seed = 1;
  for (const RoundTrip& c : cases) {
    SCOPED_TRACE(c.name);
    const Frame f = sample_frame(c.channels, c.samples, c.width, c.height, c.meta, seed++);
    const Bytes hunk = encode(f, c.coding);
    const Bytes expected = decoded(f);
    for (std::size_t extra : {std::size_t{0}, std::size_t{333}}) {
      const Decoded d = decode(hunk, expected.size() + extra);
      ASSERT_EQ(d.result, KCHD_OK);
      EXPECT_EQ(d.out, decoded(f, expected.size() + extra));  // zeros after the frame
      expect_parts(d.out, f);
    }
  }
}

// Two raw channels of three samples and no picture, made by hand.
Bytes small_raw_hunk() {
  return {2, 2, 0, 3, 0, 0, 0, 0, 0, 0,  // M 2, N 2, S 3, W 0, H 0, T 0
          0, 6, 0, 6,                    // channel sizes
          'm', 'd',                      // metadata
          0, 1, 0, 1, 0, 1,              // channel 0 deltas
          0xFF, 0xFF, 0, 0, 0, 0};       // channel 1 deltas
}

TEST(AvHuff, SmallRawHunkByHand) {
  Bytes hunk = small_raw_hunk();
  const Bytes tables = video_section(0, {});
  const Bytes no_video = hunk;
  hunk.insert(hunk.end(), tables.begin(), tables.end());
  const Bytes expected = {'c', 'h', 'a', 'v', 2, 2, 0, 3, 0, 0, 0, 0, 'm', 'd',
                          0, 1, 0, 2, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const Decoded d = decode(hunk, expected.size());
  ASSERT_EQ(d.result, KCHD_OK);
  EXPECT_EQ(d.out, expected);
  EXPECT_EQ(decode(no_video, expected.size()).result, KCHD_ERR_DATA);  // the three tables are always read
}

// A hunk without audio whose video symbols are given plane by plane, row by row.
Bytes video_hunk(std::uint32_t width, const std::vector<RowTokens>& rows) {
  Frame f;
  f.width = width;
  f.height = static_cast<std::uint32_t>(rows.size());
  return hunk(f, AudioSection{}, video_section(width, rows));
}

// The video bytes of a frame decoded from video_hunk.
Bytes video_of(const Decoded& d) { return Bytes(d.out.begin() + 12, d.out.end()); }

TEST(AvVideo, EachRunSymbolEmitsItsLength) {
  for (std::uint32_t s = 256; s < 272; ++s) {
    SCOPED_TRACE(s);
    const std::uint32_t len = run_length(s);
    const std::uint32_t width = len + 2 + len % 2;  // Y has `width` bytes a row
    // Y: 9, the run of 9s, then +1 per byte; Cb, Cr: deltas of 0.
    Tokens y{9, s};
    for (std::uint32_t i = 1 + len; i < width; ++i) y.push_back(1);
    const Tokens chroma(width / 2, 0);
    const Decoded d = decode(video_hunk(width, {{y, chroma, chroma}}), 12 + 2 * std::size_t{width});
    ASSERT_EQ(d.result, KCHD_OK);
    const Bytes v = video_of(d);
    for (std::uint32_t i = 0; i < width; ++i) {
      const std::uint32_t expected = i <= len ? 9 : 9 + (i - len);
      ASSERT_EQ(v[i / 2 * 4 + (i % 2) * 2], expected) << "Y byte " << i;
    }
  }
}

TEST(AvVideo, RunsAreCutAtTheRowEnd) {
  // Two rows of two pixel pairs: Y has 4 bytes a row, Cb and Cr 2 each. Every
  // run of row 0 is longer than what is left of the row; row 1 starts with
  // fresh symbols while the last values carry on.
  const std::vector<RowTokens> rows = {
      {Tokens{7, 256}, Tokens{256}, Tokens{264}},
      {Tokens{1, 2, 3, 4}, Tokens{9, 0}, Tokens{271}},
  };
  const Decoded d = decode(video_hunk(4, rows), 12 + 16);
  ASSERT_EQ(d.result, KCHD_OK);
  EXPECT_EQ(video_of(d), (Bytes{7, 0, 7, 0, 7, 0, 7, 0, 8, 9, 10, 0, 13, 9, 17, 0}));
}

// Interleaves one row's planes into YUY2.
Bytes yuy2_row(const Bytes& y, const Bytes& cb, const Bytes& cr) {
  Bytes row;
  for (std::size_t p = 0; p < cb.size(); ++p) row.insert(row.end(), {y[2 * p], cb[p], y[2 * p + 1], cr[p]});
  return row;
}

TEST(AvVideo, FlatAreasUseEveryRunSymbol) {
  // 4096 pixels a row, so that every plane holds a 2048-byte run. Row 0's Y
  // has flat stretches of 8 to 15, 16, 32, ... 1024 bytes between noise;
  // row 1 is flat throughout, and its runs would go on into row 2.
  const std::uint32_t width = 4096;
  Rng rng(7);
  Bytes y, cb, cr;
  std::uint8_t v = 0;
  for (std::uint32_t len : {8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u}) {
    v = static_cast<std::uint8_t>(v + 1 + rng.below(200));
    y.insert(y.end(), len + 1, v);  // the first byte is a delta, the rest the run
  }
  while (y.size() < width) y.push_back(static_cast<std::uint8_t>(rng.next()));
  for (std::uint32_t i = 0; i < width / 2; ++i) {
    cb.push_back(static_cast<std::uint8_t>(i < 700 ? 100 : rng.next()));
    cr.push_back(static_cast<std::uint8_t>(rng.next()));
  }
  Frame f;
  f.width = width;
  f.height = 3;
  f.video = yuy2_row(y, cb, cr);
  // Rows 1 and 2 repeat row 0's last values; row 2 changes Cr.
  const Bytes flat = yuy2_row(Bytes(width, y.back()), Bytes(width / 2, cb.back()), Bytes(width / 2, cr.back()));
  f.video.insert(f.video.end(), flat.begin(), flat.end());
  const auto other = static_cast<std::uint8_t>(cr.back() + 1);
  const Bytes next = yuy2_row(Bytes(width, y.back()), Bytes(width / 2, cb.back()), Bytes(width / 2, other));
  f.video.insert(f.video.end(), next.begin(), next.end());

  const auto rows = video_tokens(f);
  for (std::uint32_t s = 256; s < 272; ++s) {
    bool used = false;
    for (const RowTokens& r : rows) used = used || std::find(r[0].begin(), r[0].end(), s) != r[0].end();
    EXPECT_TRUE(used) << "the picture has no Y run of symbol " << s;
  }
  EXPECT_EQ(rows[1][1].back(), 271u);
  EXPECT_EQ(rows[1][2].back(), 271u);
  const Bytes expected = decoded(f);
  const Decoded d = decode(encode(f, Audio::kRaw), expected.size());
  ASSERT_EQ(d.result, KCHD_OK);
  EXPECT_EQ(d.out, expected);
}

// Byte offsets in a hunk of two channels.
constexpr std::size_t kSizes = 10, kChannel1Size = 12, kMeta = 14;

void set16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
std::uint32_t get16(const Bytes& b, std::size_t at) { return static_cast<std::uint32_t>(b[at] << 8 | b[at + 1]); }

TEST(AvHuff, MalformedHunksFailWithinTheirBytes) {
  const Frame f = sample_frame(2, 64, 16, 4, 3, 11);
  const Bytes raw = encode(f, Audio::kRaw), huff = encode(f, Audio::kHuffman), flac = encode(f, Audio::kFlac);
  const std::size_t frame = decoded(f).size();
  const std::size_t audio_at = kMeta + f.meta.size();
  for (const Bytes* good : {&raw, &huff, &flac}) ASSERT_EQ(decode(*good, frame).result, KCHD_OK);

  struct Case {
    const char* name;
    Bytes hunk;
    std::size_t destination;
  };
  std::vector<Case> cases;
  auto edit = [&](const char* name, const Bytes& from, auto change, std::size_t destination = 0) {
    Bytes b = from;
    change(b);
    cases.push_back({name, b, destination ? destination : frame});
  };
  edit("9 bytes", raw, [](Bytes& b) { b.resize(9); });
  edit("no channels", raw, [](Bytes& b) { b[1] = 0; });
  edit("17 channels", raw, [](Bytes& b) { b[1] = 17; });
  edit("odd width", raw, [](Bytes& b) { set16(b, 4, 3); });
  edit("channel sizes cut", raw, [](Bytes& b) { b.resize(kSizes + 3); });
  edit("destination one byte short", raw, [](Bytes&) {}, frame - 1);
  edit("metadata past the end", raw, [](Bytes& b) { b.resize(kMeta + 2); });
  edit("channel sizes past the end", raw, [](Bytes& b) { set16(b, kChannel1Size, 0xFFFF); });
  edit("raw channel of 2S - 1 bytes", raw, [](Bytes& b) { set16(b, kSizes, 127); });
  edit("Huffman tables past the end", huff, [](Bytes& b) { set16(b, 8, 0xFFFE); });
  edit("Huffman tables of lengths above 16", huff,
       [&](Bytes& b) { std::fill(b.begin() + static_cast<std::ptrdiff_t>(audio_at), b.begin() + static_cast<std::ptrdiff_t>(audio_at + get16(b, 8)), 0xFF); });
  edit("Huffman channel one byte short", huff, [](Bytes& b) { set16(b, kSizes, get16(b, kSizes) - 1); });
  edit("Huffman channels fit, but not after the tables", huff, [&](Bytes& b) {
    b.resize(audio_at + get16(b, 8) + get16(b, kSizes) + get16(b, kChannel1Size) - 1);
  });
  edit("FLAC channel of fewer samples than S", flac, [](Bytes& b) { set16(b, 2, 65); }, frame + 4);
  edit("FLAC channel of noise", flac,
       [&](Bytes& b) { for (std::size_t i = 0; i < get16(b, kSizes); ++i) b[audio_at + i] = static_cast<std::uint8_t>(i * 131 + 7); });
  edit("no video tables", raw, [&](Bytes& b) { b.resize(audio_at + 2 * 128); });
  edit("video cut short", raw, [](Bytes& b) { b.resize(b.size() - 1); });

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.hunk, c.destination).result, KCHD_ERR_DATA);
  }
}

TEST(AvHuff, NullArguments) {
  std::uint8_t out[64];
  const Bytes hunk = small_raw_hunk();
  EXPECT_EQ(kchd_decode_avhuff(nullptr, hunk.data(), static_cast<std::uint32_t>(hunk.size()), out, 64), KCHD_ERR_ARG);
  kchd* h = kchd_new();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(kchd_decode_avhuff(h, nullptr, 30, out, 64), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_decode_avhuff(h, hunk.data(), static_cast<std::uint32_t>(hunk.size()), nullptr, 64), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_decode_avhuff(h, nullptr, 0, out, 64), KCHD_ERR_DATA);
  kchd_free(h);
}

TEST(AvParse, HeaderChecks) {
  const Frame f = sample_frame(3, 5, 4, 2, 2, 3);
  Bytes good = decoded(f);
  kchd_av_frame p;
  EXPECT_EQ(kchd_av_parse(nullptr, good.size(), &p), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_av_parse(good.data(), good.size(), nullptr), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_av_parse(good.data(), 11, &p), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_av_parse(good.data(), good.size() - 1, &p), KCHD_ERR_DATA);
  Bytes tag = good;
  tag[3] = 'w';
  EXPECT_EQ(kchd_av_parse(tag.data(), tag.size(), &p), KCHD_ERR_DATA);
  Bytes many = good;
  many[5] = 17;
  EXPECT_EQ(kchd_av_parse(many.data(), many.size(), &p), KCHD_ERR_DATA);
  // No channels is a frame: every audio pointer null, the video right after the metadata.
  Bytes none = {'c', 'h', 'a', 'v', 0, 0, 0, 9, 0, 2, 0, 1, 1, 2, 3, 4};
  ASSERT_EQ(kchd_av_parse(none.data(), none.size(), &p), KCHD_OK);
  EXPECT_EQ(p.meta, nullptr);
  EXPECT_EQ(p.audio[0], nullptr);
  EXPECT_EQ(p.video, none.data() + 12);
  EXPECT_EQ(p.samples, 9u);
}

// Watches the A/V state's allocations; refuses the one numbered `refuse`.
struct Allocations {
  std::vector<std::uint64_t> sizes;
  int refuse = -1;
  static bool hook(void* user, std::uint64_t bytes) {
    auto* a = static_cast<Allocations*>(user);
    a->sizes.push_back(bytes);
    return static_cast<int>(a->sizes.size()) - 1 != a->refuse;
  }
};

struct HandleFree {
  void operator()(kchd* h) const { kchd_free(h); }
};
using HandlePtr = std::unique_ptr<kchd, HandleFree>;

TEST(AvHuff, OneHandleDecodesHunksInSequence) {
  // FLAC hunks of growing S make the channel buffer grow; the other codings in
  // between must not disturb it.
  const std::vector<std::pair<Frame, Audio>> frames = {
      {sample_frame(2, 1601, 32, 8, 0, 21), Audio::kFlac},    {sample_frame(2, 1602, 32, 8, 1, 22), Audio::kFlac},
      {sample_frame(1, 900, 64, 4, 0, 23), Audio::kHuffman},  {sample_frame(4, 100, 8, 8, 2, 24), Audio::kRaw},
      {sample_frame(1, 1000, 16, 2, 0, 25), Audio::kFlac},    {sample_frame(3, 4000, 720, 16, 0, 26), Audio::kFlac},
      {sample_frame(2, 1602, 720, 16, 0, 27), Audio::kHuffman},
  };
  HandlePtr h(kchd_new());
  Allocations seen;
  kchd__set_av_allocation_hook(h.get(), Allocations::hook, &seen);
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [f, coding] : frames) {
      const Bytes hunk = encode(f, coding);
      const std::size_t length = decoded(f).size() + 10;
      const Decoded on_handle = decode(hunk, length, h.get());
      ASSERT_EQ(on_handle.result, KCHD_OK);
      const Decoded alone = decode(hunk, length);
      ASSERT_EQ(alone.result, KCHD_OK);
      EXPECT_EQ(on_handle.out, alone.out);
      EXPECT_EQ(on_handle.out, decoded(f, length));
    }
  }
  // The decoder block, the FLAC buffer for 1601 samples, the lookup tables,
  // then only the growth of the FLAC buffer; nothing in the second pass.
  ASSERT_EQ(seen.sizes.size(), 5u);
  EXPECT_EQ(seen.sizes[1], 2u * 1601);
  EXPECT_EQ(seen.sizes[2], 3u * 65536 * 2);
  EXPECT_EQ(seen.sizes[3], 2u * 1602);
  EXPECT_EQ(seen.sizes[4], 2u * 4000);
}

TEST(AvHuff, AllocationFailuresLeaveTheHandleUsable) {
  const Frame f = sample_frame(2, 100, 8, 2, 0, 31);
  const Bytes hunk = encode(f, Audio::kFlac);
  const Bytes expected = decoded(f);
  // Decoder block, FLAC buffer, lookup tables, in that order.
  for (int refuse = 0; refuse < 3; ++refuse) {
    SCOPED_TRACE(refuse);
    HandlePtr h(kchd_new());
    Allocations a;
    a.refuse = refuse;
    kchd__set_av_allocation_hook(h.get(), Allocations::hook, &a);
    EXPECT_EQ(decode(hunk, expected.size(), h.get()).result, KCHD_ERR_NOMEM);
    kchd__set_av_allocation_hook(h.get(), nullptr, nullptr);
    const Decoded d = decode(hunk, expected.size(), h.get());
    ASSERT_EQ(d.result, KCHD_OK);
    EXPECT_EQ(d.out, expected);
  }
}

}  // namespace

// Writes small hunks of every audio coding as seed inputs for the A/V fuzz
// target (three leading bytes give the destination length). Run on demand:
//   KCHD_SEED_DIR=fuzz/seeds/fuzz_avhuff avhuff_test --gtest_also_run_disabled_tests --gtest_filter='*Seeds*'
TEST(AvSeeds, DISABLED_WriteFuzzSeeds) {
  const char* dir = std::getenv("KCHD_SEED_DIR");
  ASSERT_NE(dir, nullptr);
  const std::pair<const char*, Bytes> seeds[] = {
      {"raw", encode(sample_frame(2, 6, 8, 2, 2, 51), Audio::kRaw)},
      {"huffman", encode(sample_frame(3, 40, 16, 4, 0, 52), Audio::kHuffman)},
      {"flac", encode(sample_frame(1, 32, 4, 2, 1, 53), Audio::kFlac)},
      {"no_audio", encode(sample_frame(1, 0, 48, 6, 0, 54), Audio::kRaw)},
      {"runs", video_hunk(4, {{Tokens{7, 256}, Tokens{256}, Tokens{264}}, {Tokens{1, 2, 3, 4}, Tokens{9, 0}, Tokens{271}}})},
  };
  for (const auto& [name, hunk] : seeds) {
    Bytes seed{0, 16, 0};  // 4096 bytes of destination, more than each frame needs
    ASSERT_EQ(decode(hunk, 4096).result, KCHD_OK);
    seed.insert(seed.end(), hunk.begin(), hunk.end());
    write_file(std::filesystem::path(dir) / name, seed);
  }
}
