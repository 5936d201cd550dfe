// Processor counts and the strongest-first processor order, read from the
// kernel's CPU directory in sysfs. Every function takes the directory as a
// root path so tests can point it at a fake tree; the public functions in
// cpu_topology.cpp pass the real one.
//
// Files under <root> (N is a logical processor number):
//   ../../cpu_core/cpus, ../../cpu_atom/cpus   CPU lists of a hybrid part's two classes
//   cpuN/cpu_capacity                          relative capacity (asymmetric parts)
//   cpuN/cpufreq/cpuinfo_max_freq              maximum frequency in kHz
//   cpuN/topology/thread_siblings_list         CPU list of N's SMT siblings; its first
//                                              number names the core's first thread
//   cpuN/cache/index3/size                     L3 size such as "32768K"
// A CPU list is one line of numbers and ranges: "0-3,8,10-11".
//
// Nothing here fails: a missing or unreadable file reads as its default.
#pragma once

#include <sched.h>

#include <cstdint>
#include <string_view>

namespace cpu_topology_internal {

inline constexpr const char* kSysfsCpuRoot = "/sys/devices/system/cpu";

inline constexpr uint32_t kMaxRanked = 1024;     // processors the order considers
inline constexpr uint32_t kMaxValueClassed = 256;  // processors classed by a per-processor value
inline constexpr uint32_t kPhysicalScan = 256;     // processor numbers scanned for siblings
inline constexpr uint32_t kMaxPhysical = 128;      // above this many logical processors, no scan
inline constexpr uint32_t kMissing = 0xFFFFFFFFu;  // sibling-file default: processor absent

// Sets flags[i] = 1 for every processor the CPU list line names. Non-digits are
// skipped one at a time; a number starts an entry and "-" followed by a number
// makes it a range. An entry counts only when its start is below `length` and
// its end is not below its start; a range is cut at `length`. Returns one past
// the highest processor flagged, or 0 when no entry counted.
uint32_t mark_cpu_list(std::string_view line, uint8_t* flags, uint32_t length);

// mark_cpu_list over the first line of a file: -1 when the file is unreadable or
// its first line is empty, else mark_cpu_list's answer.
int64_t cpu_class_sysfs_cpulist(const char* path, uint8_t* flags, uint32_t length);

// Classes processors 0 .. min(length, 256) - 1 by the number in <root>/cpuN/<file_name>
// (missing reads as 0): flag 1 when the value is non-zero and value * 100 is at
// least percent * the maximum value. All flags up to `length` are written.
// Returns one past the highest processor with a non-zero value, 0 when none.
uint32_t cpu_class_by_value(const char* root, const char* file_name, uint32_t percent, uint8_t* flags,
                            uint32_t length);

// The first unsigned number of a file's first line, or `fallback` when the file
// is missing or does not start with a number that fits 32 bits.
uint32_t sysfs_read_uint(const char* path, uint32_t fallback);

// An L3 size line in KiB: a number and an optional unit letter, K (or none)
// as it is, M times 1024, G times 1048576, case-insensitive; saturates at the
// 32-bit maximum; 0 when no number.
uint32_t parse_cache_size_kib(std::string_view line);

// Physical cores among `logical` online processors (see features_cpu.h).
uint32_t linux_core_amount_physical(const char* root, uint32_t logical);

// One logical processor as the order ranks it.
struct cpu_proc_rank {
  uint32_t strong_class;   // 1 for the strong class
  uint32_t l3_kib;         // 0 when unknown
  uint32_t max_freq;       // kHz, 0 when unknown
  uint32_t cpu;            // logical processor number
  uint32_t smt_secondary;  // 1 unless the first thread of its core
};

// qsort order: class, L3 size and frequency descending, first threads before
// their siblings, then processor number ascending. Total: no two records tie.
int cpu_proc_rank_cmp(const void* a, const void* b);

// The strongest-first order over <root>. `allowed` restricts it to a set of
// processors (null: no restriction); `online` is the fall-back count used when
// the tree lists no processor.
uint64_t processor_order(const char* root, uint32_t online, const cpu_set_t* allowed, uint32_t* order,
                         uint64_t capacity);

}  // namespace cpu_topology_internal
