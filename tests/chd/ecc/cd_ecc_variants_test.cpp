// Every implementation of CD sector parity regeneration this processor runs,
// against the plain byte-at-a-time walk of ECMA-130 annex A with the shortcut
// tables, on the same frames: random ones of every mode, and one byte of the
// coded area changed at a time on a random frame.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "cd_ecc.h"
#include "cd_ecc_bytewise.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

constexpr std::size_t kFrame = 2448;

using cd_ecc_test::bytewise;

struct Named {
  kchd_ecc_fn fn;
  const char* name;
};

// The dispatched entry point and every variant the processor runs.
std::vector<Named> implementations() {
  std::vector<Named> all = {{kchd_ecc_regenerate, "dispatched"}};
  for (std::uint32_t i = 0;; ++i) {
    const char* name = nullptr;
    const kchd_ecc_fn fn = kchd_ecc_variant(i, &name);
    if (name == nullptr) return all;
    if (fn != nullptr) all.push_back({fn, name});
  }
}

// True when every implementation gives the reference's frame; reports each
// one that does not.
bool all_match(const Bytes& frame, const char* what) {
  Bytes expect = frame;
  bytewise(expect.data());
  bool same = true;
  for (const Named& impl : implementations()) {
    Bytes got = frame;
    impl.fn(got.data());
    if (got == expect) continue;
    std::size_t first = 0;
    while (got[first] == expect[first]) ++first;
    ADD_FAILURE() << impl.name << ": " << what << ", first difference at byte " << first;
    same = false;
  }
  return same;
}

TEST(CdEccVariants, BaselineAlwaysRunsAndTheListEnds) {
  const char* name = nullptr;
  EXPECT_NE(kchd_ecc_variant(0, &name), nullptr);
  EXPECT_NE(name, nullptr);
  name = nullptr;
  EXPECT_EQ(kchd_ecc_variant(1000, &name), nullptr);
  EXPECT_EQ(name, nullptr);
  for (const Named& impl : implementations()) std::printf("[ info ] testing %s\n", impl.name);
}

TEST(CdEccVariants, RandomFramesOfEveryMode) {
  testsupport::Rng rng(77);
  for (std::uint32_t iter = 0; iter < 600; ++iter) {
    Bytes f = testsupport::random_data(kFrame, 1000 + iter);
    f[15] = static_cast<std::uint8_t>(iter % 3 == 2 ? rng.below(256) : 1 + iter % 3);
    if (!all_match(f, "random frame")) return;
  }
}

TEST(CdEccVariants, EveryCodedByteReachesTheParity) {
  // The parity is linear in the coded bytes: a change of any one byte (the
  // header, data and EDC, 12..2075) must move it exactly as the reference's.
  for (std::uint8_t mode : {1, 2}) {
    Bytes base = testsupport::random_data(kFrame, mode);
    base[15] = mode;
    testsupport::Rng rng(mode);
    for (std::size_t at = 12; at < 2076; ++at) {
      if (at == 15) continue;  // the mode byte stays
      Bytes f = base;
      f[at] ^= static_cast<std::uint8_t>(1 + rng.below(255));
      if (!all_match(f, mode == 1 ? "mode 1 byte change" : "mode 2 byte change")) {
        ADD_FAILURE() << "changed byte " << at;
        return;
      }
    }
  }
}

TEST(CdEccVariants, PlainPatterns) {
  for (std::uint8_t fill : {0x00, 0xFF, 0x80, 0x01}) {
    for (std::uint8_t mode : {1, 2}) {
      Bytes f(kFrame, fill);
      f[15] = mode;
      EXPECT_TRUE(all_match(f, "plain pattern")) << int{fill} << " mode " << int{mode};
    }
  }
}

TEST(CdEccVariants, ReadsOnlyTheSector) {
  // The 2352 sector bytes against inaccessible pages on either side: first
  // ending where the memory ends, then starting where it starts. Subcode may
  // sit anywhere after the sector, or nowhere.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t span = (2352 + page - 1) / page * page;
  auto* base = static_cast<std::uint8_t*>(
      mmap(nullptr, span + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(base, MAP_FAILED);
  ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
  ASSERT_EQ(mprotect(base + page + span, page, PROT_NONE), 0);
  const Bytes sector = testsupport::random_data(2352, 5);
  for (std::uint8_t* frame : {base + page + span - 2352, base + page}) {
    for (std::uint8_t mode : {1, 2}) {
      std::memcpy(frame, sector.data(), 2352);
      frame[15] = mode;
      Bytes expect(frame, frame + 2352);
      bytewise(expect.data());
      for (const Named& impl : implementations()) {
        impl.fn(frame);
        EXPECT_EQ(Bytes(frame, frame + 2352), expect) << impl.name;
      }
    }
  }
  munmap(base, span + 2 * page);
}

}  // namespace
