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

// rng null: one span for everything; otherwise pieces of 0..max_piece bytes.
Bytes compress(const std::uint8_t* data, std::size_t size, int level, int window_bits, fuzz_inflate::Rng* rng,
               std::size_t max_piece) {
  kdeflate* e = encoder();
  kdeflate_reset(e, level, window_bits);
  const fuzz_inflate::SpanSizes sizes{rng, max_piece};
  Bytes out;
  fuzz_inflate::Span in, out_span;
  std::size_t in_off = 0;
  const auto next_in = [&] {
    in_off += in.used;
    in.renew(sizes.draw(size - in_off), data + in_off);
    kdeflate_set_in(e, in.data.get(), in.length);
    if (in_off + in.length == size) kdeflate_finish(e);
  };
  const auto next_out = [&] {
    out_span.renew(rng == nullptr ? size + size / 8 + 64 : sizes.draw(1 << 20));
    kdeflate_set_out(e, out_span.data.get(), out_span.length);
  };
  next_in();
  next_out();
  for (int idle = 0;;) {
    std::uint64_t consumed = 0, produced = 0;
    const int r = kdeflate_process(e, &consumed, &produced);
    const std::size_t out_from = out_span.used;
    in.advance(consumed);
    out_span.advance(produced);
    out.insert(out.end(), out_span.data.get() + out_from, out_span.data.get() + out_span.used);
    if (r == 1) break;
    idle = consumed == 0 && produced == 0 ? idle + 1 : 0;
    if (idle > 10000) std::abort();  // no progress with room and input on offer
    if (in.used == in.length && in_off + in.length < size && (out_span.used < out_span.length || idle > 0)) {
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
  fuzz_inflate::use_build((size & 1) != 0);  // the decoder's fast loop: both builds in turn
  const auto decoded = fuzz_inflate::decode(whole.data(), whole.size(), window_bits, size + 1, nullptr, 0, false);
  if (decoded.code != KINFLATE_END || decoded.out.size() != size ||
      (size > 0 && std::memcmp(decoded.out.data(), data, size) != 0)) {
    std::abort();
  }
  return 0;
}
