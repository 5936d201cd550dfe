// The portable builds of the FLAC encoder's kernels (see Kernels in
// flac_enc.h); x86/flac_enc_avx2.cpp has the AVX2 builds, which give the same
// results bit for bit.
#include <cstdlib>

#include "flac_enc.h"

namespace flacenc {

namespace {

// Computes r[k], the sum of xw[i] * xw[i - k], for each k below `lags`. The kWindowPad zeros in
// front of xw are written once by kflac_enc_new and must stay zero; lags - 1 must not exceed that
// pad.
void autocorrelation_portable(const std::int32_t* x, const float* w, std::uint32_t n, std::uint32_t lags,
                              double* windowed, double* r) {
  double* xw = windowed + kWindowPad;
  // Rounds up to whole groups of four, so 4097 becomes 4100; the zeroed tail adds nothing to the
  // sums.
  const std::uint32_t padded = (n + 3) & ~3u;
  for (std::uint32_t i = 0; i < n; ++i) xw[i] = static_cast<double>(x[i]) * static_cast<double>(w[i]);
  for (std::uint32_t i = n; i < padded; ++i) xw[i] = 0;
  for (std::uint32_t k = 0; k < lags; ++k) {
    double lane[4] = {0, 0, 0, 0};
    const double* lagged = xw - k;  // reaches into the zeros before the block
    for (std::uint32_t i = 0; i < padded; i += 4) {
      for (std::uint32_t j = 0; j < 4; ++j) lane[j] += xw[i + j] * lagged[i + j];
    }
    // Floating-point addition is not associative, so the split into lanes and this pairing are
    // part of the result that the builds must share.
    r[k] = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  }
}

// Each order is summed from sample 4 on, so that the five totals cover the same samples; a block
// of 4 or fewer leaves them zero.
void fixed_sums_portable(const std::int32_t* x, std::uint32_t n, std::uint64_t sums[kMaxFixedOrder + 1]) {
  // Samples of up to 17 bits give differences of up to 21 bits; 1024 of them
  // fit a 32-bit sum, so the inner loop stays in 32 bits and vectorises.
  for (std::uint32_t p = 0; p <= kMaxFixedOrder; ++p) sums[p] = 0;
  if (n <= kMaxFixedOrder) return;
  for (std::uint32_t from = kMaxFixedOrder; from < n; from += 1024) {
    const std::uint32_t to = n - from > 1024 ? from + 1024 : n;
    std::uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (std::uint32_t i = from; i < to; ++i) {
      const std::int32_t e0 = x[i];
      const std::int32_t e1 = e0 - x[i - 1];
      // Each order subtracts the previous sample's difference of the order below, recomputed from
      // x: 1, 4, 9, 16, 25 ends with e1 = 9, e2 = 9 - 7 = 2 and e3 = 0.
      const std::int32_t e2 = e1 - (x[i - 1] - x[i - 2]);
      const std::int32_t e3 = e2 - (x[i - 1] - 2 * x[i - 2] + x[i - 3]);
      const std::int32_t e4 = e3 - (x[i - 1] - 3 * x[i - 2] + 3 * x[i - 3] - x[i - 4]);
      s0 += static_cast<std::uint32_t>(std::abs(e0));
      s1 += static_cast<std::uint32_t>(std::abs(e1));
      s2 += static_cast<std::uint32_t>(std::abs(e2));
      s3 += static_cast<std::uint32_t>(std::abs(e3));
      s4 += static_cast<std::uint32_t>(std::abs(e4));
    }
    sums[0] += s0;
    sums[1] += s1;
    sums[2] += s2;
    sums[3] += s3;
    sums[4] += s4;
  }
}

// The 32-bit sum must not overflow, the condition lpc_fits_32 tests. Writes n - order values, u[0]
// belonging to sample `order`.
void lpc_residual32_portable(const std::int32_t* x, std::uint32_t n, const std::int32_t* coefs, std::uint32_t order,
                             std::uint32_t shift, std::uint32_t* u) {
  for (std::uint32_t i = order; i < n; ++i) {
    std::int32_t sum = 0;
    for (std::uint32_t j = 0; j < order; ++j) sum += coefs[j] * x[i - 1 - j];
    *u++ = zigzag(x[i] - (sum >> shift));
  }
}

// The OR has the bit width of the largest value, which escape_bits needs.
void sum_or_portable(const std::uint32_t* u, std::uint32_t count, std::uint64_t* sum, std::uint32_t* any) {
  std::uint64_t total = 0;
  std::uint32_t bits = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    total += u[i];
    bits |= u[i];
  }
  *sum = total;
  *any = bits;
}

// Gives the unary lengths for parameters k, k + 1 and k + 2 in one pass: u = 13 with k = 1 adds 6,
// 3 and 1. Shifting each value before summing keeps exact_plan's sizes exact.
void shifted_sums_portable(const std::uint32_t* u, std::uint32_t count, std::uint32_t k, std::uint64_t out[3]) {
  std::uint64_t s0 = 0, s1 = 0, s2 = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t v = u[i] >> k;
    s0 += v;
    s1 += v >> 1;
    s2 += v >> 2;
  }
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
}

constexpr Kernels kPortable{autocorrelation_portable, fixed_sums_portable,    lpc_residual32_portable,
                            lpc_residual_wide_portable, sum_or_portable,   shifted_sums_portable};

}  // namespace

const Kernels& portable_kernels() { return kPortable; }

}  // namespace flacenc
