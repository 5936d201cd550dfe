// Fuzz target: any data, at any level and wrapper, compresses to a stream that
// kinflate decodes back to the data; input given in random pieces and output
// taken in random small spans (empty ones included) gives exactly the bytes
// of a single call.
//
// Input layout: byte 0 the level (-1..9) and byte 1 the wrapper (raw, zlib,
// gzip); byte 2 the largest piece size; byte 3 seeds the piece sizes; the
// rest is the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "encoding_deflate.h"
#include "inflate_driver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One encoder for every stream of the run, started afresh by kdeflate_reset:
// a fresh handle per stream (some 330 KB, zero-filled) would cost more than
// the compression itself under the sanitizers, and reuse checks that nothing
// of an earlier stream leaks into the next one (the two streams of an input
// must still agree byte for byte).
kdeflate* encoder() {
  static kdeflate* const e = kdeflate_new(0, 0);
  if (e == nullptr) std::abort();
  return e;
}

// rng null: one span for everything. Every span is an exact-size heap block.
Bytes compress(const std::uint8_t* data, std::size_t size, int level, int window_bits, fuzz_inflate::Rng* rng,
               std::size_t max_piece) {
  kdeflate* e = encoder();
  kdeflate_reset(e, level, window_bits);
  const auto draw = [&](std::size_t left) {
    if (rng == nullptr) return left;
    const std::size_t n = rng->below(max_piece + 1);
    return n < left ? n : left;
  };
  Bytes out;
  std::unique_ptr<std::uint8_t[]> in_span, out_span;
  std::size_t in_off = 0, in_len = 0, in_used = 0, out_len = 0, out_used = 0;
  const auto next_in = [&] {
    in_off += in_used;
    in_len = draw(size - in_off);
    in_span = std::make_unique<std::uint8_t[]>(in_len);
    if (in_len > 0) std::memcpy(in_span.get(), data + in_off, in_len);
    in_used = 0;
    kdeflate_set_in(e, in_span.get(), in_len);
    if (in_off + in_len == size) kdeflate_finish(e);
  };
  const auto next_out = [&] {
    out_len = rng == nullptr ? size + size / 8 + 64 : draw(1 << 20);
    out_span = std::make_unique<std::uint8_t[]>(out_len);
    out_used = 0;
    kdeflate_set_out(e, out_span.get(), out_len);
  };
  next_in();
  next_out();
  for (int idle = 0;;) {
    std::uint64_t consumed = 0, produced = 0;
    const int r = kdeflate_process(e, &consumed, &produced);
    if (consumed > in_len - in_used || produced > out_len - out_used) std::abort();
    out.insert(out.end(), out_span.get() + out_used, out_span.get() + out_used + produced);
    in_used += consumed;
    out_used += produced;
    if (r == 1) break;
    idle = consumed == 0 && produced == 0 ? idle + 1 : 0;
    if (idle > 10000) std::abort();  // no progress with room and input on offer
    if (in_used == in_len && in_off + in_len < size && (out_used < out_len || idle > 0)) {
      next_in();
    } else {
      next_out();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const int level = static_cast<int>(data[0] % 11) - 1;
  static constexpr int kWindowBits[3] = {-15, 15, 31};
  const int window_bits = kWindowBits[data[1] % 3];
  const std::size_t max_piece = 1 + data[2] % 64;
  fuzz_inflate::Rng rng(data[3] + 1);
  data += 4;
  size -= 4;

  const Bytes whole = compress(data, size, level, window_bits, nullptr, 0);
  const Bytes split = compress(data, size, level, window_bits, &rng, max_piece);
  if (whole != split) std::abort();
  const auto decoded = fuzz_inflate::decode(whole.data(), whole.size(), window_bits, size + 1, nullptr, 0, false);
  if (decoded.code != KINFLATE_END || decoded.out.size() != size ||
      (size > 0 && std::memcmp(decoded.out.data(), data, size) != 0)) {
    std::abort();
  }
  return 0;
}
