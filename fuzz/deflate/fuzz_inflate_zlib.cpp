// Fuzz target, differential against zlib:
//  - mode 0: zlib compresses fuzzer-chosen data with fuzzer-chosen level,
//    strategy, window size, memory level and wrapper; our decoder must give
//    the data back, in one span and in random spans.
//  - mode 1: the input is a raw DEFLATE stream; whenever zlib's inflate
//    decodes it completely, ours must too, to the same bytes (ours accepts a
//    superset: incomplete codes and unused reserved symbols).
// Either way, the payload's checksums (Adler-32, CRC-32, CRC-16/CCITT) from
// a fuzzer-chosen start value must agree across every implementation this
// processor can run, and with zlib's: the trailers above only ever see the
// one each process picks.
//
// Input layout: byte 0 mode and wrapper, byte 1 level and strategy, byte 2
// window bits and memory level, then the payload.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "adler32.h"
#include "crc32_internal.h"
#include "features_cpu.h"
#include "inflate_driver.h"

namespace {

std::vector<std::uint8_t> compress(const std::uint8_t* data, std::size_t size, int level, int window_bits,
                                   int mem_level, int strategy) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, mem_level, strategy) != Z_OK) std::abort();
  std::vector<std::uint8_t> out(deflateBound(&z, size) + 64);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Mode 1 decodes at most this many bytes.
constexpr std::size_t kCap = 256 * 1024;

// zlib's raw inflate into at most kCap bytes; true when the stream ended.
// The output buffer is made once: a fresh zeroed block per run would
// dominate the run time.
bool zlib_inflate_raw(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out) {
  static const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCap);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = buffer.get();
  z.avail_out = static_cast<uInt>(kCap);
  const int r = inflate(&z, Z_FINISH);
  out.assign(buffer.get(), buffer.get() + z.total_out);
  inflateEnd(&z);
  return r == Z_STREAM_END;
}

bool has(std::uint64_t needs) { return (cpu_features_get() & needs) == needs; }

void cross_check_checksums(const std::uint8_t* data, std::size_t size, std::uint32_t start) {
  // Adler-32 states have both halves below 65521.
  const std::uint32_t adler_start = ((start >> 16) % 65521) << 16 | ((start & 0xFFFF) % 65521);
  const auto adler = static_cast<std::uint32_t>(adler32(adler_start, data, static_cast<uInt>(size)));
  struct AdlerPath {
    flate::Adler32Fn fn;
    std::uint64_t needs;
  };
  const AdlerPath adler_paths[] = {
      {flate::adler32_portable, 0},
      {flate::adler32_sse2, 0},
      {flate::adler32_avx2, CPU_FEATURE_AVX2 | CPU_FEATURE_AVX},
      {flate::adler32_avx512, CPU_FEATURE_AVX512F | CPU_FEATURE_AVX512BW | CPU_FEATURE_AVX},
  };
  for (const AdlerPath& p : adler_paths) {
    if (has(p.needs) && p.fn(adler_start, data, size) != adler) std::abort();
  }

  const std::uint32_t crc = ~static_cast<std::uint32_t>(crc32(start, data, static_cast<uInt>(size)));
  struct CrcPath {
    crc_internal::Crc32Fn fn;
    std::uint64_t needs;
  };
  const CrcPath crc_paths[] = {
      {crc_internal::crc32_slice_by_8, 0},
      {crc_internal::crc32_pclmul, CPU_FEATURE_PCLMUL},
      {crc_internal::crc32_vpclmul_avx2,
       CPU_FEATURE_AVX | CPU_FEATURE_AVX2 | CPU_FEATURE_VPCLMULQDQ | CPU_FEATURE_PCLMUL | CPU_FEATURE_SSE41},
      {crc_internal::crc32_vpclmul_avx512, CPU_FEATURE_AVX512F | CPU_FEATURE_AVX512BW | CPU_FEATURE_AVX512VL |
                                               CPU_FEATURE_VPCLMULQDQ | CPU_FEATURE_PCLMUL | CPU_FEATURE_SSE41},
  };
  for (const CrcPath& p : crc_paths) {
    if (has(p.needs) && p.fn(~start, data, size) != crc) std::abort();
  }

  const auto reg16 = static_cast<std::uint16_t>(start);
  const std::uint16_t crc16 = crc_internal::crc16_ccitt_slice_by_8(reg16, data, size);
  if (has(CPU_FEATURE_PCLMUL | CPU_FEATURE_SSSE3) && crc_internal::crc16_ccitt_pclmul(reg16, data, size) != crc16) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned mode = data[0] & 1;
  const unsigned wrap = (data[0] >> 1) % 3;
  const int level = data[1] % 10;
  static constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  const int strategy = kStrategies[(data[1] / 10) % 5];
  const int bits = 9 + data[2] % 7;
  const int mem_level = 1 + (data[2] / 7) % 9;
  fuzz_inflate::Rng rng(data[0] * 65536u + data[1] * 256u + data[2]);
  const std::size_t max_span = std::size_t{1} << (data[2] % 10);
  data += 3;
  size -= 3;
  fuzz_inflate::use_build((size & 1) != 0);  // the fast loop's two builds in turn
  // A start value of its own, so that the spans drawn from rng stay as they were.
  cross_check_checksums(data, size, static_cast<std::uint32_t>(fuzz_inflate::Rng(~size).below(0xFFFFFFFFu)));

  if (mode == 0) {
    const int zbits = wrap == 0 ? -bits : wrap == 1 ? bits : bits + 16;
    const auto stream = compress(data, size, level, zbits, mem_level, strategy);
    const std::int32_t ours_bits = wrap == 0 ? -15 : wrap == 1 ? 15 : 31;
    const auto whole = fuzz_inflate::decode(stream.data(), stream.size(), ours_bits, size, nullptr, 0, false);
    if (whole.code != KINFLATE_END || whole.out.size() != size ||
        (size > 0 && std::memcmp(whole.out.data(), data, size) != 0)) {
      std::abort();
    }
    const auto split = fuzz_inflate::decode(stream.data(), stream.size(), ours_bits, size, &rng, max_span, false);
    if (split.code != KINFLATE_END || split.out != whole.out) std::abort();
    return 0;
  }

  std::vector<std::uint8_t> reference;
  if (!zlib_inflate_raw(data, size, reference)) return 0;
  // One byte of room more than zlib produced is enough to see ours go on
  // past zlib's end, and keeps the output span small.
  const auto ours = fuzz_inflate::decode(data, size, -15, reference.size() + 1, nullptr, 0, false);
  if (ours.code != KINFLATE_END || ours.out != reference) std::abort();
  return 0;
}
