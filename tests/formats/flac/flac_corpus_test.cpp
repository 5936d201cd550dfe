// The public FLAC conformance files, fed in raw mode: the frames after each
// file's stream header with the parameters of its STREAMINFO. libFLAC decodes
// the whole file as the oracle; its PCM is first checked against the digest in
// the manifest, then turned into the expected 16-bit and float output.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "flac_peer.h"
#include "flac_test_util.h"
#include "kflac.h"
#include "test_support.h"

using namespace flactest;

namespace {

#ifdef KFLAC_TEST_SMALL
constexpr std::size_t kMaxFileSize = 200'000;
#else
constexpr std::size_t kMaxFileSize = ~std::size_t{0};
#endif

// Offset of the first frame: after any ID3v2 tags, "fLaC" and the metadata
// blocks. Files without the marker are bare frames from their first byte.
std::size_t first_frame_offset(const Bytes& d) {
  std::size_t at = 0;
  while (d.size() >= at + 10 && std::memcmp(d.data() + at, "ID3", 3) == 0) {
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (d[at + i] & 0x7F);
    at += 10 + size + ((d[at + 5] & 0x10) ? 10 : 0);
  }
  if (d.size() < at + 4 || std::memcmp(d.data() + at, "fLaC", 4) != 0) return at;
  at += 4;
  for (bool last = false; !last && at + 4 <= d.size();) {
    last = d[at] & 0x80;
    at += 4 + ((std::size_t{d[at + 1]} << 16) | (std::size_t{d[at + 2]} << 8) | d[at + 3]);
  }
  return std::min(at, d.size());
}

// "44100 Hz, 2 ch, 16 bit, 308700 samples, blocksize 4096-4096"
bool parse_format(const std::string& text, kflac_params& p) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(R"((\d+) Hz, (\d+) ch, (\d+) bit)"))) return false;
  p.sample_rate = static_cast<std::uint32_t>(std::stoul(m[1]));
  p.channels = static_cast<std::uint32_t>(std::stoul(m[2]));
  p.bits_per_sample = static_cast<std::uint32_t>(std::stoul(m[3]));
  p.max_block_size = 65535;
  if (std::regex_search(text, m, std::regex(R"(blocksize \d+-(\d+))")))
    p.max_block_size = static_cast<std::uint32_t>(std::stoul(m[1]));
  return true;
}

// The manifest's PCM layout: little-endian, ceil(bits / 8) bytes per sample.
std::string pcm_digest(const std::vector<std::int32_t>& samples, unsigned bits) {
  const unsigned width = (bits + 7) / 8;
  Bytes raw;
  raw.reserve(samples.size() * width);
  for (std::int32_t s : samples)
    for (unsigned b = 0; b < width; ++b) raw.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(s) >> (8 * b)));
  return testsupport::sha256_hex(raw);
}

template <class T>
bool prefix_equal(const std::vector<T>& got, const std::vector<T>& want) {
  return got.size() <= want.size() && std::memcmp(got.data(), want.data(), got.size() * sizeof(T)) == 0;
}

}  // namespace

TEST(KflacCorpus, ConformanceFilesInRawMode) {
  if (auto why = testsupport::missing_corpus("flac")) GTEST_SKIP() << *why;
  const auto dir = testsupport::corpora_dir() / "flac";
  const auto rows = testsupport::read_manifest(dir / "MANIFEST.tsv");
  ASSERT_FALSE(rows.empty());
  int compared = 0;
  for (const auto& row : rows) {
    const std::string name = row.get("file");
    const std::string expect = row.get("expect");
    const Bytes file = testsupport::read_file(dir / name);
    if (file.size() > kMaxFileSize) continue;
    const Bytes frames(file.begin() + static_cast<std::ptrdiff_t>(first_frame_offset(file)), file.end());
    kflac_params p{};
    const bool have_format = parse_format(row.get("stream_format"), p);
    SCOPED_TRACE(name);

    if (expect == "must fail" || !have_format) {
      // Rejected by the reference or changing parameters mid-stream: any
      // outcome but a crash or a stall is acceptable.
      if (have_format) {
        const DecodeRun run = decode(p, frames, false, 1u << 20, true);
        EXPECT_NE(run.last, -101);
      }
      continue;
    }

    const flacpeer::Decoded oracle = flacpeer::decode(file.data(), file.size());
    ASSERT_TRUE(oracle.ok);
    ASSERT_EQ(pcm_digest(oracle.samples, p.bits_per_sample), row.get("expected_output_sha256"));
    const std::uint64_t pcm_frames = oracle.samples.size() / p.channels;

    // Partition orders above 8 are refused by design (uncommon/09), and
    // files that contradict their STREAMINFO may be refused.
    const bool may_refuse = expect != "decode" || name.find("Rice partition order 15") != std::string::npos;
    for (bool as_float : {false, true}) {
      const DecodeRun run = decode(p, frames, as_float, pcm_frames + 65536);
      if (run.last == -100) {
        EXPECT_TRUE(may_refuse) << "parameters refused";
        continue;
      }
      const bool complete = run.last == 1 && run.errors == 0 && run.frames == pcm_frames;
      EXPECT_TRUE(complete || may_refuse) << "last " << run.last << " frames " << run.frames << " of " << pcm_frames;
      if (as_float) {
        EXPECT_TRUE(complete ? run.f32 == expect_f32(oracle.samples, p.bits_per_sample)
                             : prefix_equal(run.f32, expect_f32(oracle.samples, p.bits_per_sample)));
      } else {
        EXPECT_TRUE(complete ? run.s16 == expect_s16(oracle.samples, p.bits_per_sample)
                             : prefix_equal(run.s16, expect_s16(oracle.samples, p.bits_per_sample)));
      }
    }
    ++compared;
  }
  EXPECT_GT(compared, 10);
}
