// Streams made elsewhere: the public DEFLATE conformance corpus (each file
// does what its manifest says) and members written by the gzip command.
#include <gtest/gtest.h>

#include <filesystem>

#include "inflate_helpers.h"

namespace {

using namespace inflate_test;
using testsupport::Bytes;

// Decodes every gzip member in turn (RFC 1952 section 2.2: a file is a
// series of members); the next member starts at the byte after the trailer.
Decoded inflate_members(const Bytes& in, int window_bits, std::size_t max_out, Spans spans) {
  Decoded all;
  std::size_t pos = 0;
  do {
    const Bytes rest(in.begin() + static_cast<std::ptrdiff_t>(pos), in.end());
    const Decoded d = inflate_spans(rest, window_bits, spans, max_out);
    all.out.insert(all.out.end(), d.out.begin(), d.out.end());
    all.result = d.result;
    if (d.result != KINFLATE_END) break;
    pos += static_cast<std::size_t>((d.end_bit + 7) / 8);
  } while (pos < in.size() && window_bits >= 0);
  return all;
}

TEST(InflateStreams, ConformanceCorpus) {
  if (auto why = testsupport::missing_corpus("deflate")) GTEST_SKIP() << *why;
  const auto dir = testsupport::corpora_dir() / "deflate";
  const auto rows = testsupport::read_manifest(dir / "MANIFEST.tsv");
  ASSERT_GT(rows.size(), 50u);
  for (const auto& row : rows) {
    const std::string& file = row.get("file");
    SCOPED_TRACE(file);
    const Bytes in = testsupport::read_file(dir / file);
    ASSERT_EQ(testsupport::sha256_hex(in), row.get("sha256_file"));
    const std::string& container = row.get("container");
    const int wb = container == "raw deflate" ? -15 : container == "zlib" ? 15 : 31;
    const std::string& expect = row.get("expect");
    const std::size_t limit = 4 << 20;
    const Decoded whole = inflate_members(in, wb, limit, Spans{});
    // One byte per call both ways; long outputs get wider output spans to keep the run short.
    const Decoded split = inflate_members(in, wb, limit, Spans{1, whole.out.size() > 100000 ? 997u : 1u});
    EXPECT_EQ(whole.result, split.result);
    EXPECT_EQ(whole.out, split.out);
    if (expect == "decode" || expect == "decode, unterminated") {
      EXPECT_EQ(whole.result, expect == "decode" ? KINFLATE_END : KINFLATE_NEED_MORE);
      EXPECT_EQ(std::to_string(whole.out.size()), row.get("expected_output_bytes"));
      EXPECT_EQ(testsupport::sha256_hex(whole.out), row.get("expected_output_sha256"));
    } else if (expect.rfind("must fail (GNU gzip)", 0) == 0) {
      // The header CRC (FHCRC) is optional to check and is skipped here, so
      // the member decodes to what the notes give for such a decoder.
      EXPECT_EQ(whole.result, KINFLATE_END);
      EXPECT_NE(row.get("notes").find(testsupport::sha256_hex(whole.out)), std::string::npos);
    } else {
      ASSERT_EQ(expect, "must fail");
      EXPECT_NE(whole.result, KINFLATE_END);
    }
  }
}

TEST(InflateStreams, GzipCommand) {
  const std::filesystem::path gzip = "/usr/bin/gzip";
  if (!std::filesystem::exists(gzip)) GTEST_SKIP() << "no gzip command";
  testsupport::TempDir tmp;
#ifdef INFLATE_TEST_SMALL
  constexpr std::size_t kSize = 40000;
#else
  constexpr std::size_t kSize = 150000;
#endif
  const Bytes kinds[] = {testsupport::text_data(kSize), testsupport::binary_data(kSize),
                         testsupport::random_data(kSize / 8), testsupport::repetitive_data(kSize)};
  for (const Bytes& data : kinds) {
    for (const char* level : {"-1", "-6", "-9"}) {
      // Compressing a named file stores its name (FNAME) with -N.
      const auto path = tmp.path / "sample name.bin";
      testsupport::write_file(path, data);
      const auto r = testsupport::run_process({gzip.string(), "-c", "-N", level, path.string()});
      ASSERT_EQ(r.status, 0);
      ASSERT_NE(r.out[3] & 0x08, 0) << "FNAME expected";
      for (int wb : {31, 47}) {
        const Decoded d = inflate_whole(r.out, wb, data.size());
        EXPECT_EQ(d.result, KINFLATE_END) << level;
        EXPECT_EQ(d.out, data) << level;
      }
      testsupport::Rng rng(data.size());
      const Decoded spans = inflate_spans(r.out, 31, Spans{300, 5000, &rng}, data.size());
      EXPECT_EQ(spans.out, data) << level;
      // And from a pipe: no name, no time stamp.
      const auto piped = testsupport::run_process({gzip.string(), "-c", "-n", level}, data);
      ASSERT_EQ(piped.status, 0);
      EXPECT_EQ(inflate_whole(piped.out, 31, data.size()).out, data) << level;
    }
  }
}

}  // namespace
