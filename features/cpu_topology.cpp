// Processor counts and the strongest-first processor order from sysfs. See
// cpu_topology.h for the files read.
//
// The order exists so a program can put its busiest threads on the best
// processors: on a hybrid part the performance cores, on an asymmetric part
// the ones with the highest capacity, then the ones with the most L3 cache and
// the highest clock, and a core's second SMT thread only after the first thread
// of every equal core.
#include "cpu_topology.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <optional>

#include "features_cpu.h"

namespace cpu_topology_internal {
namespace {

constexpr size_t kPathMax = 512;
constexpr size_t kCpuListLineMax = 512;
constexpr size_t kNumberLineMax = 64;

using Path = std::array<char, kPathMax>;

// "<root>/<name>"; false when it does not fit (the file then reads as missing).
bool root_file_path(Path& out, const char* root, const char* name) {
  const int n = std::snprintf(out.data(), out.size(), "%s/%s", root, name);
  return n >= 0 && static_cast<size_t>(n) < out.size();
}

// "<root>/cpu<N>/<name>".
bool cpu_file_path(Path& out, const char* root, uint32_t cpu, const char* name) {
  const int n = std::snprintf(out.data(), out.size(), "%s/cpu%u/%s", root, cpu, name);
  return n >= 0 && static_cast<size_t>(n) < out.size();
}

// The first line of a file (at most buf.size() bytes, without its newline), or
// nothing when the file cannot be opened or read.
template <size_t N>
std::optional<std::string_view> read_first_line(const char* path, std::array<char, N>& buf) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ssize_t got = 0;
  do {
    got = ::read(fd, buf.data(), buf.size());
  } while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got < 0) return std::nullopt;
  std::string_view line(buf.data(), static_cast<size_t>(got));
  return line.substr(0, line.find('\n'));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits at `pos`, accumulated with an overflow check; the value and the
// position after the digits, or nothing when there is no digit or it overflows.
template <class T>
std::optional<T> parse_digits(std::string_view s, size_t& pos) {
  if (pos >= s.size() || !is_digit(s[pos])) return std::nullopt;
  T value = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    const auto digit = static_cast<T>(s[pos] - '0');
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
    ++pos;
  }
  return value;
}

// A number at the start of a line after optional white space, as sysfs writes them.
template <class T>
std::optional<T> parse_leading_number(std::string_view s, size_t& pos) {
  pos = 0;
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return parse_digits<T>(s, pos);
}

template <class T>
T read_number(const char* path, T fallback) {
  std::array<char, kNumberLineMax> buf;
  const auto line = read_first_line(path, buf);
  if (!line) return fallback;
  size_t pos = 0;
  return parse_leading_number<T>(*line, pos).value_or(fallback);
}

// Like mark_cpu_list, but a number too large for 32 bits only has to compare as
// "past the array", so it saturates instead of failing.
uint32_t list_number(std::string_view s, size_t& pos) {
  uint32_t value = 0;
  while (pos < s.size() && is_digit(s[pos])) {
    const auto digit = static_cast<uint32_t>(s[pos] - '0');
    value = value > (UINT32_MAX - digit) / 10 ? UINT32_MAX : value * 10 + digit;
    ++pos;
  }
  return value;
}

// Flags the strong class: a hybrid part names its classes in two lists;
// otherwise processors within 70 % of the highest capacity, or failing that
// within 85 % of the highest maximum frequency, are strong. Returns the classed
// range: processors at and past it are of the weak class.
uint32_t classify(const char* root, std::array<uint8_t, kMaxRanked>& strong) {
  Path path;
  int64_t core = -1;
  int64_t atom = -1;
  if (root_file_path(path, root, "../../cpu_core/cpus")) core = cpu_class_sysfs_cpulist(path.data(), strong.data(), kMaxRanked);
  if (root_file_path(path, root, "../../cpu_atom/cpus")) {
    std::array<uint8_t, kMaxRanked> efficient{};
    atom = cpu_class_sysfs_cpulist(path.data(), efficient.data(), kMaxRanked);
  }
  if (core >= 0 && atom >= 0) return static_cast<uint32_t>(std::max(core, atom));
  uint32_t classed = cpu_class_by_value(root, "cpu_capacity", 70, strong.data(), kMaxRanked);
  if (classed == 0) classed = cpu_class_by_value(root, "cpufreq/cpuinfo_max_freq", 85, strong.data(), kMaxRanked);
  return classed;
}

}  // namespace

uint32_t mark_cpu_list(std::string_view line, uint8_t* flags, uint32_t length) {
  uint32_t end_used = 0;
  size_t pos = 0;
  while (pos < line.size()) {
    if (!is_digit(line[pos])) {
      ++pos;
      continue;
    }
    const uint32_t first = list_number(line, pos);
    uint32_t last = first;
    if (pos + 1 < line.size() && line[pos] == '-' && is_digit(line[pos + 1])) {
      ++pos;
      last = list_number(line, pos);
    }
    if (first >= length || last < first) continue;
    last = std::min(last, length - 1);
    std::fill(flags + first, flags + last + 1, uint8_t{1});
    end_used = std::max(end_used, last + 1);
  }
  return end_used;
}

int64_t cpu_class_sysfs_cpulist(const char* path, uint8_t* flags, uint32_t length) {
  std::array<char, kCpuListLineMax> buf;
  const auto line = read_first_line(path, buf);
  if (!line || line->empty()) return -1;
  return mark_cpu_list(*line, flags, length);
}

uint32_t cpu_class_by_value(const char* root, const char* file_name, uint32_t percent, uint8_t* flags,
                            uint32_t length) {
  std::fill(flags, flags + length, uint8_t{0});
  const uint32_t count = std::min(length, kMaxValueClassed);
  std::array<uint64_t, kMaxValueClassed> values{};
  uint64_t max = 0;
  uint32_t end = 0;
  for (uint32_t cpu = 0; cpu < count; ++cpu) {
    Path path;
    if (!cpu_file_path(path, root, cpu, file_name)) continue;
    values[cpu] = read_number<uint64_t>(path.data(), 0);
    if (values[cpu] == 0) continue;
    max = std::max(max, values[cpu]);
    end = cpu + 1;
  }
  // Products in 128 bits: a 64-bit value times 100 must not wrap.
  using Wide = unsigned __int128;
  for (uint32_t cpu = 0; cpu < end; ++cpu) {
    if (values[cpu] != 0 && Wide{values[cpu]} * 100 >= Wide{percent} * max) flags[cpu] = 1;
  }
  return end;
}

uint32_t sysfs_read_uint(const char* path, uint32_t fallback) { return read_number<uint32_t>(path, fallback); }

uint32_t parse_cache_size_kib(std::string_view line) {
  size_t pos = 0;
  const auto number = parse_leading_number<uint32_t>(line, pos);
  if (!number) return pos < line.size() && is_digit(line[pos]) ? UINT32_MAX : 0;  // digits that overflow
  uint64_t kib = *number;  // at most 2^32 * 2^20 below: no wrap in 64 bits
  if (pos < line.size()) {
    const char unit = line[pos];
    if (unit == 'M' || unit == 'm') kib <<= 10;
    if (unit == 'G' || unit == 'g') kib <<= 20;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(kib, UINT32_MAX));
}

uint32_t linux_core_amount_physical(const char* root, uint32_t logical) {
  if (logical > kMaxPhysical) return logical;
  if (logical == 0) return 0;
  std::array<uint32_t, kMaxPhysical> firsts{};
  uint32_t distinct = 0;
  uint32_t seen = 0;
  for (uint32_t cpu = 0; cpu < kPhysicalScan && seen < logical; ++cpu) {
    Path path;
    std::array<char, kNumberLineMax> buf;
    if (!cpu_file_path(path, root, cpu, "topology/thread_siblings_list")) continue;
    const auto line = read_first_line(path.data(), buf);
    if (!line) continue;
    ++seen;
    size_t pos = 0;
    const auto first = parse_leading_number<uint32_t>(*line, pos);
    if (!first) continue;
    const auto known = firsts.begin() + distinct;
    if (distinct < kMaxPhysical && std::find(firsts.begin(), known, *first) == known) firsts[distinct++] = *first;
  }
  return distinct != 0 ? distinct : logical;
}

int cpu_proc_rank_cmp(const void* a, const void* b) {
  const auto& x = *static_cast<const cpu_proc_rank*>(a);
  const auto& y = *static_cast<const cpu_proc_rank*>(b);
  auto three_way = [](uint32_t p, uint32_t q) { return p < q ? -1 : (p > q ? 1 : 0); };
  if (int c = three_way(y.strong_class, x.strong_class)) return c;
  if (int c = three_way(y.l3_kib, x.l3_kib)) return c;
  if (int c = three_way(y.max_freq, x.max_freq)) return c;
  if (int c = three_way(x.smt_secondary, y.smt_secondary)) return c;
  return three_way(x.cpu, y.cpu);
}

uint64_t processor_order(const char* root, uint32_t online, const cpu_set_t* allowed, uint32_t* order,
                         uint64_t capacity) {
  if (order == nullptr || capacity == 0) return 0;
  auto is_allowed = [allowed](uint32_t cpu) {
    return allowed == nullptr || (cpu < CPU_SETSIZE && CPU_ISSET(cpu, allowed));
  };

  std::array<uint8_t, kMaxRanked> strong{};
  const uint32_t classed = classify(root, strong);

  std::unique_ptr<cpu_proc_rank[]> ranks(new (std::nothrow) cpu_proc_rank[kMaxRanked]);
  if (!ranks) return 0;
  uint32_t count = 0;
  for (uint32_t cpu = 0; cpu < kMaxRanked && count < kMaxRanked; ++cpu) {
    if (!is_allowed(cpu)) continue;
    Path path;
    if (!cpu_file_path(path, root, cpu, "topology/thread_siblings_list")) continue;
    const uint32_t first_sibling = sysfs_read_uint(path.data(), kMissing);
    if (first_sibling == kMissing) continue;
    cpu_proc_rank& r = ranks[count++];
    r.cpu = cpu;
    r.strong_class = cpu < classed ? strong[cpu] : 0;
    r.smt_secondary = first_sibling != cpu ? 1 : 0;
    std::array<char, kNumberLineMax> buf;
    const auto l3 = cpu_file_path(path, root, cpu, "cache/index3/size") ? read_first_line(path.data(), buf)
                                                                         : std::nullopt;
    r.l3_kib = l3 ? parse_cache_size_kib(*l3) : 0;
    r.max_freq = cpu_file_path(path, root, cpu, "cpufreq/cpuinfo_max_freq") ? sysfs_read_uint(path.data(), 0) : 0;
  }

  uint64_t written = 0;
  if (count != 0) {
    std::qsort(ranks.get(), count, sizeof(cpu_proc_rank), cpu_proc_rank_cmp);
    written = std::min<uint64_t>(count, capacity);
    for (uint64_t i = 0; i < written; ++i) order[i] = ranks[i].cpu;
    return written;
  }
  // No topology at all: the online processors in number order.
  for (uint32_t cpu = 0; cpu < std::max(online, 1u) && written < capacity; ++cpu) {
    if (is_allowed(cpu)) order[written++] = cpu;
  }
  return written;
}

}  // namespace cpu_topology_internal

using namespace cpu_topology_internal;

extern "C" uint32_t cpu_features_get_core_amount(void) {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (n < 1) return 1;
  return static_cast<uint32_t>(std::min<long>(n, UINT32_MAX));
}

extern "C" uint32_t cpu_features_get_core_amount_physical(void) {
  return linux_core_amount_physical(kSysfsCpuRoot, cpu_features_get_core_amount());
}

extern "C" uint64_t cpu_features_get_processor_order(uint32_t* order, uint64_t capacity) {
  // A full cpu_set_t (1024 processors, as many as the order ranks): a smaller
  // mask makes the call fail on machines with more possible processors, and
  // the order would then ignore the affinity.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const bool restricted = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0;
  return processor_order(kSysfsCpuRoot, cpu_features_get_core_amount(), restricted ? &allowed : nullptr, order,
                         capacity);
}
