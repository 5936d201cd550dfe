// Adler-32 (RFC 1950 section 8.2): the portable version and the public entry,
// which picks the widest vector version the processor offers once per process
// (SSE2 is part of x86-64 itself, so it needs no check).
#include "adler32.h"

#include "features_cpu.h"

#include "deflate_constants.h"
#include "encoding_deflate.h"

namespace flate {

std::uint32_t adler32_portable(std::uint32_t adler, const std::uint8_t* data, std::size_t length) {
  std::uint32_t a = adler & 0xFFFF;
  std::uint32_t b = adler >> 16;
  while (length > 0) {
    // kAdlerChunk is the longest run for which b cannot pass 2^32 - 1 even
    // when every byte is 255 and a and b start just below the modulus.
    std::size_t n = length < kAdlerChunk ? length : kAdlerChunk;
    length -= n;
    for (; n >= 4; n -= 4, data += 4) {
      a += data[0];
      b += a;
      a += data[1];
      b += a;
      a += data[2];
      b += a;
      a += data[3];
      b += a;
    }
    for (; n > 0; --n) {
      a += *data++;
      b += a;
    }
    a %= kAdlerBase;
    b %= kAdlerBase;
  }
  return (b << 16) | a;
}

Adler32Fn adler32_select([[maybe_unused]] std::uint64_t features) {
#if defined(__x86_64__)
  // AVX2 is usable only with the OS's YMM state, which the AVX bit reports.
  constexpr std::uint64_t kAvx512 = CPU_FEATURE_AVX512F | CPU_FEATURE_AVX512BW | CPU_FEATURE_AVX2 | CPU_FEATURE_AVX;
  constexpr std::uint64_t kAvx2 = CPU_FEATURE_AVX2 | CPU_FEATURE_AVX;
  if ((features & kAvx512) == kAvx512) return adler32_avx512;
  if ((features & kAvx2) == kAvx2) return adler32_avx2;
  return adler32_sse2;
#else
  return adler32_portable;
#endif
}

}  // namespace flate

extern "C" uint32_t kd_adler32_update(uint32_t adler, const void* data, uint64_t length) {
  if (length == 0 || data == nullptr) return adler;
  static const flate::Adler32Fn update = flate::adler32_select(cpu_features_get());
  return update(adler, static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(length));
}

extern "C" uint32_t kd_probe_adler32(uint32_t adler, const void* data, uint64_t length) {
  return kd_adler32_update(adler, data, length);
}
