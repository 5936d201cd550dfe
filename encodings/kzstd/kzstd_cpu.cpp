// Start-up detection of BMI2, which picks the build of the hot routines. It
// runs from a constructor before main; every dispatch point repeats it while
// the flag is still unknown, so decoding is right even before that.
#include <atomic>
#include <cpuid.h>

#include "kzstd_internal.h"

namespace {

// -1 until known, then 0 or 1. Racing first writers store the same value.
std::atomic<int32_t> have{-1};

[[gnu::constructor]] void detect_at_startup() { kzstd_cpu_bmi2_init(); }

}  // namespace

int32_t kzstd_cpu_bmi2_init() {
  const int32_t known = have.load(std::memory_order_relaxed);
  if (known >= 0) return known;
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  int32_t flag = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  if (eax >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    flag = (ebx >> 8) & 1;
  }
  have.store(flag, std::memory_order_relaxed);
  return flag;
}

bool kzstd_bmi2_active() {
  const int32_t known = have.load(std::memory_order_relaxed);
  return (known >= 0 ? known : kzstd_cpu_bmi2_init()) == 1;
}

void kzstd_set_bmi2_for_testing(int32_t flag) { have.store(flag, std::memory_order_relaxed); }

int kzstd_seq_table(kzstd_fse_table* table, kzstd_fse_entry* storage, uint32_t mode,
                    uint32_t default_log, uint32_t max_symbol, uint32_t max_log,
                    const uint8_t* data, uint64_t size, uint64_t* consumed, int32_t tables_valid,
                    const kzstd_fse_entry* predefined) {
  return kzstd_bmi2_active()
             ? kzstd_seq_table_bmi2(table, storage, mode, default_log, max_symbol, max_log, data, size,
                                    consumed, tables_valid, predefined)
             : kzstd_seq_table_sse(table, storage, mode, default_log, max_symbol, max_log, data, size,
                                   consumed, tables_valid, predefined);
}
