// CPU feature mask of this processor: CPUID and XGETBV issued directly, decoded
// by cpu_features_decode.h, published once per process.
#include "cpu_features_decode.h"
#include "features_cpu.h"

namespace {

using cpu_features_internal::CpuidRegs;

CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) {
  CpuidRegs r;
  asm volatile("cpuid" : "=a"(r.eax), "=b"(r.ebx), "=c"(r.ecx), "=d"(r.edx) : "a"(leaf), "c"(subleaf));
  return r;
}

// XGETBV with ECX = 0 reads XCR0. Only valid once CPUID has reported OSXSAVE.
uint64_t xgetbv0() {
  uint32_t lo = 0;
  uint32_t hi = 0;
  asm volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0u));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

struct LiveProcessor {
  CpuidRegs cpuid(uint32_t leaf, uint32_t subleaf) { return ::cpuid(leaf, subleaf); }
  uint64_t xgetbv0() { return ::xgetbv0(); }
};

constinit cpu_features_internal::FeatureCache g_cache;

}  // namespace

extern "C" uint64_t cpu_features_get(void) {
  return g_cache.get([] {
    LiveProcessor cpu;
    return cpu_features_internal::decode_cpu_features(cpu);
  });
}

extern "C" void x86_cpuid(int32_t function, int32_t regs[4]) {
  const CpuidRegs r = cpuid(static_cast<uint32_t>(function), 0);
  regs[0] = static_cast<int32_t>(r.eax);
  regs[1] = static_cast<int32_t>(r.ebx);
  regs[2] = static_cast<int32_t>(r.ecx);
  regs[3] = static_cast<int32_t>(r.edx);
}

extern "C" void cpu_features_get_model_name(char* buffer, int32_t len) {
  LiveProcessor cpu;
  cpu_features_internal::copy_model_name(cpu, buffer, len);
}
