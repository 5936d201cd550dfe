// CRC-32 throughput: our folding and table paths against zlib's crc32,
// libdeflate's crc32 and memcpy of the same buffer (the bandwidth limit), on
// 4 KiB, 64 KiB and 64 MiB of random data, in one run.
#include <libdeflate.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "bench_harness.h"
#include "crc32_internal.h"
#include "encoding_crc32.h"
#include "features_cpu.h"

int main() {
  const bool pclmul = (cpu_features_get() & CPU_FEATURE_PCLMUL) != 0;
  char model[64];
  cpu_features_get_model_name(model, sizeof model);
  std::printf("processor: %s, PCLMULQDQ %s\n", model, pclmul ? "yes" : "no");

  for (size_t size : {size_t{4} << 10, size_t{64} << 10, size_t{64} << 20}) {
    std::vector<uint8_t> data(size);
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (auto& b : data) {
      s ^= s << 13, s ^= s >> 7, s ^= s << 17;
      b = static_cast<uint8_t>(s >> 24);
    }
    std::vector<uint8_t> copy(size);
    const uint8_t* p = data.data();
    // Large buffers need fewer, longer rounds to be measured at all.
    const double seconds = size >= (size_t{1} << 20) ? 0.5 : 0.2;

    std::vector<bench::Result> results;
    if (pclmul) {
      results.push_back({"ours (folding)", bench::measure([&] { bench::keep(~crc_internal::crc32_pclmul(~0u, p, size)); },
                                                          size, seconds)});
    }
    results.push_back({"ours (slice-by-8)",
                       bench::measure([&] { bench::keep(~crc_internal::crc32_slice_by_8(~0u, p, size)); }, size, seconds)});
    results.push_back({"ours (encoding_crc32)", bench::measure([&] { bench::keep(encoding_crc32(0, p, size)); }, size, seconds)});
    results.push_back({"zlib crc32", bench::measure([&] { bench::keep(crc32(0, p, static_cast<uInt>(size))); }, size, seconds)});
    results.push_back({"libdeflate_crc32", bench::measure([&] { bench::keep(libdeflate_crc32(0, p, size)); }, size, seconds)});
    results.push_back({"memcpy", bench::measure([&] {
                         std::memcpy(copy.data(), p, size);
                         bench::keep(copy[size / 2]);
                       },
                                                size, seconds)});
    const uint32_t ours = encoding_crc32(0, p, size);
    if (ours != static_cast<uint32_t>(crc32(0, p, static_cast<uInt>(size))) || ours != libdeflate_crc32(0, p, size)) {
      std::printf("MISMATCH at %zu bytes\n", size);
      return 1;
    }
    char title[64];
    std::snprintf(title, sizeof title, "CRC-32, %zu KiB random data", size >> 10);
    bench::report(title, results);
  }
  return 0;
}
