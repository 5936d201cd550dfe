// Subframes (RFC 9639, section 9.2): header with wasted bits, then constant,
// verbatim, fixed-predictor or LPC bodies, in the narrow form (32-bit samples)
// and the wide form (the 33-bit side channel of 32-bit stereo).
#include <bit>

#include "flac_bits.h"
#include "flac_residual.h"

namespace {

// Header byte: 0 pad bit, 6-bit type, wasted-bits flag; a set flag is followed
// by a unary count of wasted bits minus one.
kflac_status read_subframe_header(kflac_bits& b, kflac_subframe& sf) {
  std::uint32_t x;
  if (!kflac__read_bits(b, 8, x)) return kflac_status::need_input;
  if (x & 0x80) return kflac_status::bad;
  const std::uint32_t type = (x >> 1) & 63;
  if (type == 0) {
    sf.type = kflac_subframe_constant;
    sf.order = 0;
  } else if (type == 1) {
    sf.type = kflac_subframe_verbatim;
    sf.order = 0;
  } else if (type & 32) {
    sf.type = kflac_subframe_lpc;
    sf.order = static_cast<std::uint8_t>((type & 31) + 1);
  } else if ((type & 8) && (type & 7) <= 4) {
    sf.type = kflac_subframe_fixed;
    sf.order = static_cast<std::uint8_t>(type & 7);
  } else {
    return kflac_status::bad;  // reserved types, fixed orders 5 to 7
  }
  sf.wasted_bits = 0;
  if (x & 1) {
    std::uint64_t zeros;
    if (!kflac__read_unary(b, zeros)) return kflac_status::need_input;
    sf.wasted_bits = static_cast<std::uint8_t>(zeros < 254 ? zeros + 1 : 255);
  }
  return kflac_status::ok;
}

// LPC parameters after the warm-up samples: 4-bit precision code (15 is
// invalid), 5-bit signed shift (negative is refused), the coefficients.
kflac_status read_lpc_params(kflac_bits& b, std::uint32_t order, std::int32_t* coef, std::uint32_t& precision,
                             std::uint32_t& shift) {
  std::uint32_t code;
  if (!kflac__read_bits(b, 4, code)) return kflac_status::need_input;
  if (code == 15) return kflac_status::bad;
  precision = code + 1;
  std::int32_t s;
  if (!kflac__read_int32(b, 5, s)) return kflac_status::need_input;
  if (s < 0) return kflac_status::bad;
  shift = static_cast<std::uint32_t>(s);
  for (std::uint32_t j = 0; j < order; ++j)
    if (!kflac__read_int32(b, precision, coef[j])) return kflac_status::need_input;
  return kflac_status::ok;
}

inline const kflac_residual_table& residual_table() {
  return kflac__gIsLZCNTSupported.load(std::memory_order_relaxed) ? kflac__residual_table_lzcnt()
                                                                   : kflac__residual_table_portable();
}

// Prediction of the 33-bit side channel, in wrapping 64-bit arithmetic.
void predict_wide(std::int64_t* s, std::uint32_t n, std::uint32_t order, const std::int32_t* coef,
                  std::uint32_t shift) {
  for (std::uint32_t i = order; i < n; ++i) {
    std::uint64_t sum = 0;
    for (std::uint32_t j = 0; j < order; ++j)
      sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(coef[j])) * static_cast<std::uint64_t>(s[i - 1 - j]);
    s[i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(s[i]) +
                                     static_cast<std::uint64_t>(static_cast<std::int64_t>(sum) >> shift));
  }
}

// Values of n bits (n <= 33), sign-extended into 32- or 64-bit samples.
inline bool read_value(kflac_bits& b, std::uint32_t n, std::int32_t& v) { return kflac__read_int32(b, n, v); }
inline bool read_value(kflac_bits& b, std::uint32_t n, std::int64_t& v) { return kflac__read_int64w(b, n, v); }

// What both subframe forms share: constant and verbatim bodies, the warm-up
// samples and the LPC parameters. `done` is set when the body is complete;
// otherwise the residual follows, predicted with `coef` (the fixed rows for
// fixed predictors), `precision` and `shift`.
template <class T>
kflac_status read_body_start(kflac_bits& b, const kflac_subframe& sf, std::uint32_t n, T* s, std::uint32_t block_size,
                             std::int32_t* coef, std::uint32_t& precision, std::uint32_t& shift, bool& done) {
  done = true;
  if (sf.type == kflac_subframe_constant) {
    T v;
    if (!read_value(b, n, v)) return kflac_status::need_input;
    for (std::uint32_t i = 0; i < block_size; ++i) s[i] = v;
    return kflac_status::ok;
  }
  if (sf.type == kflac_subframe_verbatim) {
    for (std::uint32_t i = 0; i < block_size; ++i)
      if (!read_value(b, n, s[i])) return kflac_status::need_input;
    return kflac_status::ok;
  }
  done = false;
  const std::uint32_t order = sf.order;
  // The warm-up samples must fit the block.
  if (order > block_size) return kflac_status::bad;
  for (std::uint32_t i = 0; i < order; ++i)
    if (!read_value(b, n, s[i])) return kflac_status::need_input;
  precision = 4;
  shift = 0;
  if (sf.type == kflac_subframe_lpc) return read_lpc_params(b, order, coef, precision, shift);
  for (std::uint32_t j = 0; j < order; ++j) coef[j] = lpcCoefficientsTable[order][j];
  return kflac_status::ok;
}

}  // namespace

kflac_status kflac__decode_subframe(kflac_bits& b, kflac_subframe& sf, std::uint32_t width,
                                    std::uint32_t block_size) {
  if (kflac_status st = read_subframe_header(b, sf); st != kflac_status::ok) return st;
  if (width > 32 || sf.wasted_bits >= width) return kflac_status::bad;
  const std::uint32_t n = width - sf.wasted_bits;
  std::int32_t coef[32];
  std::uint32_t precision, shift;
  bool done;
  kflac_status st = read_body_start(b, sf, n, sf.samples, block_size, coef, precision, shift, done);
  if (st != kflac_status::ok || done) return st;
  const std::uint32_t order = sf.order;
  std::size_t which = order;  // fixed predictors
  if (sf.type == kflac_subframe_lpc) {
    // 32-bit sums suffice when no sum can exceed 32 bits: sample width plus
    // coefficient precision plus the bits of the order.
    const bool sums64 = n + precision + static_cast<std::uint32_t>(std::bit_width(order)) > 32;
    which = (sums64 ? kflac_lpc64_base : kflac_lpc32_base) + order - 1;
  }
  return residual_table()[which](b, block_size, order, sf.samples, coef, shift);
}

kflac_status kflac__decode_subframe_wide(kflac_bits& b, kflac_subframe& sf, std::int64_t* s,
                                         std::uint32_t block_size) {
  if (kflac_status st = read_subframe_header(b, sf); st != kflac_status::ok) return st;
  if (sf.wasted_bits > 32) return kflac_status::bad;
  std::int32_t coef[32];
  std::uint32_t precision, shift;
  bool done;
  kflac_status st = read_body_start(b, sf, 33u - sf.wasted_bits, s, block_size, coef, precision, shift, done);
  if (st != kflac_status::ok || done) return st;
  if ((st = kflac__residual_wide(b, block_size, sf.order, s + sf.order)) != kflac_status::ok) return st;
  predict_wide(s, block_size, sf.order, coef, shift);
  return kflac_status::ok;
}
