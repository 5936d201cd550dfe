// Differential tests: frames made by libFLAC's encoder from generated PCM,
// decoded in raw mode and compared with the source under the 16-bit and float
// output rules; span splitting; the consumed count; fast paths against the
// portable ones.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "flac_peer.h"
#include "flac_test_util.h"
#include "kflac.h"
#include "flac_crc16.h"
#include "kflac_test_hooks.h"
#include "test_support.h"

using namespace flactest;

namespace {

#ifdef KFLAC_TEST_SMALL
constexpr std::size_t kSeconds100 = 25;  // hundredths of a second of audio per case
#else
constexpr std::size_t kSeconds100 = 100;
#endif

struct Case {
  Signal signal;
  unsigned channels, bits, level, block;
};

std::string case_name(const Case& c) {
  return std::string(signal_name(c.signal)) + " ch" + std::to_string(c.channels) + " " + std::to_string(c.bits) +
         "bit level" + std::to_string(c.level) + " block" + std::to_string(c.block);
}

std::vector<Case> matrix() {
  std::vector<Case> cases;
  for (unsigned level = 0; level <= 8; ++level) cases.push_back({Signal::music, 2, 16, level, 4096});
  for (Signal s : {Signal::speech, Signal::music, Signal::noise, Signal::silence, Signal::square})
    for (unsigned bits : {16u, 24u}) cases.push_back({s, 2, bits, 8, 4096});
  for (unsigned bits : {8u, 12u, 20u, 32u})
    for (unsigned level : {1u, 8u}) {
      cases.push_back({Signal::music, 2, bits, level, 4096});
      cases.push_back({Signal::speech, 2, bits, level, 1152});
    }
  cases.push_back({Signal::noise, 2, 32, 5, 4096});
  cases.push_back({Signal::square, 2, 32, 5, 4096});
  for (unsigned ch = 1; ch <= 8; ++ch) cases.push_back({Signal::music, ch, 16, 5, 4096});
  cases.push_back({Signal::speech, 6, 24, 8, 2048});
  for (unsigned block : {16u, 192u, 576u, 1000u, 2352u, 4608u, 16384u, 65535u})
    cases.push_back({block < 4096 ? Signal::speech : Signal::music, 2, 16, 5, block});
  return cases;
}

struct Encoding {
  std::vector<std::int32_t> pcm;
  flacpeer::Encoded enc;
  kflac_params params;
};

bool encode_case(const Case& c, Encoding& e) {
  const std::size_t frames = std::max<std::size_t>(44100 * kSeconds100 / 100, 2 * c.block + 17);
  e.pcm = make_pcm(c.signal, c.channels, c.bits, frames, c.level + 7 * c.bits);
  flacpeer::EncodeOptions o;
  o.channels = c.channels;
  o.bits = c.bits;
  o.level = c.level;
  o.block_size = c.block;
  e.params = {44100, c.channels, c.bits, c.block};
  return flacpeer::encode(e.pcm, o, e.enc);
}

void expect_matches(const Encoding& e, bool as_float, const std::string& what) {
  const std::uint64_t frames = e.pcm.size() / e.params.channels;
  const DecodeRun run = decode(e.params, e.enc.frames, as_float, frames + e.params.max_block_size);
  ASSERT_EQ(run.last, 1) << what;
  ASSERT_EQ(run.errors, 0) << what;
  ASSERT_EQ(run.frames, frames) << what;
  if (as_float) {
    const auto want = expect_f32(e.pcm, e.params.bits_per_sample);
    ASSERT_EQ(0, std::memcmp(run.f32.data(), want.data(), want.size() * sizeof(float))) << what;
  } else {
    ASSERT_TRUE(run.s16 == expect_s16(e.pcm, e.params.bits_per_sample)) << what;
  }
}

class CpuCaps {
 public:
  // Restores automatic detection by marking the real values again.
  ~CpuCaps() { kflac__detect_cpu_caps_for_testing(); }
  static bool has_lzcnt() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0x80000001u), "c"(0));
    return (c >> 5) & 1;
#else
    return false;
#endif
  }
  static bool has_clmul() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
#else
    return false;
#endif
  }
};

}  // namespace

TEST(KflacDecode, EncoderMatrixMatchesSource) {
  std::set<unsigned> stereo_modes;
  for (const Case& c : matrix()) {
    Encoding e;
    if (!encode_case(c, e)) {
      ADD_FAILURE() << "encoder refused " << case_name(c);
      continue;
    }
    if (c.channels == 2)
      for (std::size_t i = 0, start = 0; i < e.enc.frame_ends.size(); start = e.enc.frame_ends[i++])
        stereo_modes.insert(e.enc.frames[start + 3] >> 4);
    expect_matches(e, false, case_name(c) + " s16");
    expect_matches(e, true, case_name(c) + " f32");
  }
  // Every stereo decorrelation occurred somewhere in the matrix.
  EXPECT_EQ(stereo_modes, (std::set<unsigned>{1, 8, 9, 10}));
}

// The SSE2 output routines, the LZCNT zero-run counter and the carry-less
// multiply CRC-16 against the portable paths, on the same frames.
TEST(KflacDecode, FastPathsMatchPortable) {
  CpuCaps restore;
  const bool lzcnt = CpuCaps::has_lzcnt();
  const bool clmul = CpuCaps::has_clmul();
  for (const Case& c : {Case{Signal::music, 2, 16, 8, 4096}, Case{Signal::speech, 2, 24, 5, 1152},
                        Case{Signal::noise, 2, 20, 1, 4608}, Case{Signal::square, 2, 8, 8, 192},
                        Case{Signal::music, 2, 32, 8, 4096}, Case{Signal::music, 3, 16, 5, 4096}}) {
    Encoding e;
    ASSERT_TRUE(encode_case(c, e));
    for (int sse2 = 0; sse2 <= 1; ++sse2)
      for (int lz = 0; lz <= (lzcnt ? 1 : 0); ++lz)
        for (int cl = 0; cl <= (clmul ? 1 : 0); ++cl) {
          kflac__set_cpu_caps_for_testing(sse2, lz, cl);
          const std::string what = case_name(c) + " sse2=" + std::to_string(sse2) + " lzcnt=" + std::to_string(lz) +
                                   " clmul=" + std::to_string(cl);
          expect_matches(e, false, what);
          expect_matches(e, true, what);
        }
  }
}

// The carry-less multiply CRC-16 against the tables, from any register, at
// every length up to a few hundred bytes and every start within 16 bytes, and
// over a large buffer.
TEST(KflacDecode, Crc16ClmulMatchesTables) {
  if (!CpuCaps::has_clmul()) GTEST_SKIP() << "no PCLMULQDQ";
  Bytes data(1 << 20);
  std::uint32_t x = 12345;
  for (auto& b : data) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  for (std::size_t start = 0; start < 16; ++start)
    for (std::size_t n = 0; n <= 400; ++n) {
      const std::uint16_t reg = static_cast<std::uint16_t>(start * 7919 + n * 31);
      ASSERT_EQ(kflac__crc16_clmul(reg, data.data() + start, n), kflac__crc16_bytes(reg, data.data() + start, n))
          << "start " << start << " length " << n;
    }
  EXPECT_EQ(kflac__crc16_clmul(0xBEEF, data.data() + 3, data.size() - 3),
            kflac__crc16_bytes(0xBEEF, data.data() + 3, data.size() - 3));
  // All ones, all zeros: the register alone, and a message of 0xFF bytes.
  const Bytes ones(1000, 0xFF), zeros(1000, 0);
  EXPECT_EQ(kflac__crc16_clmul(0xFFFF, zeros.data(), zeros.size()), kflac__crc16_bytes(0xFFFF, zeros.data(), zeros.size()));
  EXPECT_EQ(kflac__crc16_clmul(0, ones.data(), ones.size()), kflac__crc16_bytes(0, ones.data(), ones.size()));
  // A known value: the CRC-16 (polynomial 0x8005, MSB first, initial 0) of "123456789".
  const std::uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(kflac__crc16_bytes(0, check, 9), 0xFEE8);
}

// Handing the payload over in pieces gives the same PCM as one span, wherever
// the cuts fall (inside headers, subframes, CRCs and across read-ahead lines).
TEST(KflacDecode, SplitAtEveryByteMatchesOneSpan) {
  Encoding e;
  ASSERT_TRUE(encode_case({Signal::speech, 2, 16, 5, 576}, e));
  // Enough frames to cross a 4096-byte read-ahead line, few enough to try every cut.
  std::size_t frames = 0;
  while (frames < e.enc.frame_ends.size() && e.enc.frame_ends[frames] < 6000) ++frames;
  ++frames;
  Bytes payload(e.enc.frames.begin(), e.enc.frames.begin() + static_cast<std::ptrdiff_t>(e.enc.frame_ends[frames - 1]));
  const std::uint64_t pcm_frames = frames * 576;
  const DecodeRun whole = decode(e.params, payload, false, pcm_frames + 576);
  ASSERT_EQ(whole.last, 1);
  ASSERT_EQ(whole.frames, pcm_frames);
  std::vector<std::int16_t> want = expect_s16(e.pcm, 16);
  want.resize(pcm_frames * 2);
  ASSERT_TRUE(whole.s16 == want);
  for (std::size_t cut = 1; cut < payload.size(); ++cut) {
    const DecodeRun split = decode_spans(e.params, payload, {cut}, false, pcm_frames + 576);
    ASSERT_EQ(split.last, 1) << "cut at " << cut;
    ASSERT_TRUE(split.s16 == want) << "cut at " << cut;
  }
  // Many small spans of random length, including single bytes.
  testsupport::Rng rng(5);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0; at < payload.size();) cuts.push_back(at += 1 + rng.below(round < 2 ? 2 : 700));
    const DecodeRun split = decode_spans(e.params, payload, cuts, round % 2 == 1, pcm_frames + 576);
    ASSERT_EQ(split.last, 1) << "round " << round;
    ASSERT_EQ(split.frames, pcm_frames) << "round " << round;
  }
}

// The way CD audio hunks use the decoder: one span with the whole payload and
// other data after the frames, an output buffer of exactly the PCM frames, and
// steps until none deliver. The consumed counts add up to the frames' length.
TEST(KflacDecode, ConsumedCountFindsTheEndOfTheFrames) {
  for (unsigned block : {2352u, 4096u}) {
    const std::size_t pcm_frames = 588 * 24;
    auto pcm = make_pcm(Signal::music, 2, 16, pcm_frames, block);
    flacpeer::Encoded enc;
    ASSERT_TRUE(flacpeer::encode(pcm, {2, 16, 44100, 8, block}, enc));
    Bytes payload = enc.frames;
    const Bytes trailer = testsupport::random_data(3000, block);
    payload.insert(payload.end(), trailer.begin(), trailer.end());

    const kflac_params p{44100, 2, 16, block};
    kflac* f = kflac_new_raw(&p);
    ASSERT_NE(f, nullptr);
    std::vector<std::int16_t> out(pcm_frames * 2);
    kflac_set_out_s16(f, out.data(), pcm_frames);
    kflac_set_in(f, payload.data(), payload.size());
    std::uint64_t consumed_total = 0, frames_total = 0, consumed = 0, frames = 0;
    int rc;
    while ((rc = kflac_process(f, &consumed, &frames)) == 0 && frames) {
      consumed_total += consumed;
      frames_total += frames;
      EXPECT_EQ(kflac_tell(f), frames_total);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(kflac_span_taken(f), 0u);
    EXPECT_EQ(frames_total, pcm_frames);
    EXPECT_EQ(consumed_total, enc.frames.size()) << "block " << block;
    EXPECT_TRUE(out == expect_s16(pcm, 16));
    kflac_free(f);
  }
}
