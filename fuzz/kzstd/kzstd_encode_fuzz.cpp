// Arbitrary data compressed by our encoder (level chosen by the first byte)
// into a destination of exactly the bound, placed at the end of its
// allocation, must decode back with libzstd and with both builds of our
// decoder. The same input must give the same frame twice (checked on the
// half of the inputs whose first byte has its top bit set, every level among
// them: a second encoding doubles an input's cost, and a share of the inputs
// is enough to show a frame that depends on anything but the input).
//
// The decoders' contexts live for the whole run: a fresh one per input (each
// well over 100 KB) would cost more than the coding itself under the
// sanitizers. Our decoder is driven through its frame layer, which is all
// that kzstd_decode wraps around a workspace.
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
  const int level = static_cast<int>(data[0] % 21) - 1;  // -1 .. 19
  const bool repeat = (data[0] & 0x80) != 0;
  ++data;
  --size;

  const uint64_t bound = kzstd_compress_bound(size);
  std::unique_ptr<uint8_t[]> frame(new uint8_t[bound]);
  uint64_t n = 0;
  if (kzstd_encode(frame.get(), bound, size ? data : nullptr, size, level, &n) != 1 || n > bound) std::abort();
  if (kzstd_encode(frame.get(), bound - 1, data, size, level, nullptr) != -2) std::abort();
  if (repeat) {
    std::vector<uint8_t> again(bound);
    uint64_t m = 0;
    if (kzstd_encode(again.data(), bound, data, size, level, &m) != 1 || m != n ||
        std::memcmp(again.data(), frame.get(), n) != 0)
      std::abort();
  }

  static ZSTD_DCtx* const peer = ZSTD_createDCtx();
  static std::vector<uint8_t> literals(kzstd_block_max + kzstd_literal_slack);
  static const std::unique_ptr<kzstd_workspace> ws = [] {
    std::unique_ptr<kzstd_workspace> w(new kzstd_workspace);
    w->literals = literals.data();  // room for the largest literals section
    w->literal_room = kzstd_block_max;
    return w;
  }();
  if (peer == nullptr) std::abort();
  std::unique_ptr<uint8_t[]> out(new uint8_t[size + 1]);
  const std::size_t z = ZSTD_decompressDCtx(peer, out.get(), size + 1, frame.get(), n);
  if (ZSTD_isError(z) || z != size || std::memcmp(out.get(), data, size) != 0) std::abort();
  const int builds = kzstd_cpu_bmi2_init() == 1 ? 2 : 1;
  for (int b = 0; b < builds; ++b) {
    kzstd_set_bmi2_for_testing(b);
    uint64_t decoded = 0, consumed = 0;
    const int rc = kzstd_decode_frame(frame.get(), n, out.get(), size, &decoded, &consumed, ws.get());
    kzstd_set_bmi2_for_testing(-1);
    if (rc != 0 || consumed != n || decoded != size || std::memcmp(out.get(), data, size) != 0) std::abort();
  }
  return 0;
}
