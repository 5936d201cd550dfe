// Checksum throughput, every candidate timed in turn on the same buffer in the
// same run (median and range over the rounds, ours as a ratio per round):
//   - CRC-32: the public entry, each of our paths the processor can run,
//     zlib's crc32, libdeflate's crc32, and memcpy of the buffer (the
//     bandwidth limit), on 4 KiB, 64 KiB and 64 MiB;
//   - CRC-16/CCITT: the public entry and each of our paths the processor can
//     run, on a CD hunk (19,584 bytes), 64 KiB and 1 MiB.
// The data are installed files (shared libraries and programs) read from this
// machine: CRC speed does not depend on the bytes, but real data keeps the
// benchmark honest about it.
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "bench_harness.h"
#include "crc32_internal.h"
#include "encoding_crc32.h"
#include "features_cpu.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Candidates = std::vector<std::pair<const char*, std::function<void()>>>;

Bytes installed_files(size_t size) {
  Bytes out;
  for (const char* path : {"/usr/bin/cmake", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/bin/ctest",
                           "/usr/lib/x86_64-linux-gnu/libc.so.6", "/usr/bin/cpack", "/proc/self/exe"}) {
    std::ifstream f(path, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (out.size() >= size) break;
  }
  if (out.empty()) out.assign(size, 0x5A);
  while (out.size() < size) {
    out.insert(out.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), size - out.size())));
  }
  out.resize(size);
  return out;
}

bool has(uint64_t needs) { return (cpu_features_get() & needs) == needs; }

struct Crc32Path {
  const char* name;
  crc_internal::Crc32Fn fn;
  uint64_t needs;
};
const Crc32Path kPaths[] = {
    {"ours, 512-bit folding", crc_internal::crc32_vpclmul_avx512, crc_internal::kVpclmulAvx512Features},
    {"ours, 256-bit folding", crc_internal::crc32_vpclmul_avx2, crc_internal::kVpclmulAvx2Features},
    {"ours, 128-bit folding", crc_internal::crc32_pclmul, CPU_FEATURE_PCLMUL},
    {"ours, slice-by-8", crc_internal::crc32_slice_by_8, 0},
};

void bench_crc32(const Bytes& data) {
  const uint8_t* p = data.data();
  const size_t size = data.size();
  Bytes copy(size);
  Candidates c;
  c.emplace_back("ours (encoding_crc32)", [&] { bench::keep(encoding_crc32(0, p, size)); });
  for (const Crc32Path& path : kPaths) {
    if (!has(path.needs)) continue;
    c.emplace_back(path.name, [&, fn = path.fn] { bench::keep(~fn(~0u, p, size)); });
  }
  c.emplace_back("zlib crc32", [&] { bench::keep(crc32(0, p, static_cast<uInt>(size))); });
  c.emplace_back("libdeflate_crc32", [&] { bench::keep(libdeflate_crc32(0, p, size)); });
  c.emplace_back("memcpy", [&] {
    std::memcpy(copy.data(), p, size);
    bench::keep(copy[size / 2]);
  });
  const auto speeds = bench::rounds_in_turn(c, size);
  char title[80];
  std::snprintf(title, sizeof title, "CRC-32, %zu KiB of installed files", size >> 10);
  bench::report_rounds(title, c, speeds);
  // Each of our rows against libdeflate, round by round.
  bench::report_ratios_to(c, speeds, c.size() - 2, c.size() - 3);
}

struct Crc16Path {
  const char* name;
  crc_internal::Crc16Fn fn;
  uint64_t needs;
};
const Crc16Path kCrc16Paths[] = {
    {"ours, 512-bit folding", crc_internal::crc16_ccitt_vpclmul_avx512, crc_internal::kVpclmulAvx512Features},
    {"ours, 256-bit folding", crc_internal::crc16_ccitt_vpclmul_avx2, crc_internal::kVpclmulAvx2Features},
    {"ours, 128-bit folding", crc_internal::crc16_ccitt_pclmul, CPU_FEATURE_PCLMUL | CPU_FEATURE_SSSE3},
    {"ours, slice-by-8", crc_internal::crc16_ccitt_slice_by_8, 0},
};

void bench_crc16(const Bytes& data) {
  const uint8_t* p = data.data();
  const size_t size = data.size();
  Candidates c;
  for (const Crc16Path& path : kCrc16Paths) {
    if (!has(path.needs)) continue;
    c.emplace_back(path.name, [&, fn = path.fn] { bench::keep(fn(0xFFFF, p, size)); });
  }
  c.emplace_back("ours (encoding_crc16_ccitt)", [&] { bench::keep(encoding_crc16_ccitt(0xFFFF, p, size)); });
  char title[80];
  std::snprintf(title, sizeof title, "CRC-16/CCITT, %zu bytes of installed files", size);
  bench::report_rounds(title, c, bench::rounds_in_turn(c, size));
}

}  // namespace

int main() {
  char model[64];
  cpu_features_get_model_name(model, sizeof model);
  const uint64_t f = cpu_features_get();
  std::printf("processor: %s; PCLMULQDQ %s, VPCLMULQDQ %s, AVX-512BW %s\n", model,
              (f & CPU_FEATURE_PCLMUL) != 0 ? "yes" : "no", (f & CPU_FEATURE_VPCLMULQDQ) != 0 ? "yes" : "no",
              (f & CPU_FEATURE_AVX512BW) != 0 ? "yes" : "no");

  const Bytes all = installed_files(size_t{64} << 20);
  for (size_t size : {size_t{4} << 10, size_t{64} << 10, size_t{64} << 20}) {
    const Bytes data(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size));
    const uint32_t ours = encoding_crc32(0, data.data(), size);
    if (ours != static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(size))) ||
        ours != libdeflate_crc32(0, data.data(), size)) {
      std::printf("CRC-32 MISMATCH at %zu bytes\n", size);
      return 1;
    }
    bench_crc32(data);
  }
  for (size_t size : {size_t{19584}, size_t{64} << 10, size_t{1} << 20}) {
    const Bytes data(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(size));
    if (encoding_crc16_ccitt(0xFFFF, data.data(), size) !=
        crc_internal::crc16_ccitt_slice_by_8(0xFFFF, data.data(), size)) {
      std::printf("CRC-16 MISMATCH at %zu bytes\n", size);
      return 1;
    }
    bench_crc16(data);
  }
  return 0;
}
