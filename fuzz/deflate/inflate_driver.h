// Shared by the DEFLATE fuzz targets: decodes a buffer through kinflate with
// spans of chosen sizes, every span its own exact-size heap block (not
// zeroed: output spans can be as large as 256 KiB, and zeroing them would
// cost more than the decoding).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "encoding_deflate.h"

namespace fuzz_inflate {

struct Result {
  int code = 0;
  std::vector<std::uint8_t> out;
};

// A small xorshift generator for span sizes.
struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::size_t below(std::size_t n) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<std::size_t>(s % n);
  }
};

// `rng` null: one span each for everything. Otherwise spans of 0..max_span
// bytes (an empty span is legal and must change nothing).
inline Result decode(const std::uint8_t* data, std::size_t size, std::int32_t window_bits, std::size_t max_out,
                     Rng* rng, std::size_t max_span, bool stop_at_block) {
  Result r;
  kinflate* d = kinflate_new(window_bits);
  if (d == nullptr) std::abort();
  kinflate_set_stop_at_block(d, stop_at_block ? 1 : 0);
  const auto draw = [&](std::size_t left) {
    if (rng == nullptr) return left;
    const std::size_t n = rng->below(max_span + 1);
    return n < left ? n : left;
  };
  std::unique_ptr<std::uint8_t[]> in_span, out_span;
  std::size_t in_off = 0, in_len = 0, in_used = 0, out_len = 0, out_used = 0;
  const auto next_in = [&] {
    in_off += in_used;
    in_len = draw(size - in_off);
    in_span = std::make_unique_for_overwrite<std::uint8_t[]>(in_len);
    if (in_len > 0) std::memcpy(in_span.get(), data + in_off, in_len);
    in_used = 0;
    kinflate_set_in(d, in_span.get(), in_len);
  };
  const auto next_out = [&] {
    out_len = draw(max_out - r.out.size());
    out_span = std::make_unique_for_overwrite<std::uint8_t[]>(out_len);
    out_used = 0;
    kinflate_set_out(d, out_span.get(), out_len);
  };
  next_in();
  next_out();
  int idle = 0;
  for (;;) {
    std::uint64_t consumed = 0, produced = 0;
    r.code = kinflate_process(d, &consumed, &produced);
    if (consumed > in_len - in_used || produced > out_len - out_used) std::abort();
    r.out.insert(r.out.end(), out_span.get() + out_used, out_span.get() + out_used + produced);
    in_used += consumed;
    out_used += produced;
    if (r.code == KINFLATE_BLOCK_STOP) continue;  // block boundaries are transparent here
    if (r.code == KINFLATE_DATA_ERROR) {
      // Callers should reset after an error, but calling on must stay safe.
      std::uint64_t c2 = 0, p2 = 0;
      for (int i = 0; i < 3; ++i) kinflate_process(d, &c2, &p2);
      break;
    }
    if (r.code != KINFLATE_NEED_MORE) break;
    idle = (consumed == 0 && produced == 0) ? idle + 1 : 0;
    const bool out_full = out_used == out_len && r.out.size() < max_out;
    const bool in_done = in_used == in_len && in_off + in_used < size;
    if (out_full && (in_done ? rng == nullptr || rng->below(2) : true)) {
      next_out();
    } else if (in_done) {
      next_in();
    } else if (idle > 0) {
      break;  // nothing left to give
    }
    if (idle > 64) break;  // empty spans drawn many times over: give up on the rest
  }
  kinflate_free(d);
  return r;
}

}  // namespace fuzz_inflate
