/* CPU feature mask used to pick the codecs' fast paths at run time; processor
   counts and order, a monotonic clock and an absolute-time sleep. */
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

/* Extensions for the wide checksum paths, above bit 31 so that the bits below
   keep their meaning. VPCLMULQDQ is reported only when the OS saves YMM state,
   AVX512BW and AVX512VL only under the same XCR0 condition as AVX512F. */
#define CPU_FEATURE_VPCLMULQDQ (UINT64_C(1) << 32)
#define CPU_FEATURE_AVX512BW (UINT64_C(1) << 33)
#define CPU_FEATURE_AVX512VL (UINT64_C(1) << 34)

/* The mask of usable extensions, computed once per process and cached. */
uint64_t cpu_features_get(void);

/* Raw CPUID: regs receives EAX, EBX, ECX, EDX of the given leaf (subleaf 0). */
void x86_cpuid(int32_t function, int32_t regs[4]);

/* Copies the processor brand string, without leading spaces, NUL-terminated. */
void cpu_features_get_model_name(char* buffer, int32_t len);

/* Online logical processors, at least 1. */
uint32_t cpu_features_get_core_amount(void);

/* Physical cores: distinct first thread siblings of the online processors, or
   the logical count when the topology cannot be read or there are more than
   128 logical processors. */
uint32_t cpu_features_get_core_amount_physical(void);

/* Writes up to `capacity` logical processor numbers into `order`, strongest
   first, considering only processors the calling thread may run on. Returns
   how many were written; 0 for a null array, a capacity of 0 or an allocation
   failure. Reads sysfs on every call: meant for start-up. */
uint64_t cpu_features_get_processor_order(uint32_t* order, uint64_t capacity);

/* Monotonic time in microseconds (rounded to nearest), 0 when the clock fails. */
int64_t cpu_features_get_time_usec(void);

/* The processor's time-stamp counter. */
uint64_t cpu_features_get_perf_counter(void);

/* Sleeps until cpu_features_get_time_usec() reaches `target_usec`; returns at
   once for a target in the past or one the clock rejects. Signals do not cut
   the sleep short. */
void korva_sleep_until_us(int64_t target_usec);

#ifdef __cplusplus
}
#endif

#endif
