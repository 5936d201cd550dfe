// Linear prediction analysis of the FLAC encoder: the windows, the
// autocorrelation of a windowed block, the Levinson-Durbin recursion that turns
// it into predictors of every order with their error energies, the estimate
// of an order's coded size, and the quantisation of a predictor's coefficients
// into the integers an LPC subframe carries (RFC 9639, section 9.2.6).
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "flac_enc.h"

namespace flacenc {

namespace {

// A Tukey window over [from, to): cosine tapers of taper/2 of the length at
// each end, flat between. The tapers start and end one sample outside the
// range, so no sample inside it gets weight 0.
void tukey(float* w, std::uint32_t from, std::uint32_t to, float taper) {
  const std::uint32_t len = to - from;
  const std::uint32_t edge = std::min(len / 2, static_cast<std::uint32_t>(taper * 0.5f * static_cast<float>(len)));
  for (std::uint32_t i = 0; i < len; ++i) w[from + i] = 1.0f;
  for (std::uint32_t i = 0; i < edge; ++i) {
    const double c = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i + 1) / static_cast<double>(edge + 1));
    w[from + i] = static_cast<float>(c);
    w[to - 1 - i] = static_cast<float>(c);
  }
}

}  // namespace

void make_windows(WindowSet& set, std::uint32_t n, std::uint32_t count) {
  for (std::uint32_t s = 0; s < count; ++s) {
    const WindowShape& shape = kWindowShapes[s];
    float* w = set.w[s];
    const auto at = [n](float f) { return static_cast<std::uint32_t>(f * static_cast<float>(n)); };
    const std::uint32_t a = at(shape.start), b = shape.end >= 1.0f ? n : at(shape.end);
    std::fill(w, w + n, 0.0f);
    if (shape.kind == WindowShape::tukey) {
      if (b > a) tukey(w, a, b, shape.taper);
    } else {
      if (a > 0) tukey(w, 0, a, shape.taper);
      if (n > b) tukey(w, b, n, shape.taper);
    }
  }
  for (std::uint32_t s = 0; s < count; ++s) {
    double energy = 0;
    for (std::uint32_t i = 0; i < n; ++i) energy += static_cast<double>(set.w[s][i]) * set.w[s][i];
    set.energy[s] = energy;
  }
  set.block_size = n;
  set.count = count;
}

void lpc_analyse(const Kernels& k, const std::int32_t* x, std::uint32_t n, const float* w, double energy,
                 double* windowed, std::uint32_t max_order, LpcModel& m) {
  m.max_order = 0;
  m.energy = energy;
  max_order = std::min(max_order, n > 1 ? n - 1 : 0);
  if (max_order == 0) return;
  double r[kMaxLpcOrder + 1];
  k.autocorrelation(x, w, n, max_order + 1, windowed, r);
  if (!(r[0] > 0)) return;

  // Levinson-Durbin: the predictor of order p + 1 from that of order p and
  // the reflection coefficient that cancels the next lag's correlation. A tiny
  // lift of r[0] (white noise of -100 dB) keeps rounding from producing
  // reflection coefficients at or beyond 1 on near-singular blocks.
  double err = r[0] * (1.0 + 1e-10);
  double a[kMaxLpcOrder] = {};
  m.error[0] = err;
  for (std::uint32_t p = 0; p < max_order; ++p) {
    double acc = r[p + 1];
    for (std::uint32_t j = 0; j < p; ++j) acc -= a[j] * r[p - j];
    const double refl = acc / err;
    if (!(std::fabs(refl) < 1.0)) break;
    for (std::uint32_t j = 0; j < p / 2; ++j) {
      const double lo = a[j], hi = a[p - 1 - j];
      a[j] = lo - refl * hi;
      a[p - 1 - j] = hi - refl * lo;
    }
    if (p & 1) a[p / 2] -= refl * a[p / 2];
    a[p] = refl;
    err *= 1.0 - refl * refl;
    if (!(err > 0)) break;
    for (std::uint32_t j = 0; j <= p; ++j) m.coefs[p][j] = a[j];
    m.error[p + 1] = err;
    m.max_order = p + 1;
  }
}

// A Laplacian residual of variance s2 has zigzag values of mean m about
// sqrt(2 s2); their Rice codes take a little under log2(m) + 2 bits a sample
// when m is large, and 1 bit (a parameter of 0 and short runs) as m goes to
// 0, which 1 + log2(1 + 1.87 m) follows. The variance is the error energy
// over the window's energy. Each order also stores its warm-up samples and
// coefficients.
double lpc_estimate_bits(const LpcModel& m, std::uint32_t order, std::uint32_t n, std::uint32_t width,
                         std::uint32_t precision) {
  const double mean = std::sqrt(2.0 * m.error[order] / m.energy);
  const double per_sample = 1.0 + std::log2(1.0 + 1.87 * mean);
  return 9.0 + order * static_cast<double>(width + precision) + static_cast<double>(n - order) * per_sample;
}

bool quantise(const double* coefs, std::uint32_t order, std::uint32_t precision, std::int32_t* q,
              std::uint32_t& used_precision, std::uint32_t& shift) {
  double cmax = 0;
  for (std::uint32_t j = 0; j < order; ++j) cmax = std::max(cmax, std::fabs(coefs[j]));
  if (!(cmax > 0)) return false;
  int exponent = 0;
  std::frexp(cmax, &exponent);  // cmax < 2^exponent
  // The largest coefficient takes precision - 1 magnitude bits.
  const int s = std::min(static_cast<int>(precision) - 1 - exponent, static_cast<int>(kMaxShift));
  if (s < 0) return false;
  const std::int32_t hi = (1 << (precision - 1)) - 1, lo = -(1 << (precision - 1));
  double carry = 0;
  std::uint32_t mag = 0;
  bool nonzero = false;
  for (std::uint32_t j = 0; j < order; ++j) {
    // Error feedback: each coefficient absorbs the rounding of the one before.
    const double v = std::ldexp(coefs[j], s) + carry;
    const std::int32_t c = std::clamp(static_cast<std::int32_t>(std::floor(v + 0.5)), lo, hi);
    carry = v - c;
    q[j] = c;
    mag |= static_cast<std::uint32_t>(c < 0 ? ~c : c);
    nonzero |= c != 0;
  }
  if (!nonzero) return false;
  // The precision actually needed: a sign bit above the largest magnitude.
  used_precision = static_cast<std::uint32_t>(std::bit_width(mag)) + 1;
  shift = static_cast<std::uint32_t>(s);
  return true;
}

std::uint32_t default_precision(std::uint32_t n, std::uint32_t width) {
  const std::uint32_t by_size = static_cast<std::uint32_t>(std::bit_width(n)) + 1;
  return std::clamp(std::min(by_size, width - 2), 5u, kMaxPrecision);
}

}  // namespace flacenc
