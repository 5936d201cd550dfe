// Prediction residuals of the FLAC encoder: the fixed predictors of orders 0
// to 4 (RFC 9639, section 9.2.5), which are repeated differences of the
// signal, and the portable wide LPC residual (section 9.2.6), exact in 64-bit
// arithmetic. The other LPC residual is a kernel (flac_enc_kernels.cpp).
#include <cstdlib>

#include "flac_enc.h"

namespace flacenc {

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

// The prediction's sum is bounded by sum |coef| x 2^magnitude; 2^30 leaves
// the residual (sample minus the shifted sum) inside 32 bits as well.
bool lpc_fits_32(const std::int32_t* coefs, std::uint32_t order, std::uint32_t magnitude) {
  std::uint64_t total = 0;
  for (std::uint32_t j = 0; j < order; ++j) total += static_cast<std::uint64_t>(std::abs(coefs[j]));
  return (total << magnitude) <= (std::uint64_t{1} << 30);
}

bool lpc_residual_wide_portable(const double*, const std::int32_t* x, std::uint32_t n, const std::int32_t* coefs,
                                std::uint32_t order, std::uint32_t shift, std::uint32_t* u) {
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
