// The public .lzma conformance files: a 13-byte header (5 property bytes and
// a little-endian 64-bit size, all ones when unknown) before the raw stream.
// The decoder is driven by output size, so each file is decoded to the size
// its manifest gives, and the "must fail" files are checked for the reason
// that a size-driven decoder can see.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "k7z_lzma.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

struct LzmaFile {
  Bytes props;
  std::uint64_t size_field = 0;  // ~0 when unknown
  Bytes stream;
};

LzmaFile split(const Bytes& file) {
  LzmaFile f;
  f.props.assign(file.begin(), file.begin() + 5);
  for (int i = 0; i < 8; ++i) f.size_field |= static_cast<std::uint64_t>(file[5 + i]) << (8 * i);
  f.stream.assign(file.begin() + 13, file.end());
  return f;
}

int decode(const LzmaFile& f, std::size_t out_size, Bytes& out) {
  auto dec = std::make_unique<klzma_dec>();
  if (klzma_dec_init(dec.get(), f.props.data()) != 0) return 100;
  out.assign(out_size, 0);
  Bytes in = f.stream;
  return klzma_dec_decode(dec.get(), out.data(), out.size(), in.data(), in.size());
}

// "partial output sha256 <hex>" in the reference tool's result column.
std::string partial_digest(const std::string& result) {
  const std::string key = "partial output sha256 ";
  const auto at = result.find(key);
  return at == std::string::npos ? "" : result.substr(at + key.size(), 64);
}

TEST(LzmaCorpus, LegacyLzmaFiles) {
  if (auto why = testsupport::missing_corpus("lzma")) GTEST_SKIP() << *why;
  const auto dir = testsupport::corpora_dir() / "lzma";
  int checked = 0;
  for (const auto& row : testsupport::read_manifest(dir / "MANIFEST.tsv")) {
    const std::string& name = row.get("file");
    if (name.size() < 5 || name.substr(name.size() - 5) != ".lzma") continue;
    SCOPED_TRACE(name);
    const Bytes file = testsupport::read_file(dir / name);
    ASSERT_GE(file.size(), 13u);
    const LzmaFile f = split(file);
    const bool known = f.size_field != ~0ull;
    const std::string& expect = row.get("expect");
    Bytes out;
    if (expect == "decode") {
      const std::size_t n = std::stoul(row.get("expected_output_bytes"));
      if (known) {
        ASSERT_EQ(f.size_field, n);
      }
      ASSERT_EQ(decode(f, n, out), 0);
      EXPECT_EQ(testsupport::sha256_hex(out), row.get("expected_output_sha256"));
    } else {
      ASSERT_EQ(expect, "must fail");
      const std::string digest = partial_digest(row.get("reference_tool_result"));
      if (!known) {
        // No size and no end marker: the stream stops after its content, so
        // one more byte cannot be decoded.
        ASSERT_EQ(decode(f, 14, out), -1);
      } else if (name.find("too_big") != std::string::npos) {
        // The size field promises more than the stream holds before its end marker.
        ASSERT_EQ(decode(f, f.size_field, out), -1);
      } else {
        // The size field is smaller than the content: a decoder that stops
        // at the given size succeeds, with the bytes the reference produced.
        ASSERT_EQ(decode(f, f.size_field, out), 0);
        EXPECT_EQ(testsupport::sha256_hex(out), digest);
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 18);
}

}  // namespace
