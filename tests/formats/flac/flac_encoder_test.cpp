// The FLAC encoder: every output decodes to exactly its input through our
// raw-mode decoder and through libFLAC, for every level, channel count, bit
// depth, sample rate code and block size code; the subframe kinds it must
// choose (verbatim for noise, constant for silence and DC, wasted bits, side
// channels for mono in stereo); the room limit; bad arguments; the hunk
// codecs' decoding path; and output bytes that neither the processor's kernels
// nor a second run may change, pinned by digest.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "flac_enc_test_util.h"
#include "kchd_internal.h"
#include "kflac_enc.h"
#include "kflac_test_hooks.h"
#include "test_support.h"

using namespace flacenctest;

namespace {

constexpr int kDefault = KFLAC_ENC_LEVEL_DEFAULT;
constexpr int kMax = KFLAC_ENC_LEVEL_MAX;

#ifdef KFLAC_TEST_SMALL
constexpr std::size_t kFrames = 6000;
#else
constexpr std::size_t kFrames = 20000;
#endif

struct Case {
  Kind kind;
  Format format;
  std::size_t frames;
  unsigned block;
};

std::string name(const Case& c, int level) {
  return std::string(kind_name(c.kind)) + " ch" + std::to_string(c.format.channels) + " " +
         std::to_string(c.format.bits) + "bit " + std::to_string(c.format.rate) + "Hz frames " +
         std::to_string(c.frames) + " block " + std::to_string(c.block) + " level " + std::to_string(level);
}

// Encodes, walks the frames and decodes both ways; returns the bytes.
Bytes round_trip(const Case& c, int level, const Pcm& pcm) {
  SCOPED_TRACE(name(c, level));
  const Bytes out = encode(c.format, level, pcm, c.block);
  const std::vector<FrameInfo> frames = walk(out);
  const std::size_t blocks = (c.frames + c.block - 1) / c.block;
  EXPECT_EQ(frames.size(), blocks);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].number, i);
    EXPECT_EQ(frames[i].block_size, i + 1 < blocks ? c.block : c.frames - i * c.block);
  }
  kflac_enc* e = kflac_enc_new(c.format.channels, c.format.bits, c.format.rate, level);
  EXPECT_LE(out.size(), kflac_enc_bound(e, c.frames, c.block));
  kflac_enc_free(e);
  EXPECT_EQ(decode_ours(c.format, out, c.block, c.frames), scaled(pcm, c.format.bits));
  EXPECT_EQ(decode_peer(c.format, out, c.block, c.frames), pcm);
  return out;
}

TEST(FlacEncoder, RoundTripsEveryLevel) {
  const Case cases[] = {
      {Kind::music, {2, 16, 44100}, kFrames, 4096},
      {Kind::chirp, {1, 16, 48000}, kFrames, 2352},
      {Kind::square, {2, 16, 44100}, kFrames / 2, 1152},
  };
  for (const Case& c : cases) {
    const Pcm pcm = make_pcm(c.kind, c.format.channels, c.format.bits, c.frames);
    for (int level = KFLAC_ENC_LEVEL_MIN; level <= KFLAC_ENC_LEVEL_MAX; ++level) round_trip(c, level, pcm);
  }
}

// Depths, channel counts, rates (table codes, kHz, Hz, tens of Hz, none) and
// block sizes (table codes, 8- and 16-bit fields, a short last block).
TEST(FlacEncoder, RoundTripsFormatsAndBlockSizes) {
  const Case cases[] = {
      {Kind::music, {1, 4, 8000}, 3000, 576},
      {Kind::music, {2, 8, 22050}, 5000, 192},
      {Kind::music, {2, 10, 11025}, 5000, 1000},
      {Kind::chirp, {3, 12, 96000}, 5000, 256},
      {Kind::music, {2, 16, 384000}, 5000, 200},
      {Kind::music, {2, 16, 700001}, 5000, 4608},
      {Kind::music, {8, 16, 44100}, 3000, 1024},
      {Kind::music, {5, 13, 32000}, 3000, 16},
      {Kind::music, {2, 16, 44100}, 20000, 16384},
      {Kind::chirp, {2, 16, 44100}, 4097, 4096},   // a last block of one sample
      {Kind::chirp, {1, 16, 44100}, 4100, 4096},   // of four: too short to predict
      {Kind::music, {2, 16, 44100}, 2352 * 2 + 17, 2352},
      {Kind::music, {2, 15, 44100}, 40000, 16},    // frame numbers of three bytes
  };
  for (const Case& c : cases) {
    const Pcm pcm = make_pcm(c.kind, c.format.channels, c.format.bits, c.frames, 7);
    for (int level : {0, 3, kDefault, kMax}) round_trip(c, level, pcm);
  }
}

// Signals with an obvious best coding, and what the frames must hold.
TEST(FlacEncoder, ChoosesTheObviousSubframes) {
  struct Expect {
    Case c;
    std::uint8_t first_subframe;  // header byte of the first subframe of every frame
    std::uint32_t max_frame_bytes;
  };
  // Verbatim mono 16-bit: 1 + 2n bytes of subframe, a header of at most 8, 2 of CRC.
  const Expect cases[] = {
      {{Kind::noise, {1, 16, 44100}, 8192, 4096}, 0x02, 1 + 2 * 4096 + 8 + 2},
      {{Kind::silence, {2, 16, 44100}, 8192, 4096}, 0x00, 16},
      {{Kind::dc, {2, 12, 44100}, 8192, 2352}, 0x00, 16},
      {{Kind::silence, {1, 4, 44100}, 100, 16}, 0x00, 12},
  };
  for (const Expect& x : cases) {
    const Pcm pcm = make_pcm(x.c.kind, x.c.format.channels, x.c.format.bits, x.c.frames, 3);
    for (int level = KFLAC_ENC_LEVEL_MIN; level <= KFLAC_ENC_LEVEL_MAX; ++level) {
      const Bytes out = round_trip(x.c, level, pcm);
      SCOPED_TRACE(name(x.c, level));
      for (const FrameInfo& f : walk(out)) {
        EXPECT_EQ(f.first_subframe, x.first_subframe);
        EXPECT_LE(f.bytes, x.max_frame_bytes);
      }
    }
  }
}

TEST(FlacEncoder, ShiftsOutWastedBits) {
  const Case c{Kind::wasted, {2, 16, 44100}, kFrames, 4096};
  const Pcm pcm = make_pcm(c.kind, 2, 16, c.frames);
  for (int level : {0, kDefault}) {
    const Bytes out = round_trip(c, level, pcm);
    for (const FrameInfo& f : walk(out)) EXPECT_EQ(f.first_subframe & 1, 1) << name(c, level);
    // The same music with its low bits present costs about 3 bits a sample more.
    Pcm noisy = pcm;
    for (std::size_t i = 0; i < noisy.size(); i += 3) noisy[i] = static_cast<std::int16_t>(noisy[i] | 5);
    EXPECT_LT(out.size() + pcm.size() * 2 / 8, encode(c.format, level, noisy, c.block).size());
  }
}

// Identical channels: every frame codes a side channel, constant zero, and the
// stereo output costs little more than the mono one.
TEST(FlacEncoder, MonoInStereoCodesASilentSide) {
  const Case c{Kind::mono_stereo, {2, 16, 44100}, kFrames, 4096};
  const Pcm pcm = make_pcm(c.kind, 2, 16, c.frames);
  Pcm mono(c.frames);
  for (std::size_t i = 0; i < c.frames; ++i) mono[i] = pcm[2 * i];
  for (int level = KFLAC_ENC_LEVEL_MIN; level <= KFLAC_ENC_LEVEL_MAX; ++level) {
    const Bytes out = round_trip(c, level, pcm);
    const std::vector<FrameInfo> frames = walk(out);
    for (const FrameInfo& f : frames) EXPECT_GE(f.assignment, 8u) << name(c, level);
    EXPECT_LE(out.size(), encode({1, 16, 44100}, level, mono, c.block).size() + 4 * frames.size())
        << name(c, level);
  }
}

// Correlated music: the stereo modes are used, and searching more never costs
// more than level 0's fixed predictors.
TEST(FlacEncoder, HigherLevelsSearchMore) {
  const Case c{Kind::music, {2, 16, 44100}, kFrames, 4096};
  const Pcm pcm = make_pcm(c.kind, 2, 16, c.frames, 5);
  const std::size_t level0 = encode(c.format, 0, pcm, c.block).size();
  const Bytes best = encode(c.format, KFLAC_ENC_LEVEL_MAX, pcm, c.block);
  EXPECT_LT(best.size(), level0);
  bool decorrelated = false;
  for (const FrameInfo& f : walk(best)) decorrelated |= f.assignment >= 8;
  EXPECT_TRUE(decorrelated);
}

TEST(FlacEncoder, StopsWhenTheFramesDoNotFit) {
  const Format f{2, 16, 44100};
  const Pcm pcm = make_pcm(Kind::music, 2, 16, 10000, 9);
  const Bytes full = encode(f, KFLAC_ENC_LEVEL_DEFAULT, pcm, 2352);
  kflac_enc* e = kflac_enc_new(2, 16, 44100, KFLAC_ENC_LEVEL_DEFAULT);
  Bytes out(full.size());
  std::uint64_t size = 1;
  struct Room {
    std::uint64_t capacity;
    std::int32_t result;
  };
  for (const Room& r : {Room{full.size(), KFLAC_ENC_OK}, Room{full.size() - 1, KFLAC_ENC_NO_ROOM},
                        Room{10, KFLAC_ENC_NO_ROOM}, Room{0, KFLAC_ENC_NO_ROOM}}) {
    EXPECT_EQ(kflac_encode(e, pcm.data(), 10000, 2352, out.data(), r.capacity, &size), r.result) << r.capacity;
    EXPECT_EQ(size, r.result == KFLAC_ENC_OK ? full.size() : 0u);
  }
  EXPECT_EQ(out, full);
  EXPECT_EQ(kflac_encode(e, pcm.data(), 10000, 2352, nullptr, 0, &size), KFLAC_ENC_NO_ROOM);
  kflac_enc_free(e);
}

TEST(FlacEncoder, RefusesBadArguments) {
  struct New {
    std::uint32_t channels, bits;
    int level;
  };
  for (const New& n : {New{0, 16, 5}, New{9, 16, 5}, New{2, 3, 5}, New{2, 17, 5}, New{2, 16, -1}, New{2, 16, 9}})
    EXPECT_EQ(kflac_enc_new(n.channels, n.bits, 44100, n.level), nullptr) << n.channels << " " << n.bits;
  kflac_enc_free(nullptr);

  kflac_enc* e = kflac_enc_new(1, 8, 44100, 0);
  ASSERT_NE(e, nullptr);
  std::int16_t pcm[64] = {};
  std::uint8_t out[4096];
  std::uint64_t size = 7;
  EXPECT_EQ(kflac_encode(e, pcm, 64, 16, out, sizeof out, nullptr), KFLAC_ENC_BAD_ARGUMENT);
  EXPECT_EQ(kflac_encode(nullptr, pcm, 64, 16, out, sizeof out, &size), KFLAC_ENC_BAD_ARGUMENT);
  EXPECT_EQ(size, 0u);
  for (std::uint32_t block : {0u, 15u, 16385u})
    EXPECT_EQ(kflac_encode(e, pcm, 64, block, out, sizeof out, &size), KFLAC_ENC_BAD_ARGUMENT) << block;
  EXPECT_EQ(kflac_encode(e, nullptr, 64, 16, out, sizeof out, &size), KFLAC_ENC_BAD_ARGUMENT);
  EXPECT_EQ(kflac_encode(e, pcm, (std::uint64_t{1} << 31) * 16 + 1, 16, out, sizeof out, &size),
            KFLAC_ENC_BAD_ARGUMENT);
  // Samples outside 8 bits, at either end.
  for (std::int16_t bad : {std::int16_t{128}, std::int16_t{-129}, std::int16_t{-32768}}) {
    pcm[40] = bad;
    EXPECT_EQ(kflac_encode(e, pcm, 64, 16, out, sizeof out, &size), KFLAC_ENC_BAD_ARGUMENT) << bad;
  }
  pcm[40] = -128;
  EXPECT_EQ(kflac_encode(e, pcm, 64, 16, out, sizeof out, &size), KFLAC_ENC_OK);
  EXPECT_EQ(kflac_encode(e, nullptr, 0, 16, nullptr, 0, &size), KFLAC_ENC_OK);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(kflac_enc_bound(nullptr, 100, 16), 0u);
  EXPECT_EQ(kflac_enc_bound(e, 100, 15), 0u);
  EXPECT_EQ(kflac_enc_bound(e, ~std::uint64_t{0}, 16), ~std::uint64_t{0});
  kflac_enc_free(e);
}

// The hunk codecs decode with the container's own parameters: "cdfl" hunks of
// 8 CD frames with a block size of 4704 halved to 2352, the subcode's bytes
// right after the FLAC frames; "flac" hunks with the hunk's PCM frames as the
// maximum block size.
TEST(FlacEncoder, DecodesThroughTheHunkCodecsPath) {
  const Format cd{2, 16, 44100};
  for (int level : {0, kDefault, kMax}) {
    const Pcm hunk = make_pcm(Kind::music, 2, 16, 8 * 588, 11);
    Bytes payload = encode(cd, level, hunk, 2352);
    const std::size_t flac_bytes = payload.size();
    payload.insert(payload.end(), {0xAB, 0xCD, 0xEF});  // stands in for the subcode stream
    Pcm out(hunk.size());
    const kchd_detail::FlacResult r =
        kchd_detail::decode_flac_frames(payload.data(), payload.size(), out.data(), 8 * 588, 2, 2352);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.frames, 8u * 588);
    EXPECT_EQ(r.consumed, flac_bytes);
    EXPECT_EQ(out, hunk) << "cdfl, level " << level;

    const Pcm small = make_pcm(Kind::chirp, 2, 16, 2048, 12);  // a hunk of 8 KiB
    const Bytes frames = encode(cd, level, small, 1024);
    Pcm out2(small.size());
    const kchd_detail::FlacResult r2 =
        kchd_detail::decode_flac_frames(frames.data(), frames.size(), out2.data(), 2048, 2, 2048);
    EXPECT_EQ(r2.frames, 2048u);
    EXPECT_EQ(out2, small) << "flac, level " << level;
  }
}

// The AVX2 kernels, where the processor has them, write the portable kernels'
// bytes; and a second run of one encoder writes the first run's.
TEST(FlacEncoder, KernelsAndRepeatsGiveTheSameBytes) {
  const Format f{2, 16, 44100};
  const Pcm pcm = make_pcm(Kind::music, 2, 16, kFrames, 13);
  const Pcm chirp = make_pcm(Kind::chirp, 2, 16, kFrames, 14);
  for (int level = KFLAC_ENC_LEVEL_MIN; level <= KFLAC_ENC_LEVEL_MAX; ++level) {
    for (const Pcm* in : {&pcm, &chirp}) {
      kflac_enc* e = kflac_enc_new(2, 16, 44100, level);
      Bytes runs[3];
      for (int run = 0; run < 3; ++run) {
        kflac_enc__use_portable_kernels_for_testing(e, run == 2);
        runs[run].resize(kflac_enc_bound(e, kFrames, 4096));
        std::uint64_t size = 0;
        EXPECT_EQ(kflac_encode(e, in->data(), kFrames, 4096, runs[run].data(), runs[run].size(), &size), 0);
        runs[run].resize(size);
      }
      kflac_enc_free(e);
      EXPECT_EQ(runs[0], runs[1]) << "level " << level;
      EXPECT_EQ(runs[0], runs[2]) << "level " << level;
      EXPECT_EQ(runs[0], encode(f, level, *in, 4096)) << "level " << level;
    }
  }
}

// Digests of the output (the first 8 hex digits of its SHA-256 at levels 0,
// 2, 5 and 8) taken from a known-good encoder: any change of output that speed
// work brings shows here. They depend on the generators as well.
TEST(FlacEncoder, OutputBytesArePinned) {
  struct Pinned {
    Kind kind;
    Format format;
    unsigned block;
    const char* digests;
  };
  const Pinned cases[] = {
      {Kind::music, {2, 16, 44100}, 2352, "0f9e5aa3 fb57442e 5be444cf a289386c"},
      {Kind::chirp, {1, 16, 48000}, 4096, "6128d3e4 876275bb d867d63e 9128eaf9"},
      {Kind::wasted, {2, 12, 44100}, 1152, "f160c9a5 fe8e0501 991e35ae 27239a2e"},
  };
  for (const Pinned& p : cases) {
    const Pcm pcm = make_pcm(p.kind, p.format.channels, p.format.bits, 9408, 21);
    std::string got;
    for (int level : {0, 2, 5, 8}) {
      if (!got.empty()) got += ' ';
      got += testsupport::sha256_hex(encode(p.format, level, pcm, p.block)).substr(0, 8);
    }
    EXPECT_EQ(got, p.digests) << kind_name(p.kind);
  }
}

}  // namespace
