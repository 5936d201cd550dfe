// Decoding of CPUID and XCR0 into the CPU feature mask, the brand-string copy
// and the once-only publication of the mask. Everything here is written over a
// register source, so the same code runs on the live processor and, in tests,
// on recorded register values of other processors.
//
// A source provides:
//   CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf);   // EAX, EBX, ECX, EDX
//   uint64_t  xgetbv0();                                  // XCR0
// The decoder asks only for what the processor is known to answer: it reads
// XCR0 only when CPUID reports OSXSAVE (XGETBV faults otherwise) and asks for
// leaves no higher than the ones leaf 0 and leaf 0x80000000 report.
#pragma once

#include <atomic>
#include <cstdint>

#include "features_cpu.h"

namespace cpu_features_internal {

struct CpuidRegs {
  uint32_t eax = 0;
  uint32_t ebx = 0;
  uint32_t ecx = 0;
  uint32_t edx = 0;
};

constexpr bool bit(uint32_t reg, int n) { return ((reg >> n) & 1u) != 0; }

// Every bit the mask can carry; all others stay 0.
constexpr uint64_t kAllFeatures =
    CPU_FEATURE_SSE | CPU_FEATURE_SSE2 | CPU_FEATURE_AVX | CPU_FEATURE_SSE3 | CPU_FEATURE_SSSE3 |
    CPU_FEATURE_MMX | CPU_FEATURE_MMXEXT | CPU_FEATURE_SSE41 | CPU_FEATURE_SSE42 | CPU_FEATURE_AVX2 |
    CPU_FEATURE_AES | CPU_FEATURE_POPCNT | CPU_FEATURE_MOVBE | CPU_FEATURE_CMOV | CPU_FEATURE_AVX512F |
    CPU_FEATURE_LZCNT | CPU_FEATURE_PCLMUL | CPU_FEATURE_SHA512 | CPU_FEATURE_SHA1 | CPU_FEATURE_SHA256 |
    CPU_FEATURE_FMA3 | CPU_FEATURE_FMA4 | CPU_FEATURE_VPCLMULQDQ | CPU_FEATURE_AVX512BW | CPU_FEATURE_AVX512VL;

// "GenuineIntel" as leaf 0 returns it: EBX "Genu", EDX "ineI", ECX "ntel".
constexpr uint32_t kIntelEbx = 0x756E6547;
constexpr uint32_t kIntelEdx = 0x49656E69;
constexpr uint32_t kIntelEcx = 0x6C65746E;

// XCR0 state components the OS must have enabled before vector registers may be
// used: bit 1 XMM, bit 2 YMM upper halves; for AVX-512 also bit 5 opmask,
// bit 6 ZMM0-15 upper halves, bit 7 ZMM16-31.
constexpr uint64_t kXcr0Avx = 0x6;
constexpr uint64_t kXcr0Avx512 = 0xE6;

constexpr uint32_t kExtendedBase = 0x80000000u;

template <class Source>
uint64_t decode_cpu_features(Source& src) {
  const CpuidRegs leaf0 = src.cpuid(0, 0);
  const uint32_t max_leaf = leaf0.eax;
  if (max_leaf == 0) return 0;
  const bool intel = leaf0.ebx == kIntelEbx && leaf0.edx == kIntelEdx && leaf0.ecx == kIntelEcx;

  uint64_t mask = 0;
  auto set_if = [&mask](bool cond, uint64_t feature) {
    if (cond) mask |= feature;
  };

  // Leaf 1: the classic feature words (EDX from the Pentium era, ECX later).
  const CpuidRegs l1 = src.cpuid(1, 0);
  set_if(bit(l1.edx, 15), CPU_FEATURE_CMOV);
  set_if(bit(l1.edx, 23), CPU_FEATURE_MMX);
  set_if(bit(l1.edx, 25), CPU_FEATURE_SSE);
  set_if(bit(l1.edx, 25), CPU_FEATURE_MMXEXT);  // every SSE processor has the extended MMX set
  set_if(bit(l1.edx, 26), CPU_FEATURE_SSE2);
  set_if(bit(l1.ecx, 0), CPU_FEATURE_SSE3);
  set_if(bit(l1.ecx, 9), CPU_FEATURE_SSSE3);
  set_if(bit(l1.ecx, 19), CPU_FEATURE_SSE41);
  set_if(bit(l1.ecx, 20), CPU_FEATURE_SSE42);
  set_if(bit(l1.ecx, 23), CPU_FEATURE_POPCNT);
  set_if(bit(l1.ecx, 22) && intel, CPU_FEATURE_MOVBE);
  set_if(bit(l1.ecx, 25), CPU_FEATURE_AES);
  set_if(bit(l1.ecx, 1), CPU_FEATURE_PCLMUL);

  // AVX needs the processor (ECX bit 28) and the OS: OSXSAVE (bit 27) says XGETBV
  // works, and XCR0 says the OS saves XMM and YMM state on context switches.
  const bool osxsave = bit(l1.ecx, 27);
  bool avx_granted = false;
  if (osxsave && bit(l1.ecx, 28) && (src.xgetbv0() & kXcr0Avx) == kXcr0Avx) {
    avx_granted = true;
    mask |= CPU_FEATURE_AVX;
    set_if(bit(l1.ecx, 12), CPU_FEATURE_FMA3);
  }

  if (max_leaf > 6) {
    const CpuidRegs l7 = src.cpuid(7, 0);
    set_if(bit(l7.ebx, 5), CPU_FEATURE_AVX2);
    set_if(bit(l7.ebx, 29), CPU_FEATURE_SHA1 | CPU_FEATURE_SHA256);
    // VPCLMULQDQ works on YMM (and ZMM) registers: it needs the OS's YMM state.
    set_if(bit(l7.ecx, 10) && avx_granted, CPU_FEATURE_VPCLMULQDQ);
    if ((l7.ebx & ((1u << 16) | (1u << 30) | (1u << 31))) != 0 && osxsave &&
        (src.xgetbv0() & kXcr0Avx512) == kXcr0Avx512) {
      set_if(bit(l7.ebx, 16), CPU_FEATURE_AVX512F);
      set_if(bit(l7.ebx, 30), CPU_FEATURE_AVX512BW);
      set_if(bit(l7.ebx, 31), CPU_FEATURE_AVX512VL);
    }
    // EAX is the highest subleaf of leaf 7.
    if (static_cast<int32_t>(l7.eax) > 0) {
      const CpuidRegs l7s1 = src.cpuid(7, 1);
      set_if(bit(l7s1.eax, 0), CPU_FEATURE_SHA512);
    }
  }

  const uint32_t max_extended = src.cpuid(kExtendedBase, 0).eax;
  if (max_extended > kExtendedBase) {
    const CpuidRegs e1 = src.cpuid(kExtendedBase + 1, 0);
    set_if(bit(e1.edx, 23), CPU_FEATURE_MMX);
    set_if(bit(e1.edx, 22), CPU_FEATURE_MMXEXT);
    set_if(bit(e1.ecx, 5), CPU_FEATURE_LZCNT);
    set_if(bit(e1.ecx, 16) && avx_granted, CPU_FEATURE_FMA4);
  }
  return mask;
}

// Copies the brand string of leaves 0x80000002..0x80000004 (48 bytes, 16 per
// leaf as EAX, EBX, ECX, EDX little-endian) into buffer[0..len), without its
// leading spaces, always NUL-terminated. Bytes after the first non-space one
// are copied as they are, NULs included.
template <class Source>
void copy_model_name(Source& src, char* buffer, int32_t len) {
  if (buffer == nullptr || len < 1) return;
  if (src.cpuid(kExtendedBase, 0).eax < kExtendedBase + 4) {
    buffer[0] = '\0';  // no brand string: report an empty name rather than leave garbage
    return;
  }
  const auto limit = static_cast<uint32_t>(len - 1);
  uint32_t written = 0;
  bool started = false;
  for (uint32_t leaf = kExtendedBase + 2; leaf <= kExtendedBase + 4; ++leaf) {
    const CpuidRegs r = src.cpuid(leaf, 0);
    const uint32_t words[4] = {r.eax, r.ebx, r.ecx, r.edx};
    for (int i = 0; i < 16; ++i) {
      const char c = static_cast<char>((words[i / 4] >> (8 * (i % 4))) & 0xFF);
      if (!started) {
        if (c == ' ') continue;
        started = true;
      }
      if (written == limit) {
        buffer[written] = '\0';
        return;
      }
      buffer[written++] = c;
    }
  }
  buffer[written] = '\0';
}

// The process-wide cache: a ready flag, the mask and a claim counter, all zero
// at start. Whoever claims first publishes; everyone else before publication
// computes the (identical) mask on its own. After publication a call is one
// acquire load and one relaxed load.
struct FeatureCache {
  std::atomic<uint32_t> ready{0};
  std::atomic<uint64_t> mask{0};
  std::atomic<uint32_t> claims{0};

  template <class Compute>
  uint64_t get(Compute&& compute) {
    if (ready.load(std::memory_order_acquire) != 0) return mask.load(std::memory_order_relaxed);
    const uint64_t computed = compute();
    if (claims.fetch_add(1, std::memory_order_relaxed) == 0) {
      mask.store(computed, std::memory_order_relaxed);
      ready.store(1, std::memory_order_release);
    }
    return computed;
  }
};

}  // namespace cpu_features_internal
