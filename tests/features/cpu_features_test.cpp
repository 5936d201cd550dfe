// The CPU feature mask decoded from recorded CPUID/XCR0 values of real and
// crafted processors, the brand-string copy, the once-only cache, and the live
// processor's mask.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cpu_features_decode.h"
#include "features_cpu.h"
#include "test_support.h"

namespace {

using cpu_features_internal::copy_model_name;
using cpu_features_internal::CpuidRegs;
using cpu_features_internal::decode_cpu_features;
using cpu_features_internal::kAllFeatures;

// A processor given as recorded register values. It notes every query the decoder
// makes that a real processor would not answer as recorded: a leaf above the
// reported maxima, or XGETBV without OSXSAVE (which would fault).
struct RecordedCpu {
  std::map<std::pair<uint32_t, uint32_t>, CpuidRegs> leaves;
  uint64_t xcr0 = 0;
  std::vector<std::pair<uint32_t, uint32_t>> queried;
  int xgetbv_calls = 0;
  std::vector<std::string> faults;

  CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) {
    queried.emplace_back(leaf, subleaf);
    const uint32_t max = leaf >= 0x80000000u ? get(0x80000000u, 0).eax : get(0, 0).eax;
    if (leaf != 0 && leaf != 0x80000000u && leaf > max) faults.push_back("leaf above maximum: " + std::to_string(leaf));
    return get(leaf, subleaf);
  }
  uint64_t xgetbv0() {
    ++xgetbv_calls;
    if (((get(1, 0).ecx >> 27) & 1u) == 0) faults.push_back("XGETBV without OSXSAVE");
    return xcr0;
  }
  CpuidRegs get(uint32_t leaf, uint32_t subleaf) const {
    auto it = leaves.find({leaf, subleaf});
    return it == leaves.end() ? CpuidRegs{} : it->second;
  }
};

constexpr uint32_t kIntel[3] = {0x756E6547, 0x6C65746E, 0x49656E69};  // EBX, ECX, EDX
constexpr uint32_t kAmd[3] = {0x68747541, 0x444D4163, 0x69746E65};

struct CpuCase {
  const char* name;
  const uint32_t* vendor;                            // EBX, ECX, EDX of leaf 0
  uint32_t max_leaf;                                 // EAX of leaf 0
  CpuidRegs leaf1, leaf7, leaf7s1;
  uint32_t max_extended;                             // EAX of 0x80000000
  CpuidRegs ext1;
  uint64_t xcr0;
  uint64_t expected;
};

RecordedCpu make_cpu(const CpuCase& c) {
  RecordedCpu cpu;
  cpu.leaves[{0, 0}] = {c.max_leaf, c.vendor[0], c.vendor[1], c.vendor[2]};
  cpu.leaves[{1, 0}] = c.leaf1;
  cpu.leaves[{7, 0}] = c.leaf7;
  cpu.leaves[{7, 1}] = c.leaf7s1;
  cpu.leaves[{0x80000000u, 0}] = {c.max_extended, 0, 0, 0};
  cpu.leaves[{0x80000001u, 0}] = c.ext1;
  cpu.xcr0 = c.xcr0;
  return cpu;
}

constexpr uint64_t kBaseline = CPU_FEATURE_SSE | CPU_FEATURE_SSE2 | CPU_FEATURE_MMX | CPU_FEATURE_MMXEXT | CPU_FEATURE_CMOV;
constexpr uint64_t kSse4 = CPU_FEATURE_SSE3 | CPU_FEATURE_SSSE3 | CPU_FEATURE_SSE41 | CPU_FEATURE_SSE42 | CPU_FEATURE_POPCNT;
// Leaf 1 EDX of every x86-64 processor since the first: FPU ... CMOV, MMX, SSE, SSE2.
constexpr uint32_t kLeaf1EdxBase = 0x178BFBFF;
// Leaf 1 ECX with SSE3, PCLMUL, SSSE3, FMA, SSE4.1/4.2, MOVBE, POPCNT, AES,
// OSXSAVE and AVX (bits 0 1 9 12 19 20 22 23 25 27 28).
constexpr uint32_t kLeaf1EcxAvx = 0x1AD81203;

const CpuCase kCases[] = {
    // Desktop Skylake-class Intel part: AVX2, FMA, MOVBE, no AVX-512, no SHA.
    {"intel_skylake_client", kIntel, 0x16, {0x000506E3, 0x00100800, 0x7FFAFBFF, 0xBFEBFBFF},
     {0, 0x029C6FBF, 0, 0x9C000000}, {}, 0x80000008, {0, 0, 0x00000121, 0x2C100800}, 0x1F,
     kBaseline | kSse4 | CPU_FEATURE_AVX | CPU_FEATURE_AVX2 | CPU_FEATURE_AES | CPU_FEATURE_MOVBE |
         CPU_FEATURE_LZCNT | CPU_FEATURE_PCLMUL | CPU_FEATURE_FMA3},
    // This build machine (AMD, Zen 5 class under a hypervisor), recorded: MOVBE is
    // reported but the vendor is not Intel; AVX-512F with full XCR0; SHA; leaf 7
    // has a subleaf 1 without SHA-512.
    {"amd_zen5_virtual", kAmd, 0xD, {0x00B00F21, 0x91FE0800, 0xFED83203, 0x178BFBFF},
     {0x1, 0xF1BB03A9, 0x18005F42, 0x110}, {0x30, 0, 0, 0}, 0x80000021, {0x00B00F21, 0x40000000, 0x440001F1, 0x25D3FBFF},
     0xE7,
     kBaseline | kSse4 | CPU_FEATURE_AVX | CPU_FEATURE_AVX2 | CPU_FEATURE_AES | CPU_FEATURE_AVX512F |
         CPU_FEATURE_LZCNT | CPU_FEATURE_PCLMUL | CPU_FEATURE_SHA1 | CPU_FEATURE_SHA256 | CPU_FEATURE_FMA3 |
         CPU_FEATURE_VPCLMULQDQ | CPU_FEATURE_AVX512BW | CPU_FEATURE_AVX512VL},
    // AMD Bulldozer-class: FMA4 through the extended leaf, no AVX2, no leaf 7 features.
    {"amd_bulldozer", kAmd, 0xD, {0x00600F12, 0, 0x1E98220B, 0x178BFBFF}, {}, {}, 0x8000001E,
     {0, 0, 0x01C9BFFF, 0x2FD3FBFF}, 0x7,
     kBaseline | kSse4 | CPU_FEATURE_AVX | CPU_FEATURE_AES | CPU_FEATURE_LZCNT | CPU_FEATURE_PCLMUL |
         CPU_FEATURE_FMA4},
    // Core 2 era Intel: SSSE3, no SSE4.2, no OSXSAVE, so XCR0 must not be read.
    {"intel_core2", kIntel, 0xA, {0x000006FB, 0, 0x0000E3BD, 0xBFEBFBFF}, {}, {}, 0x80000008,
     {0, 0, 0x1, 0x20100800}, 0,
     kBaseline | CPU_FEATURE_SSE3 | CPU_FEATURE_SSSE3},
    // Crafted: a processor that reports no standard leaves gives 0 whatever else it has.
    {"max_leaf_zero", kIntel, 0, {0, 0, kLeaf1EcxAvx, kLeaf1EdxBase}, {0, 0x20000020, 0, 0}, {}, 0x80000008,
     {0, 0, 0x10020, 0x00C00000}, 0xE7, 0},
    // Crafted: non-Intel vendor with MOVBE reported.
    {"movbe_not_intel", kAmd, 1, {0, 0, 1u << 22, kLeaf1EdxBase}, {}, {}, 0x80000000, {}, 0, kBaseline},
    {"movbe_intel", kIntel, 1, {0, 0, 1u << 22, kLeaf1EdxBase}, {}, {}, 0x80000000, {}, 0,
     kBaseline | CPU_FEATURE_MOVBE},
    // Crafted: AVX, FMA and FMA4 reported, but the OS enables only XMM state.
    // AVX2 does not depend on XCR0 and stays; AVX-512F needs the full state.
    {"avx_without_os_ymm", kIntel, 7, {0, 0, kLeaf1EcxAvx, kLeaf1EdxBase}, {0, (1u << 5) | (1u << 16), 0, 0}, {},
     0x80000001, {0, 0, 1u << 16, 0}, 0x3,
     kBaseline | kSse4 | CPU_FEATURE_AES | CPU_FEATURE_MOVBE | CPU_FEATURE_PCLMUL | CPU_FEATURE_AVX2},
    // Crafted: AVX and AVX-512F reported without OSXSAVE: nothing vector-state dependent.
    {"avx_without_osxsave", kIntel, 7, {0, 0, kLeaf1EcxAvx & ~(1u << 27), kLeaf1EdxBase},
     {0, (1u << 5) | (1u << 16), 0, 0}, {}, 0x80000001, {0, 0, 1u << 16, 0}, 0xE7,
     kBaseline | kSse4 | CPU_FEATURE_AES | CPU_FEATURE_MOVBE | CPU_FEATURE_PCLMUL | CPU_FEATURE_AVX2},
    // Crafted: AVX-512F with XCR0 lacking bit 7 (ZMM16-31): AVX yes, AVX-512F no.
    {"avx512_partial_xcr0", kIntel, 7, {0, 0, kLeaf1EcxAvx, kLeaf1EdxBase}, {0, 1u << 16, 0, 0}, {}, 0x80000000, {},
     0x67, kBaseline | kSse4 | CPU_FEATURE_AES | CPU_FEATURE_MOVBE | CPU_FEATURE_PCLMUL | CPU_FEATURE_AVX | CPU_FEATURE_FMA3},
    // Crafted: VPCLMULQDQ, AVX512BW and AVX512VL reported while the OS enables
    // only XMM state: none of them, nor AVX-512F, may be used.
    {"vpclmul_without_os_ymm", kIntel, 7, {0, 0, kLeaf1EcxAvx, kLeaf1EdxBase},
     {0, (1u << 16) | (1u << 30) | (1u << 31), 1u << 10, 0}, {}, 0x80000000, {}, 0x3,
     kBaseline | kSse4 | CPU_FEATURE_AES | CPU_FEATURE_MOVBE | CPU_FEATURE_PCLMUL},
    // Crafted: the same with YMM but not ZMM state: VPCLMULQDQ (256-bit) only.
    {"vpclmul_with_ymm_only", kIntel, 7, {0, 0, kLeaf1EcxAvx, kLeaf1EdxBase},
     {0, (1u << 16) | (1u << 30) | (1u << 31), 1u << 10, 0}, {}, 0x80000000, {}, 0x7,
     kBaseline | kSse4 | CPU_FEATURE_AES | CPU_FEATURE_MOVBE | CPU_FEATURE_PCLMUL | CPU_FEATURE_AVX |
         CPU_FEATURE_FMA3 | CPU_FEATURE_VPCLMULQDQ},
    // Crafted: AVX512BW and AVX512VL without AVX512F are still reported as such.
    {"avx512bw_vl_without_f", kIntel, 7, {0, 0, kLeaf1EcxAvx, kLeaf1EdxBase}, {0, (1u << 30) | (1u << 31), 0, 0}, {},
     0x80000000, {}, 0xE7,
     kBaseline | kSse4 | CPU_FEATURE_AES | CPU_FEATURE_MOVBE | CPU_FEATURE_PCLMUL | CPU_FEATURE_AVX |
         CPU_FEATURE_FMA3 | CPU_FEATURE_AVX512BW | CPU_FEATURE_AVX512VL},
    // Crafted: the single SHA bit gives both SHA bits; SHA-512 from subleaf 1.
    {"sha_pair_and_sha512", kAmd, 7, {0, 0, 0, 0}, {1, 1u << 29, 0, 0}, {1, 0, 0, 0}, 0, {}, 0,
     CPU_FEATURE_SHA1 | CPU_FEATURE_SHA256 | CPU_FEATURE_SHA512},
    // Crafted: leaf 7 highest subleaf negative as a signed number: subleaf 1 not read.
    {"leaf7_negative_subleaf_count", kAmd, 7, {}, {0x80000000u, 0, 0, 0}, {1, 0, 0, 0}, 0, {}, 0, 0},
    // Crafted: maximum leaf 6: leaf 7 is never read, even though recorded.
    {"max_leaf_six", kAmd, 6, {}, {1, 0xFFFFFFFFu, 0, 0}, {1, 0, 0, 0}, 0, {}, 0, 0},
    // Crafted: MMX and extended MMX only through the extended leaf (pre-SSE AMD);
    // extended maximum 0x80000000 hides 0x80000001 entirely.
    {"mmx_from_extended_leaf", kAmd, 1, {}, {}, {}, 0x80000001, {0, 0, 0, (1u << 22) | (1u << 23)}, 0,
     CPU_FEATURE_MMX | CPU_FEATURE_MMXEXT},
    {"extended_leaf_absent", kAmd, 1, {}, {}, {}, 0x80000000, {0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu}, 0, 0},
};

TEST(CpuFeatures, DecodesRecordedProcessors) {
  for (const CpuCase& c : kCases) {
    RecordedCpu cpu = make_cpu(c);
    const uint64_t mask = decode_cpu_features(cpu);
    EXPECT_EQ(mask, c.expected) << c.name << std::hex << " got 0x" << mask << " expected 0x" << c.expected;
    EXPECT_TRUE(cpu.faults.empty()) << c.name << ": " << (cpu.faults.empty() ? "" : cpu.faults.front());
  }
}

TEST(CpuFeatures, MaxLeafZeroQueriesNothingElse) {
  RecordedCpu cpu = make_cpu(kCases[4]);
  ASSERT_STREQ(kCases[4].name, "max_leaf_zero");
  EXPECT_EQ(decode_cpu_features(cpu), 0u);
  EXPECT_EQ(cpu.queried.size(), 1u);
  EXPECT_EQ(cpu.xgetbv_calls, 0);
}

// Any register contents: no bit outside the table, SHA bits paired, XGETBV only
// under OSXSAVE, no leaf above the reported maxima.
TEST(CpuFeatures, ArbitraryRegistersKeepTheMaskInvariants) {
  testsupport::Rng rng(77);
  auto r32 = [&rng] { return static_cast<uint32_t>(rng.next()); };
  for (int i = 0; i < 20000; ++i) {
    RecordedCpu cpu;
    const uint32_t vendor_pick = rng.below(3);
    const uint32_t* vendor = vendor_pick == 0 ? kIntel : vendor_pick == 1 ? kAmd : nullptr;
    cpu.leaves[{0, 0}] = {rng.below(2) ? r32() : rng.below(9), vendor ? vendor[0] : r32(), vendor ? vendor[1] : r32(),
                          vendor ? vendor[2] : r32()};
    cpu.leaves[{1, 0}] = {r32(), r32(), r32(), r32()};
    cpu.leaves[{7, 0}] = {r32(), r32(), r32(), r32()};
    cpu.leaves[{7, 1}] = {r32(), r32(), r32(), r32()};
    cpu.leaves[{0x80000000u, 0}] = {rng.below(2) ? r32() : 0x80000000u + rng.below(3), 0, 0, 0};
    cpu.leaves[{0x80000001u, 0}] = {r32(), r32(), r32(), r32()};
    cpu.xcr0 = rng.next();
    const uint64_t mask = decode_cpu_features(cpu);
    ASSERT_EQ(mask & ~kAllFeatures, 0u) << std::hex << mask;
    ASSERT_EQ((mask & CPU_FEATURE_SHA1) != 0, (mask & CPU_FEATURE_SHA256) != 0);
    ASSERT_TRUE(cpu.faults.empty()) << cpu.faults.front();
    if ((mask & (CPU_FEATURE_FMA3 | CPU_FEATURE_FMA4 | CPU_FEATURE_VPCLMULQDQ)) != 0) {
      ASSERT_NE(mask & CPU_FEATURE_AVX, 0u);
    }
    if ((mask & CPU_FEATURE_MOVBE) != 0) {
      ASSERT_EQ(vendor, kIntel);
    }
  }
}

TEST(CpuFeatures, LiveProcessorMask) {
  const uint64_t first = cpu_features_get();
  const uint64_t second = cpu_features_get();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first & ~kAllFeatures, 0u);
  EXPECT_EQ((first & CPU_FEATURE_SHA1) != 0, (first & CPU_FEATURE_SHA256) != 0);
  // Every x86-64 processor has SSE2.
  EXPECT_EQ(first & (CPU_FEATURE_SSE | CPU_FEATURE_SSE2), uint64_t{CPU_FEATURE_SSE | CPU_FEATURE_SSE2});
  int32_t regs[4];
  x86_cpuid(0, regs);
  EXPECT_GT(regs[0], 0);
}

TEST(CpuFeatures, CacheComputesOnceAndThenServesTheStoredMask) {
  cpu_features_internal::FeatureCache cache;
  int computed = 0;
  auto compute = [&computed] {
    ++computed;
    return uint64_t{0x1234};
  };
  EXPECT_EQ(cache.get(compute), 0x1234u);
  EXPECT_EQ(cache.get(compute), 0x1234u);
  EXPECT_EQ(cache.get(compute), 0x1234u);
  EXPECT_EQ(computed, 1);
}

TEST(CpuFeatures, RacingFirstCallsAllReturnTheSameMask) {
  for (int round = 0; round < 20; ++round) {
    cpu_features_internal::FeatureCache cache;
    std::atomic<int> computed{0};
    std::vector<uint64_t> seen(4);
    std::vector<std::thread> threads;
    for (auto& out : seen) {
      threads.emplace_back([&cache, &computed, &out] {
        out = cache.get([&computed] {
          computed.fetch_add(1);
          return uint64_t{CPU_FEATURE_SSE2 | CPU_FEATURE_PCLMUL};
        });
      });
    }
    for (auto& t : threads) t.join();
    for (uint64_t v : seen) EXPECT_EQ(v, uint64_t{CPU_FEATURE_SSE2 | CPU_FEATURE_PCLMUL});
    EXPECT_GE(computed.load(), 1);
    EXPECT_EQ(cache.claims.load(), static_cast<uint32_t>(computed.load()));
    EXPECT_EQ(cache.get([] { return uint64_t{0}; }), uint64_t{CPU_FEATURE_SSE2 | CPU_FEATURE_PCLMUL});
  }
}

// A processor whose brand string is the given 48 bytes (shorter text is padded with NULs).
RecordedCpu brand_cpu(const std::string& brand, uint32_t max_extended = 0x80000008) {
  RecordedCpu cpu;
  char bytes[48] = {};
  std::memcpy(bytes, brand.data(), std::min<size_t>(brand.size(), 48));
  cpu.leaves[{0x80000000u, 0}] = {max_extended, 0, 0, 0};
  for (uint32_t i = 0; i < 3; ++i) {
    CpuidRegs r;
    std::memcpy(&r.eax, bytes + 16 * i, 4);
    std::memcpy(&r.ebx, bytes + 16 * i + 4, 4);
    std::memcpy(&r.ecx, bytes + 16 * i + 8, 4);
    std::memcpy(&r.edx, bytes + 16 * i + 12, 4);
    cpu.leaves[{0x80000002u + i, 0}] = r;
  }
  return cpu;
}

std::string model_name(RecordedCpu& cpu, int32_t len) {
  std::string buf(80, '#');
  copy_model_name(cpu, buf.data(), len);
  return buf;
}

TEST(CpuModelName, CopiesTrimsAndTerminates) {
  const std::string padded = "        Intel(R) Core(TM) i7-6700K CPU @ 4.00GHz";  // 48 bytes, as Intel pads it
  ASSERT_EQ(padded.size(), 48u);
  RecordedCpu cpu = brand_cpu(padded);
  EXPECT_EQ(model_name(cpu, 64), std::string("Intel(R) Core(TM) i7-6700K CPU @ 4.00GHz") + '\0' + std::string(39, '#'));
  // Cut at len - 1 characters.
  EXPECT_EQ(model_name(cpu, 6), std::string("Intel") + '\0' + std::string(74, '#'));
  EXPECT_EQ(model_name(cpu, 1), std::string(1, '\0') + std::string(79, '#'));
  // len below 1 or no buffer: nothing is written.
  EXPECT_EQ(model_name(cpu, 0), std::string(80, '#'));
  EXPECT_EQ(model_name(cpu, -5), std::string(80, '#'));
  copy_model_name(cpu, nullptr, 64);
}

TEST(CpuModelName, AllSpaceFirstChunkStartsInALaterChunk) {
  RecordedCpu cpu = brand_cpu(std::string(16, ' ') + "   Turin-like Processor 9005");
  const std::string name = model_name(cpu, 64);
  EXPECT_STREQ(name.c_str(), "Turin-like Processor 9005");
  // All 48 bytes spaces: an empty name.
  RecordedCpu blank = brand_cpu(std::string(48, ' '));
  EXPECT_EQ(model_name(blank, 64)[0], '\0');
}

TEST(CpuModelName, NulBytesInsideTheBrandAreCopied) {
  std::string brand = "AB";
  brand += '\0';
  brand += "CD";
  RecordedCpu cpu = brand_cpu(brand + std::string(48 - brand.size(), ' '));
  const std::string name = model_name(cpu, 64);
  EXPECT_EQ(name.substr(0, 6), std::string("AB\0CD ", 6));
  EXPECT_EQ(name[48], '\0');  // all 48 bytes copied, then the terminator
}

TEST(CpuModelName, WithoutBrandLeavesAnEmptyName) {
  RecordedCpu cpu = brand_cpu("Some Processor", 0x80000003);
  EXPECT_EQ(model_name(cpu, 64), std::string(1, '\0') + std::string(79, '#'));
}

TEST(CpuModelName, LiveProcessor) {
  char name[64];
  std::memset(name, '#', sizeof name);
  cpu_features_get_model_name(name, 64);
  ASSERT_NE(std::memchr(name, '\0', sizeof name), nullptr);
  EXPECT_NE(name[0], ' ');
  char one = '#';
  cpu_features_get_model_name(&one, 1);
  EXPECT_EQ(one, '\0');
  cpu_features_get_model_name(nullptr, 64);
}

}  // namespace
