// Frames made by libzstd at every level, with and without checksum and
// content size, over the sample data kinds, must decode to their source with
// both builds of the hot routines.
#include <gtest/gtest.h>

#include "kzstd_test_util.h"

namespace {

using kzstd_test::Bytes;

#ifdef KZSTD_TEST_SMALL
constexpr std::size_t big = 1 << 20;  // sanitizer builds run several times slower
#else
constexpr std::size_t big = 5 << 20;
#endif

Bytes sample(int kind, std::size_t size, std::uint32_t seed) {
  switch (kind) {
    case 0: return testsupport::text_data(size, seed);
    case 1: return testsupport::binary_data(size, seed);
    case 2: return testsupport::random_data(size, seed);
    default: return testsupport::repetitive_data(size, seed);
  }
}

const char* const kind_name[] = {"text", "binary", "random", "repetitive"};

// Every level from -7 to 19, every data kind, sizes and header flags rotating
// so that each level meets small and large inputs with both flag settings.
TEST(KzstdDifferential, AllLevelsKindsAndFlags) {
  const std::size_t sizes[] = {1, 2, 17, 100, 1000, 4096, 19584, 70000, 131072, 131073, 300000};
  int n = 0;
  for (int level = -7; level <= 19; ++level) {
    if (level == 0) continue;
    for (int kind = 0; kind < 4; ++kind, ++n) {
      const std::size_t size = sizes[(n * 7 + kind) % std::size(sizes)];
      const bool checksum = (n & 1) != 0;
      const bool content_size = (n & 2) == 0;
      const Bytes src = sample(kind, size, static_cast<std::uint32_t>(n + 11));
      const Bytes frame = kzstd_test::zstd_compress(src, level, checksum, content_size);
      EXPECT_EQ(kzstd_test::check_all_builds(frame, src), "")
          << "level " << level << " " << kind_name[kind] << " " << size << " bytes, checksum "
          << checksum << ", content size " << content_size;
    }
  }
}

// Several-megabyte frames: many blocks, long offsets, repeat tables.
TEST(KzstdDifferential, LargeFrames) {
  struct Case {
    int kind;
    int level;
    std::size_t size;
    bool checksum;
  };
  const Case cases[] = {{0, 3, big, true},      {1, 1, big, false},     {3, -3, big, true},
                        {0, 19, big / 4, true}, {1, 9, big / 2, false}, {2, 3, big / 2, true}};
  for (const Case& c : cases) {
    const Bytes src = sample(c.kind, c.size, 99);
    const Bytes frame = kzstd_test::zstd_compress(src, c.level, c.checksum, !c.checksum);
    EXPECT_EQ(kzstd_test::check_all_builds(frame, src), "")
        << "level " << c.level << " " << kind_name[c.kind] << " " << c.size << " bytes";
  }
}

// Mixtures in one frame: incompressible stretches between compressible ones
// switch blocks between raw, RLE and compressed and tables between modes.
TEST(KzstdDifferential, MixedContent) {
  Bytes src;
  for (int i = 0; i < 24; ++i) {
    const Bytes part = sample(i % 4, 3000 + 7919 * static_cast<std::size_t>(i) % 40000, static_cast<std::uint32_t>(i));
    src.insert(src.end(), part.begin(), part.end());
    if (i % 5 == 0) src.insert(src.end(), 140000, static_cast<std::uint8_t>(i));
  }
  for (int level : {-1, 1, 3, 7, 12, 19}) {
    const Bytes frame = kzstd_test::zstd_compress(src, level, true, true);
    EXPECT_EQ(kzstd_test::check_all_builds(frame, src), "") << "level " << level;
  }
}

// Every length from 0 to 300 of compressible data: literal counts around the
// four-stream boundaries, short frames, one-symbol literal sets.
TEST(KzstdDifferential, ShortInputs) {
  for (std::size_t size = 0; size <= 300; ++size) {
    for (int kind : {0, 3}) {
      const Bytes src = sample(kind, size, static_cast<std::uint32_t>(size));
      const Bytes frame = kzstd_test::zstd_compress(src, size % 2 ? 19 : 3, size % 3 == 0, true);
      ASSERT_EQ(kzstd_test::check_all_builds(frame, src), "") << kind_name[kind] << " " << size << " bytes";
    }
  }
}

}  // namespace
