// SHA-1: the FIPS 180 example vectors, agreement with sha1sum on files,
// streaming across every split point, and the SHA-extension rounds against
// the portable ones on the same blocks.
#include <gtest/gtest.h>

#include <string>

#include "encoding_sha1.h"
#include "features_cpu.h"
#include "sha1_internal.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

// High nibble first, so byte 0xda becomes "da" and 20 bytes give the 40 lowercase digits that
// sha1sum also prints.
std::string hex(const uint8_t d[20]) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 20; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

std::string sha1_hex(const void* data, uint64_t n) {
  uint8_t d[20];
  encoding_sha1(data, n, d);
  return hex(d);
}

TEST(Sha1, PublishedVectors) {
  struct Case {
    std::string message;
    const char* digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 56 bytes: the padding no longer fits the first block.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // The left side is a std::string, so this compares characters, not the digest pointer.
  for (const Case& c : cases) EXPECT_EQ(sha1_hex(c.message.data(), c.message.size()), c.digest) << c.message.size();
}

TEST(Sha1, AgreesWithSha1sum) {
  testsupport::TempDir dir;
  // 55 bytes plus the 0x80 marker and 8-byte length fill one 64-byte block exactly; 64 pushes all
  // padding into a second block; 65 and 3000001 (46875 blocks and 1 byte) leave a single byte
  // over.
  for (std::size_t size : {std::size_t{55}, std::size_t{64}, std::size_t{65}, std::size_t{1} << 20, std::size_t{3000001}}) {
    const Bytes data = testsupport::random_data(size, static_cast<uint32_t>(size));
    const auto path = dir.path / "data";
    testsupport::write_file(path, data);
    const auto r = testsupport::run_process({"/usr/bin/sha1sum", path.string()});
    ASSERT_EQ(r.status, 0);
    // sha1sum prints the digest first and then the file name, so only the first 40 characters are
    // compared.
    EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + 40), sha1_hex(data.data(), data.size())) << size;
  }
}

TEST(Sha1, StreamingEqualsOneShotAtEverySplit) {
  const Bytes data = testsupport::text_data(300, 5);
  const std::string whole = sha1_hex(data.data(), data.size());
  // The cuts at a and b give three pieces. With a = b = 0 the first two are empty, and a = 238, b
  // = 300 leaves the last empty, so zero-length updates are covered too.
  for (std::size_t a = 0; a <= data.size(); a += 7) {
    for (std::size_t b = a; b <= data.size(); b += 31) {
      encoding_sha1_ctx ctx;
      encoding_sha1_init(&ctx);
      encoding_sha1_update(&ctx, data.data(), a);
      encoding_sha1_update(&ctx, data.data() + a, b - a);
      encoding_sha1_update(&ctx, data.data() + b, data.size() - b);
      uint8_t d[20];
      encoding_sha1_final(&ctx, d);
      ASSERT_EQ(hex(d), whole) << a << " " << b;
    }
  }
}

TEST(Sha1, ExtensionRoundsMatchPortable) {
  // Running SHA instructions on a processor without them would raise an illegal-instruction fault,
  // so the check must come before the call.
  if ((cpu_features_get() & CPU_FEATURE_SHA1) == 0) GTEST_SKIP() << "this CPU has no SHA extensions";
  testsupport::Rng rng(11);
  for (uint64_t blocks : {1u, 2u, 3u, 17u, 256u}) {
    const Bytes data = testsupport::random_data(64 * blocks, static_cast<uint32_t>(blocks));
    uint32_t a[5], b[5];
    // Both start from the same random state, since each routine updates its own copy in place.
    for (int i = 0; i < 5; ++i) a[i] = b[i] = static_cast<uint32_t>(rng.next());
    sha1_internal::sha1_blocks_portable(a, data.data(), blocks);
    sha1_internal::sha1_blocks_shani(b, data.data(), blocks);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], b[i]) << blocks << " blocks, word " << i;
  }
}

}  // namespace
