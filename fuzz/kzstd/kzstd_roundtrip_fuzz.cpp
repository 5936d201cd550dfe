// Arbitrary data compressed by libzstd (level and header flags chosen by the
// first byte) must decode back to itself with both builds of the hot routines.
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "encoding_kzstd.h"
#include "kzstd_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int level = static_cast<int>(data[0] % 27) - 7;  // -7 .. 19
  const bool checksum = data[0] & 0x40;
  const bool content_size = !(data[0] & 0x80);
  ++data;
  --size;

  // One compression context for the run: a fresh one per input spends most
  // of the time setting up libzstd's tables.
  static ZSTD_CCtx* const cctx = ZSTD_createCCtx();
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, content_size);
  std::vector<uint8_t> frame(ZSTD_compressBound(size));
  const std::size_t n = ZSTD_compress2(cctx, frame.data(), frame.size(), data, size);
  if (ZSTD_isError(n)) std::abort();
  frame.resize(n);

  std::unique_ptr<uint8_t[]> out(new uint8_t[size ? size : 1]);
  const int builds = kzstd_cpu_bmi2_init() == 1 ? 2 : 1;
  for (int b = 0; b < builds; ++b) {
    kzstd_set_bmi2_for_testing(b);
    uint64_t decoded = 0;
    const int rc = kzstd_decode(out.get(), size, frame.data(), frame.size(), &decoded);
    kzstd_set_bmi2_for_testing(-1);
    if (rc != 1 || decoded != size || std::memcmp(out.get(), data, size) != 0) std::abort();
  }
  return 0;
}
