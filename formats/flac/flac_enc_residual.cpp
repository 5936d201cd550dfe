// Prediction residuals of the FLAC encoder: the fixed predictors of orders 0
// to 4 (RFC 9639, section 9.2.5), which are repeated differences of the
// signal, and the general LPC residual (section 9.2.6) where the prediction
// may need more than 32 bits. The 32-bit LPC residual is a kernel
// (flac_enc_lpc.cpp, x86/flac_enc_avx2.cpp).
#include <cstdlib>

#include "flac_enc.h"

namespace flacenc {

void fixed_sums(const std::int32_t* x, std::uint32_t n, std::uint64_t sums[kMaxFixedOrder + 1]) {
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

void fixed_residual(const std::int32_t* x, std::uint32_t n, std::uint32_t order, std::uint32_t* u) {
  // u[i - order] is the residual of sample i.
  switch (order) {
    case 0:
      for (std::uint32_t i = 0; i < n; ++i) u[i - order] = zigzag(x[i]);
      break;
    case 1:
      for (std::uint32_t i = 1; i < n; ++i) u[i - order] = zigzag(x[i] - x[i - 1]);
      break;
    case 2:
      for (std::uint32_t i = 2; i < n; ++i) u[i - order] = zigzag(x[i] - 2 * x[i - 1] + x[i - 2]);
      break;
    case 3:
      for (std::uint32_t i = 3; i < n; ++i) u[i - order] = zigzag(x[i] - 3 * x[i - 1] + 3 * x[i - 2] - x[i - 3]);
      break;
    default:
      for (std::uint32_t i = 4; i < n; ++i)
        u[i - order] = zigzag(x[i] - 4 * x[i - 1] + 6 * x[i - 2] - 4 * x[i - 3] + x[i - 4]);
      break;
  }
}

// The prediction's sum is bounded by sum |coef| x 2^(width - 1); 2^30 leaves
// the residual (sample minus the shifted sum) inside 32 bits as well.
bool lpc_fits_32(const std::int32_t* coefs, std::uint32_t order, std::uint32_t width) {
  std::uint64_t total = 0;
  for (std::uint32_t j = 0; j < order; ++j) total += static_cast<std::uint64_t>(std::abs(coefs[j]));
  return (total << (width - 1)) <= (std::uint64_t{1} << 30);
}

bool lpc_residual64(const std::int32_t* x, std::uint32_t n, const std::int32_t* coefs, std::uint32_t order,
                    std::uint32_t shift, std::uint32_t* u) {
  for (std::uint32_t i = order; i < n; ++i) {
    std::int64_t sum = 0;
    for (std::uint32_t j = 0; j < order; ++j) sum += static_cast<std::int64_t>(coefs[j]) * x[i - 1 - j];
    const std::int64_t r = x[i] - (sum >> shift);
    if (r >= (std::int64_t{1} << 30) || r < -(std::int64_t{1} << 30)) return false;
    *u++ = zigzag(static_cast<std::int32_t>(r));
  }
  return true;
}

}  // namespace flacenc
