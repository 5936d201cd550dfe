// Frames built field by field: header forms, subframe types and residual
// codings an encoder rarely or never writes, the output rules, damaged and
// malformed frames, and the handle's step protocol.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "flac_internal.h"
#include "flac_tables.h"
#include "flac_test_util.h"
#include "kflac.h"
#include "kflac_test_hooks.h"
#include "test_support.h"

using namespace flactest;
using Values = std::vector<std::int64_t>;

namespace {

// Depths with no case here, such as 1, 4, 10 or 17, yield 0, the code that leaves the depth to the
// stream's own parameters. Frames built with it decode correctly only when params() gets the same
// depth.
unsigned size_code_for(unsigned bits) {
  switch (bits) {
    case 8: return 1;
    case 12: return 2;
    case 16: return 4;
    case 20: return 5;
    case 24: return 6;
    case 32: return 7;
    default: return 0;
  }
}

// A smooth signal with some noise, `bits` wide.
Values wave(std::size_t n, unsigned bits, std::uint32_t seed) {
  // The peak stays inside the depth: the sine reaches 0.6 of full scale and the noise adds at most
  // 1% of that. At 16 bits this is about 19661 plus 197, well below 32767, so no clamp is needed.
  // The seed also sets the pitch, through seed % 5 + 1.
  testsupport::Rng rng(seed);
  const double amp = std::ldexp(0.6, static_cast<int>(bits) - 1);
  Values v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = std::llround(amp * std::sin(0.013 * static_cast<double>(i * (seed % 5 + 1))) +
                        amp * 0.01 * (static_cast<double>(rng.below(2001)) / 1000.0 - 1.0));
  return v;
}

// The values are the numbers to be coded, with wasted bits already shifted out, while width counts
// the wasted bits too. A 16-bit subframe with 3 wasted bits thus keeps width 16 and holds values
// of 13 bits.
SubframeDesc sub(SubframeDesc::Kind kind, Values values, unsigned width, unsigned order = 0) {
  SubframeDesc s;
  s.kind = kind;
  s.values = std::move(values);
  s.width = width;
  s.order = order;
  return s;
}

// The block size is the length of the first subframe's values, so at least one subframe must be
// given; at() throws on an empty list. Tests that need a header disagreeing with its content
// overwrite block_size on the result.
FrameDesc frame(unsigned assignment, unsigned bits, std::vector<SubframeDesc> subs, std::uint64_t number = 0) {
  FrameDesc f;
  f.block_size = static_cast<unsigned>(subs.at(0).values.size());
  f.assignment = assignment;
  f.size_code = size_code_for(bits);
  f.number = number;
  f.subframes = std::move(subs);
  return f;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The sample rate is fixed at 44100. The default max_block of 4096 is the limit that the test with
// a 4097-sample block exceeds by one.
kflac_params params(unsigned channels, unsigned bits, unsigned max_block = 4096) {
  return {44100, channels, bits, max_block};
}

// Expected interleaved output of independent channels (values include wasted bits).
std::vector<std::int16_t> want_s16(const std::vector<Values>& ch, unsigned bits) {
  // The first channel sets the length, and the other channels must be at least as long. One sample
  // of every channel is written before the next index, which gives the interleaved order of the
  // decoder's output.
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < ch[0].size(); ++i)
    for (const auto& c : ch) out.push_back(expect_s16(c[i], bits));
  return out;
}
std::vector<float> want_f32(const std::vector<Values>& ch, unsigned bits) {
  std::vector<float> out;
  for (std::size_t i = 0; i < ch[0].size(); ++i)
    for (const auto& c : ch) out.push_back(expect_f32(c[i], bits));
  return out;
}

// The shift is done on unsigned values so that negative samples keep their two's complement bits:
// -3 shifted by 2 gives -12.
Values shifted(const Values& v, unsigned by) {
  Values out(v);
  for (auto& x : out) x = static_cast<std::int64_t>(static_cast<std::uint64_t>(x) << by);
  return out;
}

}  // namespace

TEST(KflacTables, MatchBitwiseCrcs) {
  for (unsigned n = 0; n < 256; ++n) {
    const std::uint8_t byte = static_cast<std::uint8_t>(n);
    // An entry must equal the CRC of that single byte, worked out bit by bit from a zero start.
    EXPECT_EQ(kflac__crc8_table[n], crc8(&byte, 1));
    // Slice k holds the CRC of a byte followed by k zero bytes, which is why the rest of run stays
    // zero and the length grows with k. Eight such slices let the CRC advance 8 bytes at a time.
    std::uint8_t run[8] = {byte};
    for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(kflac__crc16_slices[k][n], crc16(run, k + 1)) << k << " " << n;
  }
  // An entry is the number of leading zeros in a 4-bit value plus one: 1 has 31 leading zeros in
  // 32 bits, so 4, and 8 has 28, so 1. Zero has no set bit and is marked by 0.
  for (unsigned v = 0; v < 16; ++v) EXPECT_EQ(clz_table_4[v], v ? static_cast<unsigned>(std::countl_zero(v)) - 27 : 0u);
  const Bytes data = testsupport::random_data(1000, 9);
  // The lengths lie on both sides of the 8-byte slice, with the empty run and a long one that
  // leaves 7 bytes over.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 999u})
    EXPECT_EQ(kflac__crc16_bytes(0, data.data(), n), crc16(data.data(), n));
}

TEST(KflacApi, NewRawChecksParameters) {
  // The rows sit at and just past the limits: 1 to 8 channels, 1 to 32 bits and a maximum block of
  // 1 to 65535. A sample rate of 0 is accepted.
  struct Row {
    kflac_params p;
    bool ok;
  } rows[] = {{{44100, 0, 16, 4096}, false},  {{44100, 9, 16, 4096}, false}, {{44100, 2, 0, 4096}, false},
              {{44100, 2, 33, 4096}, false},  {{44100, 2, 16, 0}, false},    {{44100, 2, 16, 65536}, false},
              {{44100, 8, 16, 4096}, true},   {{44100, 2, 32, 4096}, true},  {{44100, 1, 1, 65535}, true},
              {{0, 1, 16, 1}, true}};
  for (const Row& r : rows) {
    kflac* f = kflac_new_raw(&r.p);
    EXPECT_EQ(f != nullptr, r.ok) << r.p.channels << " " << r.p.bits_per_sample << " " << r.p.max_block_size;
    if (f) {
      // The format must come back byte for byte as it was given, including a rate of 0.
      EXPECT_EQ(std::memcmp(kflac_format(f), &r.p, sizeof(r.p)), 0);
      EXPECT_EQ(kflac_tell(f), 0u);
    }
    kflac_free(f);
  }
  EXPECT_EQ(kflac_new_raw(nullptr), nullptr);

  // Calls on a null handle must return without touching memory. The counts start at 9 so that the
  // check on their sum proves kflac_process clears both even when it refuses the handle.
  kflac_free(nullptr);
  kflac_set_in(nullptr, nullptr, 0);
  kflac_set_out_s16(nullptr, nullptr, 0);
  kflac_set_out_f32(nullptr, nullptr, 0);
  kflac_set_eof(nullptr);
  kflac_reset(nullptr);
  kflac_seek_resumed(nullptr, 5);
  std::uint64_t c = 9, n = 9;
  EXPECT_EQ(kflac_process(nullptr, &c, &n), -2);
  EXPECT_EQ(c + n, 0u);
  EXPECT_EQ(kflac_span_taken(nullptr), 0u);
  EXPECT_EQ(kflac_min_input(nullptr), 0u);
  EXPECT_EQ(kflac_format(nullptr), nullptr);
  EXPECT_EQ(kflac_tell(nullptr), 0u);
}

TEST(KflacApi, MinInput) {
  // The expected values follow twice the PCM bytes of a maximum block plus 128, but at least
  // 32768. For 4096 stereo frames of 16 bits that is 2 * 4096 * 2 * 2 + 128 = 32896; for 2352 it
  // would be 18944, so the floor applies.
  for (auto [p, want] : {std::pair{params(2, 16, 4096), 32896ull}, std::pair{params(2, 16, 2352), 32768ull},
                         std::pair{params(8, 24, 65535), 2ull * 65535 * 8 * 3 + 128}}) {
    kflac* f = kflac_new_raw(&p);
    EXPECT_EQ(kflac_min_input(f), want);
    kflac_free(f);
  }
}

TEST(KflacOutput, ConversionRules) {
  // Narrowing to 16 bits shifts right and so rounds down: -9 at 20 bits becomes -9 >> 4 = -1,
  // where dividing would give 0. Shallower samples are shifted up, and the float is the value over
  // 2^(bits-1). The largest 32-bit value rounds to exactly 1.0f because a float has 24 bits of
  // precision.
  struct Row {
    unsigned bits;
    std::int64_t v;
    std::int16_t s16;
    float f32;
  } rows[] = {
      {8, -128, -32768, -1.0f},        {24, -1, -1, -0x1p-23f},          {24, 8388607, 32767, 8388607 * 0x1p-23f},
      {20, -9, -1, -9 * 0x1p-19f},     {16, -32768, -32768, -1.0f},      {16, 32767, 32767, 0.999969482421875f},
      {32, 2147483647, 32767, 1.0f},   {32, -2147483647 - 1, -32768, -1.0f}, {1, -1, -32768, -1.0f},
      {4, 7, 7 << 12, 0.875f},         {12, -2048, -32768, -1.0f},       {17, 3, 1, 3 * 0x1p-16f},
  };
  for (const Row& r : rows) {
    // Depths without a size code of their own work here because the decoder below is created with
    // the same r.bits.
    const Bytes fr = build_frame(frame(0, r.bits, {sub(SubframeDesc::verbatim, {r.v, r.v, 0}, r.bits)}));
    const DecodeRun s = decode(params(1, r.bits), fr, false, 16);
    const DecodeRun f = decode(params(1, r.bits), fr, true, 16);
    ASSERT_EQ(s.frames, 3u) << r.bits;
    ASSERT_EQ(f.frames, 3u) << r.bits;
    EXPECT_EQ(s.s16[0], r.s16) << r.bits << " " << r.v;
    EXPECT_EQ(f.f32[0], r.f32) << r.bits << " " << r.v;
  }
}

TEST(KflacOutput, MidSideOfLeftOneRightZero) {
  // mid = (1 + 0) >> 1 = 0, side = 1 - 0 = 1.
  const Bytes fr = build_frame(frame(10, 16, {sub(SubframeDesc::verbatim, {0, 0}, 16), sub(SubframeDesc::verbatim, {1, 1}, 17)}));
  // The halving in mid drops the low bit of the sum, and the parity of side brings it back: mid
  // becomes 0 * 2 + 1 = 1, so left is (1 + 1) >> 1 = 1 and right is (1 - 1) >> 1 = 0. Without that
  // bit left would come out as 0.
  const DecodeRun run = decode(params(2, 16), fr, false, 8);
  EXPECT_EQ(run.s16, (std::vector<std::int16_t>{1, 0, 1, 0}));
}

// Random coded values (most of them far outside what a real stream holds) in
// every stereo assignment, with wasted bits: the SSE2 and scalar routines agree
// with exact reconstruction cut to 32 bits.
TEST(KflacOutput, StereoAssignmentsMatchModel) {
  testsupport::Rng rng(11);
  for (unsigned bits : {4u, 8u, 12u, 16u, 20u, 24u, 31u, 32u})
    for (unsigned assignment : {1u, 8u, 9u, 10u})
      for (unsigned wasted : {0u, 2u}) {
        // Index of the channel that carries the difference: the first for assignment 9, the second
        // for 8 and 10, and -1, matching neither, for independent channels.
        const int side = assignment == 9 ? 0 : (assignment == 1 ? -1 : 1);
        std::vector<SubframeDesc> subs;
        std::vector<Values> full(2);
        for (int c = 0; c < 2; ++c) {
          // A difference of two samples needs one bit more than the samples, so the side subframe
          // is a bit wider. Wasted bits come out of that width, leaving n bits for the coded
          // value.
          const unsigned width = bits + (c == side ? 1 : 0);
          const unsigned n = width - wasted;
          Values v(37);
          // Shifting up and then arithmetically down keeps the low n bits of the random word and
          // extends their sign, so the values cover the whole signed n-bit range.
          for (auto& x : v) x = static_cast<std::int64_t>(rng.next() << (64 - n)) >> (64 - n);
          SubframeDesc s = sub(SubframeDesc::verbatim, v, width);
          s.wasted = wasted;
          subs.push_back(s);
          // The model below works on complete samples, so the wasted bits go back in before the
          // channels are combined.
          full[c] = shifted(v, wasted);
        }
        std::vector<Values> lr(2, Values(37));
        for (int i = 0; i < 37; ++i) {
          const std::int64_t a = full[0][i], b = full[1][i];
          switch (assignment) {
            case 1: lr[0][i] = a, lr[1][i] = b; break;
            case 8: lr[0][i] = a, lr[1][i] = a - b; break;
            case 9: lr[0][i] = a + b, lr[1][i] = b; break;
            default: {
              // The sum has the same parity as the difference, so the lost low bit of mid is taken
              // from b. With a = 3 and b = 5 mid becomes 7, giving left 6 and right 1, whose half
              // sum is 3 and difference 5 again.
              const std::int64_t mid = static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << 1) | (b & 1);
              lr[0][i] = (mid + b) >> 1, lr[1][i] = (mid - b) >> 1;
            }
          }
        }
        const Bytes fr = build_frame(frame(assignment, bits, subs));
        for (int sse2 = 0; sse2 <= 1; ++sse2) {
          // The hook takes no handle, so the setting holds for every decode that follows until it
          // is changed. Both outputs run under each setting against the same model. The 37 samples
          // are no multiple of 4 or 8, so block-wise loops have a remainder to finish.
          kflac__set_cpu_caps_for_testing(sse2, 0);
          const std::string what = std::to_string(bits) + " bits, assignment " + std::to_string(assignment) +
                                   ", wasted " + std::to_string(wasted) + ", sse2 " + std::to_string(sse2);
          const DecodeRun s = decode(params(2, bits), fr, false, 64);
          const DecodeRun f = decode(params(2, bits), fr, true, 64);
          ASSERT_EQ(s.frames, 37u) << what;
          EXPECT_EQ(s.s16, want_s16(lr, bits)) << what;
          EXPECT_EQ(f.f32, want_f32(lr, bits)) << what;
        }
      }
  // Turns SSE2 back on for the tests that run after this one.
  kflac__set_cpu_caps_for_testing(1, 0);
}

// Each subframe form decodes to its source samples, or fails the frame.
TEST(KflacSubframes, FormsAndLimits) {
  struct Row {
    const char* name;
    SubframeDesc s;
    unsigned bits;
    bool ok;
  };
  std::vector<Row> rows;
  // The subframe is taken by value, so a block below can change its copy after add() and add it
  // again without altering the earlier row. The name is kept as a bare pointer and must be a
  // string literal.
  auto add = [&](const char* name, SubframeDesc s, unsigned bits, bool ok = true) { rows.push_back({name, s, bits, ok}); };
  const Values w16 = wave(4096, 16, 3), w24 = wave(4096, 24, 4);
  for (unsigned order = 0; order <= 4; ++order) add("fixed", sub(SubframeDesc::fixed, w16, 16, order), 16);
  add("constant", sub(SubframeDesc::constant, Values(300, -1234), 16), 16);
  {
    // The stored values are already shifted down by 3, and width stays at 16. The checking loop
    // shifts them up again to get the expected samples.
    auto s = sub(SubframeDesc::fixed, Values(w16.begin(), w16.begin() + 1000), 16, 2);
    for (auto& x : s.values) x >>= 3;  // the coded values of a signal with 3 wasted bits
    s.wasted = 3;
    add("wasted bits", s, 16);
  }
  auto lpc = [&](const Values& v, unsigned bits, unsigned order, unsigned precision, int shift, std::uint32_t seed) {
    auto s = sub(SubframeDesc::lpc, v, bits, order);
    s.precision = precision;
    s.shift = shift;
    testsupport::Rng rng(seed);
    // Coefficients are drawn from -hi to hi: a precision of 15 gives hi = 16383, and a precision
    // of 1 gives hi = 0, so the single coefficient is then 0. Random coefficients predict badly
    // and leave large residuals, hence method 1 with its 5-bit Rice parameters.
    const std::int32_t hi = (1 << (precision - 1)) - 1;
    for (unsigned j = 0; j < order; ++j)
      s.coefs.push_back(static_cast<std::int32_t>(rng.below(2u * static_cast<unsigned>(hi) + 1)) - hi);
    s.method = 1;
    return s;
  };
  // The two rows of order 32 fall on either side of the 32-bit limit for the prediction sum.
  // Coefficients of 15 bits times samples of 24 bits over 32 terms need up to 15 + 24 + 5 = 44
  // bits, while 8 + 16 + 5 = 29 bits fit.
  add("lpc 32, 15-bit coefs, 24-bit (64-bit sums)", lpc(w24, 24, 32, 15, 14, 1), 24);
  add("lpc 32, 8-bit coefs, 16-bit (32-bit sums)", lpc(w16, 16, 32, 8, 7, 2), 16);
  add("lpc 12, 12-bit coefs", lpc(w16, 16, 12, 12, 11, 3), 16);
  add("lpc 1, 1-bit coef", lpc(w16, 16, 1, 1, 0, 4), 16);
  {
    // Order 8 cuts 4096 samples into 256 partitions of 16. Order 9 would still divide evenly, into
    // 512 partitions of 8, and leave room for the 2 warm-up samples, so what its row expects to be
    // refused is the order itself.
    auto s = sub(SubframeDesc::fixed, w16, 16, 2);
    s.partition_order = 8;
    add("partition order 8", s, 16);
    s.partition_order = 9;
    add("partition order 9", s, 16, false);
  }
  {
    // A straight line has second differences of zero, so the order 2 residuals are all 0 and an
    // escaped partition can hold them in 0 bits each.
    Values ramp(512);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int64_t>(3 * i) - 700;
    auto s = sub(SubframeDesc::fixed, ramp, 16, 2);
    s.escape = true;
    s.escape_width = 0;
    add("escaped partition of width 0", s, 16);
    // First differences of this wave fit 13 signed bits: its sine moves by at most about 19661 *
    // 0.052 = 1022 per sample and the noise by at most 393, far below 4096. Partition order 2
    // splits the block into 4 partitions of 128.
    auto e = sub(SubframeDesc::fixed, Values(w16.begin(), w16.begin() + 512), 16, 1);
    e.escape = true;
    e.escape_width = 13;
    e.partition_order = 2;
    add("escaped partitions of width 13", e, 16);
    e.method = 1;
    add("escaped partitions, 5-bit parameters", e, 16);
  }
  {
    // Rice parameter 0 with residuals of 100 and 1000: zero runs of 200 and
    // 2000 bits, across several 64-bit words.
    Values v(64, 0);
    // Order 0 makes the samples themselves the residuals. Folding the sign into the low bit turns
    // 100 into 200 and -1000 into 1999, and parameter 0 writes these as that many zeros and a one.
    // The last value shows that the reader is still in step after the long runs.
    v[5] = 100, v[40] = -1000, v[63] = 1;
    auto s = sub(SubframeDesc::fixed, v, 16, 0);
    s.rice = 0;
    add("rice parameter 0 with long zero runs", s, 16);
    // The differences of the wave, once folded, are far below 2^20, so every quotient is 0 and
    // each residual is a stop bit and 20 low bits. A parameter of 20 needs the 5-bit form, hence
    // method 1.
    auto big = sub(SubframeDesc::fixed, w16, 16, 1);
    big.method = 1;
    big.rice = 20;
    add("rice parameter 20", big, 16);
  }
  // All 8 samples are warm-up here, so the residual part holds no values at all and the predictor
  // never runs.
  add("block size equal to the order", lpc(Values(w16.begin(), w16.begin() + 8), 16, 8, 12, 10, 5), 16);
  {
    // This case stays out of the table because frame() would derive a block size of 32 from the
    // values. Overwriting it with 16 makes the warm-up longer than the block, which must fail the
    // frame before any sample is delivered.
    auto s = lpc(Values(w16.begin(), w16.begin() + 32), 16, 32, 12, 10, 6);
    FrameDesc f = frame(0, 16, {s});
    f.block_size = 16;
    const Bytes fr = build_frame(f);
    const DecodeRun run = decode(params(1, 16), fr, false, 64);
    EXPECT_EQ(run.last, -2) << "lpc order 32 in a block of 16";
    EXPECT_EQ(run.frames, 0u);
  }
  {
    auto s = sub(SubframeDesc::fixed, Values(w16.begin(), w16.begin() + 102), 16, 1);
    s.partition_order = 2;  // 4 x 25 does not tile 102 samples
    add("partitions not tiling the block", s, 16, false);
  }

  for (const Row& r : rows) {
    const Bytes fr = build_frame(frame(0, r.bits, {r.s}));
    // Expected samples carry the wasted bits again. Output is compared as float because 16-bit
    // output would drop the low 8 bits of the 24-bit rows.
    Values full = shifted(r.s.values, r.s.wasted);
    // The 16 extra frames of room make the step look for another frame after this one, so a good
    // row ends with 1, the end of input, and not with a full output buffer.
    const DecodeRun run = decode(params(1, r.bits), fr, true, full.size() + 16);
    if (!r.ok) {
      EXPECT_EQ(run.last, -2) << r.name;
      EXPECT_EQ(run.frames, 0u) << r.name;
      continue;
    }
    ASSERT_EQ(run.last, 1) << r.name;
    EXPECT_EQ(run.f32, want_f32({full}, r.bits)) << r.name;
  }
}

// 32-bit stereo: the side channel needs 33 bits and goes through the 64-bit
// subframe form, for every decorrelation and several predictors.
TEST(KflacSubframes, WideSideChannel) {
  // The extremes of the 32-bit range: their difference is 4294967295, which fits only in 33 signed
  // bits.
  const std::int64_t hi = 2147483647, lo = -2147483647 - 1;
  Values left{hi, lo, hi, 0, -5, lo, hi, 12345678, -87654321, 1, hi, lo, 7, 7, 7, 7};
  Values right{lo, hi, hi, lo, 5, lo, 0, -12345678, 87654321, -1, lo, hi, 7, 8, 9, 10};
  // Smooth channels for the predictors (their residuals must fit 32 bits).
  Values ramp_l(16), ramp_r(16);
  // Both ramps are straight lines, so their difference is one too and second-order prediction
  // leaves residuals of 0. The side starts at 4294967295 and falls by 1777 a sample, so it stays
  // beyond 32 bits throughout.
  for (int i = 0; i < 16; ++i) ramp_l[i] = hi - 1000 * i, ramp_r[i] = lo + 777 * i;
  for (unsigned assignment : {8u, 9u, 10u})
    for (auto kind : {SubframeDesc::verbatim, SubframeDesc::fixed, SubframeDesc::lpc, SubframeDesc::constant}) {
      Values l = left, r = right;
      if (kind == SubframeDesc::constant) l.assign(16, hi), r.assign(16, lo);
      if (kind == SubframeDesc::fixed || kind == SubframeDesc::lpc) l = ramp_l, r = ramp_r;
      Values side(16), other(16);
      for (int i = 0; i < 16; ++i) {
        if (assignment == 8) other[i] = l[i], side[i] = l[i] - r[i];
        if (assignment == 9) side[i] = l[i] - r[i], other[i] = r[i];
        if (assignment == 10) other[i] = (l[i] + r[i]) >> 1, side[i] = l[i] - r[i];
      }
      SubframeDesc s = sub(kind, side, 33, kind == SubframeDesc::verbatim || kind == SubframeDesc::constant ? 0 : 2);
      // Coefficients 4 and -2 with a shift of 1 give (4a - 2b) >> 1 = 2a - b, where a is the
      // latest sample and b the one before: the straight-line guess that fixed order 2 makes.
      if (kind == SubframeDesc::lpc) s.coefs = {4, -2}, s.precision = 4, s.shift = 1, s.method = 1;
      if (kind == SubframeDesc::fixed) s.method = 1;
      SubframeDesc o = sub(SubframeDesc::verbatim, other, 32);
      // The order of the subframes is part of the assignment: side comes first for 9 and second
      // for 8 and 10.
      const Bytes fr = build_frame(frame(assignment, 32, assignment == 9 ? std::vector{s, o} : std::vector{o, s}));
      const DecodeRun run = decode(params(2, 32, 16), fr, true, 32);
      const std::string what = "assignment " + std::to_string(assignment) + " kind " + std::to_string(kind);
      ASSERT_EQ(run.last, 1) << what;
      EXPECT_EQ(run.f32, want_f32({l, r}, 32)) << what;
    }
}

TEST(KflacFrames, HeaderForms) {
  // The rows pair block size codes, rate codes and coded numbers of different lengths. A size of
  // 256 appears both by its own code 8 and through the 8-bit field of code 6, which stores size -
  // 1. The last two rows pad small numbers to 7 and 2 bytes, and such longer forms must be
  // accepted.
  struct Row {
    unsigned block;
    int code;
    unsigned rate_code;
    std::uint32_t rate_value;
    bool variable;
    std::uint64_t number;
    int utf8;
  } rows[] = {
      {192, -1, 9, 0, false, 0, 0},         {576, -1, 0, 0, false, 1, 0},       {1152, -1, 1, 0, false, 2, 0},
      {2304, -1, 2, 0, false, 3, 0},        {4608, -1, 3, 0, false, 4, 0},      {256, 8, 4, 0, false, 5, 0},
      {512, -1, 5, 0, false, 6, 0},         {32768, -1, 6, 0, false, 7, 0},     {1, 6, 7, 0, true, 8, 0},
      {256, 6, 8, 0, true, 200, 0},         {257, 7, 10, 0, true, 3000, 0},     {65535, 7, 11, 0, true, 1u << 20, 0},
      {100, -1, 12, 48, false, 0x7FFFFFFF, 0}, {100, -1, 13, 44100, true, 0xFFFFFFFFFull, 7},
      {100, -1, 14, 4410, false, 1, 7},     {100, -1, 9, 0, true, 63, 2},
  };
  for (const Row& r : rows) {
    Values v = wave(r.block, 8, r.block);
    FrameDesc f = frame(0, 8, {sub(SubframeDesc::verbatim, v, 8)});
    f.block_code = r.code;
    f.rate_code = r.rate_code;
    f.rate_value = r.rate_value;
    f.variable = r.variable;
    f.number = r.number;
    f.utf8_bytes = r.utf8;
    const Bytes fr = build_frame(f);
    // The stream is set up for 65535 samples a block, the largest in the table. Its rate stays at
    // 44100 whatever the header says, so a differing rate must not stop the decoding.
    const DecodeRun run = decode(params(1, 8, 65535), fr, false, r.block + 16);
    ASSERT_EQ(run.last, 1) << r.block << " code " << r.code;
    EXPECT_EQ(run.s16, want_s16({v}, 8)) << r.block << " code " << r.code;
  }
  // Sample size code 0 takes the stream's bits per sample (here 10).
  Values v = wave(50, 10, 1);
  const DecodeRun run = decode(params(1, 10), build_frame(frame(0, 10, {sub(SubframeDesc::verbatim, v, 10)})), false, 64);
  EXPECT_EQ(run.s16, want_s16({v}, 10));
}

namespace {

// Frames whose bytes hold no 0xFF, so damaged parts cannot pass for a sync code.
Bytes plain_frame(std::uint64_t number, std::size_t n = 200) {
  // The values run from 1 to 100, and the number shifts the pattern by 13 per frame, so a frame
  // missing or out of order shows in the output. Frame 1, for instance, starts with 14.
  Values v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::int64_t>((i * 7 + number * 13) % 100 + 1);
  return build_frame(frame(0, 8, {sub(SubframeDesc::verbatim, v, 8)}, number));
}

// Repeats the formula of plain_frame for the listed frames; the two must change together, and n
// must match the length the frames were built with.
std::vector<std::int16_t> plain_pcm(std::initializer_list<std::uint64_t> numbers, std::size_t n = 200) {
  std::vector<std::int16_t> out;
  for (auto number : numbers)
    for (std::size_t i = 0; i < n; ++i) out.push_back(expect_s16(static_cast<std::int64_t>((i * 7 + number * 13) % 100 + 1), 8));
  return out;
}

}  // namespace

// Candidates with reserved or invalid header values, or a wrong CRC-8, are
// skipped without an error and the next frame decodes.
TEST(KflacFrames, InvalidCandidatesAreSkipped) {
  // and_mask keeps the bits that stay and or_mask sets the new field. Assignment 11, for example,
  // keeps the low four bits of byte 3 and puts 0xB0 above them.
  struct Row {
    const char* name;
    std::size_t byte;
    std::uint8_t and_mask, or_mask;
  } rows[] = {
      {"reserved bit after sync", 1, 0xFF, 0x02}, {"block size code 0", 2, 0x0F, 0x00},
      {"sample rate code 15", 2, 0xF0, 0x0F},     {"channel assignment 11", 3, 0x0F, 0xB0},
      {"channel assignment 15", 3, 0x0F, 0xF0},   {"sample size code 3", 3, 0xF1, 0x06},
      {"reserved bit after size", 3, 0xFF, 0x01}, {"coded number 0xFF", 4, 0x00, 0xFF},
      {"coded number 0x80", 4, 0x00, 0x80},       {"coded number 0xBF", 4, 0x00, 0xBF},
      {"wrong CRC-8", 6, 0xFF, 0x00},
  };
  for (const Row& r : rows) {
    Bytes bad = plain_frame(0);
    bad[r.byte] = static_cast<std::uint8_t>((bad[r.byte] & r.and_mask) | r.or_mask);
    if (r.byte == 6) bad[r.byte] ^= 0x01;  // header: FF F8 06 18 00 C7 crc8, block size byte at 5
    // The altered frame has number 0 and stands between two good ones, so any sample of it would
    // show in the comparison, as would a search that jumps past the start of frame 2.
    const DecodeRun run = decode(params(1, 8), cat({plain_frame(1), bad, plain_frame(2)}), false, 1000);
    EXPECT_EQ(run.errors, 0) << r.name;
    EXPECT_EQ(run.s16, plain_pcm({1, 2})) << r.name;
  }
}

// Damage inside a frame (CRC-16) drops it; junk and false sync codes between
// frames are passed over.
TEST(KflacFrames, DamagedFramesAndJunkAreSkipped) {
  // Byte 20 lies among the samples, behind the header and its CRC-8, so the frame is accepted as a
  // candidate and is found bad only at its end, by the CRC-16.
  Bytes damaged = plain_frame(1);
  damaged[20] ^= 0x10;
  Bytes bad_crc = plain_frame(2);
  bad_crc.back() ^= 0x01;
  // The last byte is 0xFF and often stands right before a frame that starts with 0xFF itself. The
  // search must then take the second 0xFF as a possible start, or it would lose a good frame.
  const Bytes junk = {0x00, 0xFF, 0xF8, 0x13, 0x77, 0xFF, 0xFF, 0xF9, 0xC9, 0x18, 0x00, 0x00, 0x12, 0xFF};
  const DecodeRun run =
      decode(params(1, 8), cat({junk, plain_frame(0), damaged, junk, plain_frame(3), bad_crc, junk, junk, plain_frame(4), junk}),
             false, 2000);
  EXPECT_EQ(run.last, 1);
  EXPECT_EQ(run.errors, 0);
  EXPECT_EQ(run.s16, plain_pcm({0, 3, 4}));
}

// A frame with a valid header but a broken structure fails the step that needs
// it (-2); the next step searches on and decodes the following frame.
TEST(KflacFrames, StructuralFailuresReturnErrorAndResume) {
  // The CRC-8 covers the frame header only, so changing the subframe header leaves the frame
  // header valid and the failure comes from parsing the structure.
  auto bad_subframe = [](std::uint8_t header_byte) {
    Bytes fr = plain_frame(1);
    fr[7] = header_byte;  // first subframe header, right after the CRC-8
    return fr;
  };
  FrameDesc wrong_bits = frame(0, 16, {sub(SubframeDesc::verbatim, Values(10, 5), 16)});
  FrameDesc stereo = frame(1, 8, {sub(SubframeDesc::verbatim, Values(10, 5), 8), sub(SubframeDesc::verbatim, Values(10, 5), 8)});
  // A constant subframe stores one value whatever the block size, so these oversized blocks need
  // no matching list of samples. 4097 is one above the maximum given to the decoder, and 65536 is
  // written as 65535 in the 16-bit field.
  FrameDesc too_long = frame(0, 8, {sub(SubframeDesc::constant, {3}, 8)});
  too_long.block_size = 4097;
  FrameDesc block65536 = frame(0, 8, {sub(SubframeDesc::constant, {3}, 8)});
  block65536.block_size = 65536;
  block65536.block_code = 7;
  struct Row {
    const char* name;
    Bytes frame;
  } rows[] = {
      {"pad bit set", bad_subframe(0x80 | 0x02)},
      {"reserved subframe type 2", bad_subframe(2 << 1)},
      {"reserved subframe type 16", bad_subframe(16 << 1)},
      {"fixed order 5", bad_subframe((8 | 5) << 1)},
      {"sample size of another stream", build_frame(wrong_bits)},
      {"channel count of another stream", build_frame(stereo)},
      {"block above the maximum", build_frame(too_long)},
      {"16-bit block size field 65535", build_frame(block65536)},
  };
  for (const Row& r : rows) {
    const Bytes input = cat({r.frame, plain_frame(2)});
    kflac_params p = params(1, 8, 4096);
    // The first run ends at the error and must have delivered nothing. The second, with the last
    // argument true, keeps stepping after it and must meet just that one error before frame 2
    // comes out whole.
    const DecodeRun stop = decode(p, input, false, 1000);
    EXPECT_EQ(stop.last, -2) << r.name;
    EXPECT_EQ(stop.frames, 0u) << r.name;
    const DecodeRun go_on = decode(p, input, false, 1000, true);
    EXPECT_EQ(go_on.errors, 1) << r.name;
    EXPECT_EQ(go_on.s16, plain_pcm({2})) << r.name;
  }
}

// Any prefix of a stream, ended with end-of-input, delivers the complete
// frames it holds and ends cleanly.
TEST(KflacFrames, TruncatedInputEndsCleanly) {
  const Bytes input = cat({plain_frame(0), plain_frame(1, 50), plain_frame(2, 7)});
  const std::size_t end0 = plain_frame(0).size(), end1 = end0 + plain_frame(1, 50).size();
  for (std::size_t n = 0; n <= input.size(); ++n) {
    const DecodeRun run = decode(params(1, 8), Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n)), false, 1000);
    EXPECT_EQ(run.last, 1) << n;
    // A frame counts only once its last byte is there: at end0 - 1 bytes nothing comes out, at
    // end0 the 200 samples do. The totals then grow by the 50 and 7 samples of the shorter frames.
    const std::uint64_t want = n < end0 ? 0 : n < end1 ? 200 : n < input.size() ? 250 : 257;
    EXPECT_EQ(run.frames, want) << n;
  }
}

TEST(KflacApi, StepProtocol) {
  const Bytes input = cat({plain_frame(0), plain_frame(1)});
  const kflac_params p = params(1, 8);
  kflac* f = kflac_new_raw(&p);
  ASSERT_NE(f, nullptr);
  std::uint64_t consumed = 0, frames = 0;
  std::vector<std::int16_t> out(1000);

  // No output buffer: nothing happens.
  kflac_set_in(f, input.data(), input.size());
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 0);
  EXPECT_EQ(consumed + frames + kflac_span_taken(f), 0u);

  // An output buffer smaller than a frame takes it in parts.
  kflac_set_out_s16(f, out.data(), 150);
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 0);
  EXPECT_EQ(frames, 150u);
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 0);  // full: nothing taken
  EXPECT_EQ(consumed + frames + kflac_span_taken(f), 0u);
  // The new buffer continues right behind the 150 samples already written, so out ends up holding
  // both frames in sequence. The decoded remainder of the first frame is kept across the change of
  // buffer.
  kflac_set_out_s16(f, out.data() + 150, 1000);
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 0);
  EXPECT_EQ(frames, 50u);  // the rest of the first frame only
  // The step wants more PCM frames than the next frame holds, runs out of
  // input looking for another, and rolls back: the whole span is taken.
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 0);
  EXPECT_EQ(frames, 0u);
  EXPECT_EQ(consumed, input.size());
  EXPECT_EQ(kflac_span_taken(f), input.size());
  // The position counts delivered PCM frames, so the rollback leaves it at the end of the first
  // frame although all input has been taken.
  EXPECT_EQ(kflac_tell(f), 200u);
  // End of input: the step that runs out delivers what it decoded and ends.
  kflac_set_eof(f);
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 1);
  EXPECT_EQ(frames, 200u);
  EXPECT_EQ(kflac_tell(f), 400u);
  // Once ended, the handle keeps answering 1 with no frames, so a caller may step again without
  // harm.
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 1);
  EXPECT_EQ(frames, 0u);
  out.resize(400);
  EXPECT_EQ(out, plain_pcm({0, 1}));

  // Reset decodes from the start again (the output buffer stays set).
  kflac_reset(f);
  EXPECT_EQ(kflac_tell(f), 0u);
  kflac_set_in(f, input.data(), input.size());
  kflac_set_eof(f);
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 1);
  EXPECT_EQ(frames, 400u);
  // Resume at another place and position.
  std::vector<std::int16_t> again(200);
  // The position is whatever the caller states, not the frame's own number: this frame is numbered
  // 1, yet the position ends at 1000 + 200 = 1200.
  kflac_seek_resumed(f, 1000);
  kflac_set_in(f, input.data() + plain_frame(0).size(), plain_frame(1).size());
  kflac_set_out_s16(f, again.data(), 200);
  // The room is exactly one frame, so the step is done once the frame is delivered. It returns 0,
  // not 1, and has no reason to roll back in search of more input.
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 0);
  EXPECT_EQ(frames, 200u);
  EXPECT_EQ(consumed, plain_frame(1).size());
  EXPECT_EQ(kflac_tell(f), 1200u);
  EXPECT_EQ(again, plain_pcm({1}));
  kflac_free(f);

  // End of input before any input: the first step ends the stream.
  f = kflac_new_raw(&p);
  kflac_set_out_s16(f, again.data(), 100);
  kflac_set_eof(f);
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 1);
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 1);
  kflac_free(f);
}

TEST(KflacSource, ReadSeekAndHold) {
  kflac_source src{};
  const Bytes a = {1, 2, 3, 4, 5}, b = {6, 7, 8};
  src.span = a.data();
  src.span_len = a.size();
  std::uint8_t buf[16];
  EXPECT_EQ(kflac__on_read_push(&src, buf, 2), 2u);
  // Holding from position 1 keeps everything from there to the end of the span, including byte 2,
  // which was already read. The reader can thus go back over it once the next span arrives.
  ASSERT_EQ(kflac__src_hold(&src, 1), 1);  // keep 2 3 4 5
  EXPECT_EQ(src.held, 4u);
  // Positions now count through the held bytes first and then the new span, 4 + 3 = 7 bytes in
  // all, so cursor 0 is the byte 2 and not the 6.
  src.span = b.data(), src.span_len = b.size(), src.cursor = 0;
  EXPECT_EQ(kflac__on_read_push(&src, buf, 16), 7u);
  EXPECT_EQ(src.short_read, 1);
  EXPECT_EQ(Bytes(buf, buf + 7), (Bytes{2, 3, 4, 5, 6, 7, 8}));
  // Cleared by hand so that the seeks below show their own effect. From position 7, going back 8
  // lands at -1 and is simply refused, while position 8 lies past the 7 bytes present and is
  // reported as a lack of input.
  src.short_read = 0;
  EXPECT_EQ(kflac__on_seek_push(&src, -8, 1), 0);  // before the start
  EXPECT_EQ(src.short_read, 0);
  EXPECT_EQ(kflac__on_seek_push(&src, 8, 0), 0);  // past the end
  EXPECT_EQ(src.short_read, 1);
  EXPECT_EQ(kflac__on_seek_push(&src, 3, 0), 1);
  EXPECT_EQ(kflac__on_seek_push(&src, -1, 1), 1);
  EXPECT_EQ(src.cursor, 2u);
  ASSERT_EQ(kflac__src_hold(&src, 3), 1);  // from the held part into the span: 5 6 7 8
  EXPECT_EQ(Bytes(src.hold, src.hold + src.held), (Bytes{5, 6, 7, 8}));
  // The source now holds 4 bytes with the 3 of the unchanged span behind them, so position 7 is
  // the very end and nothing is left to keep.
  ASSERT_EQ(kflac__src_hold(&src, 7), 1);
  EXPECT_EQ(src.held, 0u);
  // The hold buffer comes from the C allocator and belongs to the source. No handle is involved
  // here to release it, so the test does.
  std::free(src.hold);
}
