/* CPU feature mask used to pick the codecs' fast paths at run time. */
#ifndef FEATURES_CPU_H
#define FEATURES_CPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CPU_FEATURE_SSE = 1 << 0,
  CPU_FEATURE_SSE2 = 1 << 1,
  CPU_FEATURE_AVX = 1 << 4,
  CPU_FEATURE_SSE3 = 1 << 6,
  CPU_FEATURE_SSSE3 = 1 << 7,
  CPU_FEATURE_MMX = 1 << 8,
  CPU_FEATURE_MMXEXT = 1 << 9,
  CPU_FEATURE_SSE41 = 1 << 10,
  CPU_FEATURE_SSE42 = 1 << 11,
  CPU_FEATURE_AVX2 = 1 << 12,
  CPU_FEATURE_AES = 1 << 15,
  CPU_FEATURE_POPCNT = 1 << 18,
  CPU_FEATURE_MOVBE = 1 << 19,
  CPU_FEATURE_CMOV = 1 << 20,
  CPU_FEATURE_AVX512F = 1 << 22,
  CPU_FEATURE_LZCNT = 1 << 23,
  CPU_FEATURE_PCLMUL = 1 << 24,
  CPU_FEATURE_SHA512 = 1 << 26,
  CPU_FEATURE_SHA1 = 1 << 27,
  CPU_FEATURE_SHA256 = 1 << 28,
  CPU_FEATURE_FMA3 = 1 << 29,
  CPU_FEATURE_FMA4 = 1 << 30
};

/* The mask of usable extensions, computed once per process and cached. */
uint64_t cpu_features_get(void);

/* Raw CPUID: regs receives EAX, EBX, ECX, EDX of the given leaf (subleaf 0). */
void x86_cpuid(int32_t function, int32_t regs[4]);

/* Copies the processor brand string, without leading spaces, NUL-terminated. */
void cpu_features_get_model_name(char* buffer, int32_t len);

#ifdef __cplusplus
}
#endif

#endif
