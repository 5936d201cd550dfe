// Shared by the DEFLATE fuzz targets: spans of chosen sizes, each its own
// heap block, and a decoder driven through them.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "encoding_deflate.h"
#include "inflate_fast_loop.h"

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

// Span sizes: everything left when `rng` is null, else 0..max_span bytes
// (an empty span is legal and must change nothing).
struct SpanSizes {
  Rng* rng;
  std::size_t max_span;
  std::size_t draw(std::size_t left) const {
    if (rng == nullptr) return left;
    const std::size_t n = rng->below(max_span + 1);
    return n < left ? n : left;
  }
};

// One span lent to a coder: its own exact-size heap block (not zeroed:
// output spans can be as large as 256 KiB, and zeroing them would cost more
// than the coding), so that reaching past it trips the sanitizer.
struct Span {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t length = 0;
  std::size_t used = 0;
  // A fresh block of n bytes, a copy of `from` when it is given.
  void renew(std::size_t n, const std::uint8_t* from = nullptr) {
    data = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    if (from != nullptr && n > 0) std::memcpy(data.get(), from, n);
    length = n;
    used = 0;
  }
  // Checks a coder's report against the room it had and records it.
  void advance(std::uint64_t n) {
    if (n > length - used) std::abort();
    used += n;
  }
};

// Picks the fast loop's build for the decodes that follow: BMI (where the
// processor has it) or baseline. Targets alternate between them, so that
// fuzzing covers both and compares them where it decodes twice.
inline void use_build(bool bmi) {
  static const bool have_bmi = (flate::inflate_set_bmi_for_testing(-1), flate::inflate_bmi_active());
  flate::inflate_set_bmi_for_testing(bmi && have_bmi ? 1 : 0);
}

// `rng` null: one span each for everything; otherwise spans of SpanSizes.
inline Result decode(const std::uint8_t* data, std::size_t size, std::int32_t window_bits, std::size_t max_out,
                     Rng* rng, std::size_t max_span, bool stop_at_block) {
  Result r;
  kinflate* d = kinflate_new(window_bits);
  if (d == nullptr) std::abort();
  kinflate_set_stop_at_block(d, stop_at_block ? 1 : 0);
  const SpanSizes sizes{rng, max_span};
  Span in, out;
  std::size_t in_off = 0;
  const auto next_in = [&] {
    in_off += in.used;
    in.renew(sizes.draw(size - in_off), data + in_off);
    kinflate_set_in(d, in.data.get(), in.length);
  };
  const auto next_out = [&] {
    out.renew(sizes.draw(max_out - r.out.size()));
    kinflate_set_out(d, out.data.get(), out.length);
  };
  next_in();
  next_out();
  int idle = 0;
  for (;;) {
    std::uint64_t consumed = 0, produced = 0;
    r.code = kinflate_process(d, &consumed, &produced);
    const std::size_t out_from = out.used;
    in.advance(consumed);
    out.advance(produced);
    r.out.insert(r.out.end(), out.data.get() + out_from, out.data.get() + out.used);
    if (r.code == KINFLATE_BLOCK_STOP) continue;  // block boundaries are transparent here
    if (r.code == KINFLATE_DATA_ERROR) {
      // Callers should reset after an error, but calling on must stay safe.
      std::uint64_t c2 = 0, p2 = 0;
      for (int i = 0; i < 3; ++i) kinflate_process(d, &c2, &p2);
      break;
    }
    if (r.code != KINFLATE_NEED_MORE) break;
    idle = (consumed == 0 && produced == 0) ? idle + 1 : 0;
    const bool out_full = out.used == out.length && r.out.size() < max_out;
    const bool in_done = in.used == in.length && in_off + in.used < size;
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
