// The public Zstandard conformance frames: each one decodes to its expected
// output or is refused, as its manifest says.
#include <gtest/gtest.h>

#include "encoding_kzstd.h"
#include "kzstd_test_util.h"

namespace {

// Runs each listed frame through every decoder build the helper offers, so one manifest row checks
// them all. Without the corpus the test is skipped, not failed.
TEST(KzstdCorpus, EveryFrameAsTheManifestSays) {
  if (auto why = testsupport::missing_corpus("zstd")) GTEST_SKIP() << *why;
  const auto dir = testsupport::corpora_dir() / "zstd";
  int decoded = 0, refused = 0;
  for (const auto& row : testsupport::read_manifest(dir / "MANIFEST.tsv")) {
    const std::string& file = row.get("file");
    const std::string& expect = row.get("expect");
    if (expect != "decode" && expect != "must fail") continue;  // raw compression inputs
    SCOPED_TRACE(file);
    const kzstd_test::Bytes frame = testsupport::read_file(dir / file);
    if (expect == "decode") {
      const std::uint64_t size = std::stoull(row.get("expected_output_bytes"));
      for (int b : kzstd_test::builds()) {
        kzstd_test::Bytes out;
        // An assertion, so a failed decode ends the whole test before its output is hashed.
        ASSERT_EQ(kzstd_test::decode_with(b, frame, size, out), 1) << "build " << b;
        EXPECT_EQ(testsupport::sha256_hex(out), row.get("expected_output_sha256")) << "build " << b;
      }
      ++decoded;
    } else {
      for (int b : kzstd_test::builds()) {
        kzstd_test::Bytes out;
        // No size is read from the manifest here, so a fixed 1048576 is passed. Only -2 counts as
        // a refusal; another error code fails.
        EXPECT_EQ(kzstd_test::decode_with(b, frame, 1 << 20, out), -2) << "build " << b;
      }
      ++refused;
    }
  }
  // An empty manifest, or one with other expect words, would otherwise pass with nothing checked.
  EXPECT_GT(decoded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
