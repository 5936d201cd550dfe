// Placeholder until the CPUID decoding lands: reports no optional extensions,
// so every caller takes its portable path.
#include "features_cpu.h"

extern "C" uint64_t cpu_features_get(void) { return 0; }
extern "C" void x86_cpuid(int32_t, int32_t regs[4]) { regs[0] = regs[1] = regs[2] = regs[3] = 0; }
extern "C" void cpu_features_get_model_name(char* buffer, int32_t len) {
  if (buffer && len >= 1) buffer[0] = 0;
}
