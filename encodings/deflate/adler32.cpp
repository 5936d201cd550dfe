// Adler-32 (RFC 1950 section 8.2): the portable version and the public entry,
// which takes the SSE2 version wherever the target guarantees SSE2 (all of
// x86-64), so no run-time dispatch is needed.
#include "adler32.h"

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

}  // namespace flate

extern "C" uint32_t kd_adler32_update(uint32_t adler, const void* data, uint64_t length) {
  if (length == 0 || data == nullptr) return adler;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
#if defined(__SSE2__)
  return flate::adler32_sse2(adler, bytes, static_cast<std::size_t>(length));
#else
  return flate::adler32_portable(adler, bytes, static_cast<std::size_t>(length));
#endif
}

extern "C" uint32_t kd_probe_adler32(uint32_t adler, const void* data, uint64_t length) {
  return kd_adler32_update(adler, data, length);
}
