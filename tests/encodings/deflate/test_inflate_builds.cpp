// The fast loop's two builds, baseline x86-64 and BMI1+BMI2, decode the same
// inputs to the same bytes, results and stream positions: streams of every
// kind fed whole and in small spans, and damaged copies of them.
#include <gtest/gtest.h>

#include <string>

#include "inflate_fast_loop.h"
#include "inflate_helpers.h"

namespace {

using namespace inflate_test;
using testsupport::Bytes;

#ifdef INFLATE_TEST_SMALL
constexpr std::size_t kSize = 48 * 1024;
#else
constexpr std::size_t kSize = 160 * 1024;
#endif

Decoded decode_with(bool bmi, const Bytes& stream, Spans spans, std::size_t max_out) {
  flate::inflate_set_bmi_for_testing(bmi ? 1 : 0);
  Decoded d = inflate_spans(stream, -15, spans, max_out);
  flate::inflate_set_bmi_for_testing(-1);
  return d;
}

TEST(InflateBuilds, BaselineAndBmiBuildsAgree) {
  if (!flate::inflate_bmi_active()) GTEST_SKIP() << "this processor lacks BMI1 or BMI2: only the baseline build runs";
  struct Sample {
    const char* name;
    Bytes data;
  };
  const Sample samples[] = {{"text", testsupport::text_data(kSize)},
                            {"binary", testsupport::binary_data(kSize)},
                            {"random", testsupport::random_data(kSize)},
                            {"repetitive", testsupport::repetitive_data(kSize)}};
  // Whole; small input spans (the fast loop stops at each span's end); output
  // spans barely above the fast loop's margin (the exact variant takes over).
  const Spans kSpans[] = {{}, {61, 0, nullptr}, {0, 700, nullptr}};
  for (const auto& sample : samples) {
    for (const auto& [level, strategy] : {std::pair{1, Z_DEFAULT_STRATEGY}, std::pair{6, Z_DEFAULT_STRATEGY},
                                          std::pair{9, Z_DEFAULT_STRATEGY}, std::pair{6, Z_FIXED},
                                          std::pair{6, Z_HUFFMAN_ONLY}}) {
      const Bytes stream = zlib_compress(sample.data, level, -15, strategy);
      // Damaged copies: bytes changed all through the stream (wrong symbols,
      // distances too far back, invalid codes), and the stream cut in half.
      const Bytes flipped = [&] {
        Bytes b = stream;
        for (std::size_t i = 101; i < b.size(); i += 977) b[i] ^= 0x5A;
        return b;
      }();
      const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2));
      for (const auto& [what, input] : {std::pair{"intact", &stream}, std::pair{"flipped", &flipped},
                                        std::pair{"cut", &cut}}) {
        for (const Spans& spans : kSpans) {
          SCOPED_TRACE(std::string(sample.name) + " level " + std::to_string(level) + " strategy " +
                       std::to_string(strategy) + " " + what + " spans " + std::to_string(spans.in) + "/" +
                       std::to_string(spans.out));
          const Decoded base = decode_with(false, *input, spans, sample.data.size() + 1);
          const Decoded bmi = decode_with(true, *input, spans, sample.data.size() + 1);
          ASSERT_EQ(base.result, bmi.result);
          ASSERT_EQ(base.out, bmi.out);
          ASSERT_EQ(base.consumed, bmi.consumed);
          ASSERT_EQ(base.end_bit, bmi.end_bit);
          if (input == &stream) {
            ASSERT_EQ(bmi.result, KINFLATE_END);
            ASSERT_EQ(bmi.out, sample.data);
          }
        }
      }
    }
  }
}

}  // namespace
