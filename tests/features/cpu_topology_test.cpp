// Processor counts and order over fake sysfs trees (hybrid, capacity- and
// frequency-classed parts, SMT, L3 units, missing files, no topology), the
// helpers they rest on, and the live machine with a restricted affinity.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cpu_topology.h"
#include "features_cpu.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace cpu_topology_internal;
using testsupport::TempDir;

using Cpus = std::vector<uint32_t>;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// One processor of a fake tree; an empty string leaves that file out.
struct FakeCpu {
  std::string siblings = {};
  std::string l3 = {};
  std::string max_freq = {};
  std::string capacity = {};
};

// <tmp>/sys/devices/system/cpu with cpu0, cpu1, ... and optionally the two
// class lists of a hybrid part two levels up.
struct FakeSysfs {
  TempDir dir;
  fs::path root = dir.path / "sys/devices/system/cpu";

  FakeSysfs(const std::vector<FakeCpu>& cpus, const char* core_list = nullptr, const char* atom_list = nullptr) {
    fs::create_directories(root);
    for (size_t n = 0; n < cpus.size(); ++n) {
      const fs::path cpu = root / ("cpu" + std::to_string(n));
      fs::create_directories(cpu);
      const FakeCpu& c = cpus[n];
      if (!c.siblings.empty()) write_text(cpu / "topology/thread_siblings_list", c.siblings + "\n");
      if (!c.l3.empty()) write_text(cpu / "cache/index3/size", c.l3 + "\n");
      if (!c.max_freq.empty()) write_text(cpu / "cpufreq/cpuinfo_max_freq", c.max_freq + "\n");
      if (!c.capacity.empty()) write_text(cpu / "cpu_capacity", c.capacity + "\n");
    }
    if (core_list) write_text(dir.path / "sys/devices/cpu_core/cpus", core_list);
    if (atom_list) write_text(dir.path / "sys/devices/cpu_atom/cpus", atom_list);
  }
};

Cpus order_of(const std::string& root, uint32_t online, const cpu_set_t* allowed = nullptr, uint64_t capacity = 64) {
  Cpus order(capacity);
  order.resize(processor_order(root.c_str(), online, allowed, order.data(), capacity));
  return order;
}

cpu_set_t cpu_set(const Cpus& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (uint32_t c : cpus) CPU_SET(c, &set);
  return set;
}

struct TopologyCase {
  const char* name;
  std::vector<FakeCpu> cpus;
  const char* core_list;
  const char* atom_list;
  Cpus order;
  uint32_t physical;
};

const std::vector<TopologyCase>& topology_cases() {
  static const std::vector<TopologyCase> cases = {
      // Performance cores with SMT and a smaller L3 than the efficient cores:
      // the class decides first.
      {"hybrid",
       {{"0-1", "12M", "4000000", ""}, {"0-1", "12M", "4000000", ""}, {"2-3", "12M", "4000000", ""},
        {"2-3", "12M", "4000000", ""}, {"4", "24M", "3000000", ""}, {"5", "24M", "3000000", ""},
        {"6", "24M", "3000000", ""}, {"7", "24M", "3000000", ""}},
       "0-3\n", "4-7\n", {0, 2, 1, 3, 4, 5, 6, 7}, 6},
      // Capacities 1024, 1024, 512, 512: the first two are strong (70 %) even
      // though the others report the higher frequencies.
      {"capacity",
       {{"0", "", "1000", "1024"}, {"1", "", "2000", "1024"}, {"2", "", "3000", "512"}, {"3", "", "4000", "512"}},
       nullptr, nullptr, {1, 0, 3, 2}, 4},
      // All capacities 0: classed by frequency at 85 % of 3000, so 2550 is
      // strong and 2549 is not, ahead of the larger L3 of the weak ones.
      {"frequency",
       {{"0", "8M", "3000", "0"}, {"1", "8M", "2550", "0"}, {"2", "16M", "2549", "0"}, {"3", "16M", "2000", "0"}},
       nullptr, nullptr, {0, 1, 2, 3}, 4},
      // Four equal cores of two threads each: every first thread before any second.
      {"smt",
       {{"0-1"}, {"0-1"}, {"2-3"}, {"2-3"}, {"4-5"}, {"4-5"}, {"6-7"}, {"6-7"}},
       nullptr, nullptr, {0, 2, 4, 6, 1, 3, 5, 7}, 4},
      // The sibling lists of a 4-core, 8-thread part numbered core by core.
      {"smt_interleaved",
       {{"0,4"}, {"1,5"}, {"2,6"}, {"3,7"}, {"0,4"}, {"1,5"}, {"2,6"}, {"3,7"}},
       nullptr, nullptr, {0, 1, 2, 3, 4, 5, 6, 7}, 4},
      // L3 units: 16384K and 16M are equal, 1G is the largest, no unit means K.
      {"l3_units",
       {{"0", "16384K"}, {"1", "16M"}, {"2", "1G"}, {"3", "8192"}, {"4", "16m"}},
       nullptr, nullptr, {2, 0, 1, 4, 3}, 5},
      // cpu1 has no topology (left out), cpu2 no frequency or cache; only the
      // core list of a hybrid part exists, so frequency classing applies.
      {"missing_files",
       {{"0", "8M", "3000"}, {"", "8M", "3000"}, {"2"}, {"3", "8M", "2000"}},
       "0-3\n", nullptr, {0, 3, 2}, 3},
  };
  return cases;
}

TEST(ProcessorOrder, FakeTopologies) {
  for (const TopologyCase& c : topology_cases()) {
    SCOPED_TRACE(c.name);
    FakeSysfs sys(c.cpus, c.core_list, c.atom_list);
    const auto logical = static_cast<uint32_t>(c.order.size());
    EXPECT_EQ(order_of(sys.root, logical), c.order);
    EXPECT_EQ(linux_core_amount_physical(sys.root.c_str(), logical), c.physical);
    // A capacity below the count gives the strongest ones.
    EXPECT_EQ(order_of(sys.root, logical, nullptr, 2), Cpus(c.order.begin(), c.order.begin() + 2));
  }
}

TEST(ProcessorOrder, AffinityMaskExcludesProcessors) {
  FakeSysfs sys(topology_cases()[0].cpus, "0-3", "4-7");
  const cpu_set_t allowed = cpu_set({1, 4, 6});
  EXPECT_EQ(order_of(sys.root, 8, &allowed), (Cpus{1, 4, 6}));
  const cpu_set_t none = cpu_set({});
  // Nothing allowed: no record, and the fall-back allows nothing either.
  EXPECT_EQ(order_of(sys.root, 8, &none), Cpus{});
}

TEST(ProcessorOrder, WithoutTopologyFallsBackToOnlineProcessors) {
  TempDir dir;
  const std::string absent = (dir.path / "sys/devices/system/cpu").string();
  EXPECT_EQ(order_of(absent, 4), (Cpus{0, 1, 2, 3}));
  const cpu_set_t allowed = cpu_set({0, 2, 5});
  EXPECT_EQ(order_of(absent, 4, &allowed), (Cpus{0, 2}));
  EXPECT_EQ(order_of(absent, 4, nullptr, 3), (Cpus{0, 1, 2}));
  EXPECT_EQ(order_of(absent, 0), (Cpus{0}));  // at least one processor
  EXPECT_EQ(linux_core_amount_physical(absent.c_str(), 4), 4u);
}

TEST(ProcessorOrder, NullArrayOrZeroCapacityWritesNothing) {
  EXPECT_EQ(cpu_features_get_processor_order(nullptr, 8), 0u);
  uint32_t one = 12345;
  EXPECT_EQ(cpu_features_get_processor_order(&one, 0), 0u);
  EXPECT_EQ(one, 12345u);
}

TEST(PhysicalCores, LargeAndZeroCounts) {
  TempDir dir;
  EXPECT_EQ(linux_core_amount_physical(dir.path.c_str(), 129), 129u);  // no scan above 128
  EXPECT_EQ(linux_core_amount_physical(dir.path.c_str(), 0), 0u);
}

TEST(CpuList, MarksListedProcessors) {
  constexpr uint32_t kLength = 16;
  struct Case {
    const char* line;
    Cpus marked;
  };
  const Case cases[] = {
      {"0-3,8", {0, 1, 2, 3, 8}},
      {"5-2", {}},                      // reversed range: nothing
      {"14-20", {14, 15}},              // cut at the array's end
      {"16,17-30", {}},                 // starts past the array
      {"99999999999999999999,2", {2}},  // a number too large for any type
      {"3,x7, 9 ;", {3, 7, 9}},         // junk is skipped
      {"", {}},
      {"1-", {1}},               // a dangling minus is junk
      {"-5", {5}},               // so is a leading one
      {"2-4-6", {2, 3, 4, 6}},   // a range ends at its second number
      {"0-15", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"0-4294967295", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<uint8_t> flags(kLength + 1, 0);  // one guard byte past the length
    const uint32_t end = mark_cpu_list(c.line, flags.data(), kLength);
    Cpus marked;
    for (uint32_t i = 0; i <= kLength; ++i) {
      if (flags[i]) marked.push_back(i);
    }
    EXPECT_EQ(marked, c.marked);
    EXPECT_EQ(end, c.marked.empty() ? 0 : c.marked.back() + 1);
  }
}

TEST(CpuList, FileAnswers) {
  TempDir dir;
  uint8_t flags[8] = {};
  auto answer = [&](const char* content) {
    const fs::path path = dir.path / "cpus";
    if (content) write_text(path, content);
    else fs::remove(path);
    return cpu_class_sysfs_cpulist(path.c_str(), flags, 8);
  };
  EXPECT_EQ(answer(nullptr), -1);  // missing
  EXPECT_EQ(answer(""), -1);       // empty
  EXPECT_EQ(answer("\n4\n"), -1);  // empty first line
  EXPECT_EQ(answer("junk\n"), 0);
  EXPECT_EQ(answer("2-3\n7"), 4);  // only the first line counts
}

TEST(ClassByValue, ThresholdAndRange) {
  struct Case {
    const char* name;
    std::vector<std::string> values;  // per processor; empty: no file
    uint32_t percent;
    std::vector<uint8_t> flags;
    uint32_t end;
  };
  const Case cases[] = {
      {"capacities", {"1024", "1024", "512", "512"}, 70, {1, 1, 0, 0}, 4},
      {"all zero", {"0", "0", "0"}, 70, {0, 0, 0}, 0},
      {"trailing missing", {"900", "", "1000", "", "0"}, 85, {1, 0, 1, 0, 0}, 3},
      {"64-bit values", {"18446744073709551615", "18446744073709551614", "1"}, 70, {1, 1, 0}, 3},
      {"junk reads as 0", {"x", "10"}, 50, {0, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (size_t n = 0; n < c.values.size(); ++n) {
      fs::create_directories(dir.path / ("cpu" + std::to_string(n)));
      if (!c.values[n].empty()) write_text(dir.path / ("cpu" + std::to_string(n)) / "value", c.values[n] + "\n");
    }
    std::vector<uint8_t> flags(c.values.size() + 2, 1);  // stale flags must be cleared
    const auto length = static_cast<uint32_t>(flags.size());
    EXPECT_EQ(cpu_class_by_value(dir.path.c_str(), "value", c.percent, flags.data(), length), c.end);
    std::vector<uint8_t> expected = c.flags;
    expected.resize(flags.size(), 0);
    EXPECT_EQ(flags, expected);
  }
}

TEST(SysfsNumbers, ReadUintAndCacheSize) {
  TempDir dir;
  const fs::path path = dir.path / "n";
  struct Case {
    const char* content;  // null: no file
    uint32_t value;
  };
  const Case uints[] = {{"42\n", 42},          {"0,4\n", 0},      {"  7", 7},   {"4294967295", 4294967295u},
                        {"4294967296", 99},   {"abc", 99},       {"-1", 99},   {"", 99},
                        {nullptr, 99}};
  for (const Case& c : uints) {
    SCOPED_TRACE(c.content ? c.content : "(missing)");
    if (c.content) write_text(path, c.content);
    else fs::remove(path);
    EXPECT_EQ(sysfs_read_uint(path.c_str(), 99), c.value);
  }
  const std::pair<const char*, uint32_t> sizes[] = {
      {"32768K", 32768}, {"32M", 32768},        {"32m", 32768},         {"1G", 1048576},   {"1g", 1048576},
      {"512", 512},      {"512X", 512},         {"", 0},                {"K", 0},          {"4096G", UINT32_MAX},
      {"4294967295K", UINT32_MAX}, {"99999999999", UINT32_MAX},
  };
  for (const auto& [line, kib] : sizes) {
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_cache_size_kib(line), kib);
  }
}

TEST(RankCompare, IsATotalOrder) {
  const cpu_proc_rank a{1, 0, 0, 5, 1};
  const cpu_proc_rank b{0, 99, 99, 0, 0};
  const cpu_proc_rank c{0, 99, 99, 0, 1};
  const cpu_proc_rank d{0, 99, 99, 1, 1};
  EXPECT_LT(cpu_proc_rank_cmp(&a, &b), 0);  // class first
  EXPECT_LT(cpu_proc_rank_cmp(&b, &c), 0);  // first threads before siblings
  EXPECT_LT(cpu_proc_rank_cmp(&c, &d), 0);  // then the number
  EXPECT_GT(cpu_proc_rank_cmp(&d, &c), 0);
  EXPECT_EQ(cpu_proc_rank_cmp(&d, &d), 0);
}

Cpus allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  Cpus cpus;
  for (uint32_t c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

Cpus live_order() {
  Cpus order(2048);
  order.resize(cpu_features_get_processor_order(order.data(), order.size()));
  return order;
}

TEST(LiveMachine, CountsAndOrder) {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(cpu_features_get_core_amount(), static_cast<uint32_t>(std::max(online, 1L)));
  const uint32_t physical = cpu_features_get_core_amount_physical();
  EXPECT_GE(physical, 1u);
  EXPECT_LE(physical, cpu_features_get_core_amount());

  Cpus order = live_order();
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, allowed_cpus());  // every allowed processor, once
}

TEST(LiveMachine, RestrictedThreadSeesOnlyItsProcessor) {
  const Cpus allowed = allowed_cpus();
  ASSERT_FALSE(allowed.empty());
  const uint32_t only = allowed.back();
  Cpus seen;
  int set_result = -1;
  std::thread worker([&] {
    const cpu_set_t one = cpu_set({only});
    set_result = sched_setaffinity(0, sizeof one, &one);  // this thread only
    seen = live_order();
  });
  worker.join();
  ASSERT_EQ(set_result, 0);
  EXPECT_EQ(seen, Cpus{only});
  EXPECT_EQ(live_order().size(), allowed.size());  // the test's own thread is unchanged
}

}  // namespace
