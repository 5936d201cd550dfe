// The FLAC encoder's kernels built for processors with AVX2: the windowing and
// autocorrelation four doubles at a time, the residuals eight (32-bit) or four
// (exact doubles) samples at a time, and the sums behind the fixed predictors'
// estimates and the Rice plan eight values at a time. The autocorrelation and
// the residuals are templates over the lag count or the predictor order, so
// that the accumulators or the coefficients stay in registers.
//
// All give the portable kernels' results bit for bit. The autocorrelation
// keeps the portable lanes (one per i mod 4, each summed in the order of i)
// and multiplies and adds separately, as the portable code does: a fused
// multiply-add would round once where the portable code rounds twice (the
// target has no FMA, so the compiler cannot fuse them either). Everything else
// is exact integer arithmetic, or doubles that hold exact integers.
#include "../flac_enc.h"
#include "features_cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>

namespace flacenc {

namespace {

template <std::uint32_t Lags>
[[gnu::target("avx2")]] void autocorrelation(const double* x, std::uint32_t n, double* r) {
  const std::uint32_t padded = (n + 3) & ~3u;
  __m256d acc[Lags];
  for (std::uint32_t k = 0; k < Lags; ++k) acc[k] = _mm256_setzero_pd();
  for (std::uint32_t i = 0; i < padded; i += 4) {
    const __m256d v = _mm256_loadu_pd(x + i);
    for (std::uint32_t k = 0; k < Lags; ++k)
      acc[k] = _mm256_add_pd(acc[k], _mm256_mul_pd(v, _mm256_loadu_pd(x + i - k)));
  }
  for (std::uint32_t k = 0; k < Lags; ++k) {
    alignas(32) double lane[4];
    _mm256_store_pd(lane, acc[k]);
    r[k] = (lane[0] + lane[1]) + (lane[2] + lane[3]);
  }
}

template <std::uint32_t Order>
[[gnu::target("avx2")]] void lpc_residual(const std::int32_t* x, std::uint32_t n, const std::int32_t* coefs,
                                          std::uint32_t, std::uint32_t shift, std::uint32_t* u) {
  __m256i c[Order];
  for (std::uint32_t j = 0; j < Order; ++j) c[j] = _mm256_set1_epi32(coefs[j]);
  const __m128i count = _mm_cvtsi32_si128(static_cast<int>(shift));
  std::uint32_t i = Order;
  for (; i + 8 <= n; i += 8) {
    __m256i sum = _mm256_mullo_epi32(c[0], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i - 1)));
    for (std::uint32_t j = 1; j < Order; ++j) {
      const __m256i past = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i - 1 - j));
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(c[j], past));
    }
    const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i));
    const __m256i r = _mm256_sub_epi32(now, _mm256_sra_epi32(sum, count));
    const __m256i z = _mm256_xor_si256(_mm256_slli_epi32(r, 1), _mm256_srai_epi32(r, 31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(u + i - Order), z);
  }
  for (; i < n; ++i) {
    std::int32_t sum = 0;
    for (std::uint32_t j = 0; j < Order; ++j) sum += coefs[j] * x[i - 1 - j];
    u[i - Order] = zigzag(x[i] - (sum >> shift));
  }
}

// Products of samples of up to 17 bits and coefficients of up to 15 are exact
// in doubles, and so are sums of twelve of them; the shift is a multiplication
// by an exact power of two and a floor, which is what the arithmetic shift of
// the portable kernel's 64-bit sum computes.
template <std::uint32_t Order>
[[gnu::target("avx2")]] bool lpc_residual_wide(const double* xd, const std::int32_t* x, std::uint32_t n,
                                               const std::int32_t* coefs, std::uint32_t, std::uint32_t shift,
                                               std::uint32_t* u) {
  __m256d c[Order];
  for (std::uint32_t j = 0; j < Order; ++j) c[j] = _mm256_set1_pd(coefs[j]);
  const __m256d scale = _mm256_set1_pd(1.0 / static_cast<double>(std::uint32_t{1} << shift));
  const __m256d hi = _mm256_set1_pd(0x1p30), lo = _mm256_set1_pd(-0x1p30);
  __m256d outside = _mm256_setzero_pd();
  std::uint32_t i = Order;
  for (; i + 4 <= n; i += 4) {
    __m256d sum = _mm256_mul_pd(c[0], _mm256_loadu_pd(xd + i - 1));
    for (std::uint32_t j = 1; j < Order; ++j) sum = _mm256_add_pd(sum, _mm256_mul_pd(c[j], _mm256_loadu_pd(xd + i - 1 - j)));
    const __m256d r = _mm256_sub_pd(_mm256_loadu_pd(xd + i), _mm256_floor_pd(_mm256_mul_pd(sum, scale)));
    outside = _mm256_or_pd(outside, _mm256_or_pd(_mm256_cmp_pd(r, hi, _CMP_GE_OQ), _mm256_cmp_pd(r, lo, _CMP_LT_OQ)));
    const __m128i ri = _mm256_cvttpd_epi32(r);
    const __m128i z = _mm_xor_si128(_mm_slli_epi32(ri, 1), _mm_srai_epi32(ri, 31));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + i - Order), z);
  }
  if (_mm256_movemask_pd(outside) != 0) return false;
  return lpc_residual_wide_portable(nullptr, x + (i - Order), n - (i - Order), coefs, Order, shift, u + (i - Order));
}

template <std::size_t... I>
constexpr auto autocorrelation_table(std::index_sequence<I...>) {
  return std::array{&autocorrelation<static_cast<std::uint32_t>(I) + 1>...};
}
template <std::size_t... I>
constexpr auto residual_table(std::index_sequence<I...>) {
  return std::array{&lpc_residual<static_cast<std::uint32_t>(I) + 1>...};
}

constexpr auto kAutocorrelation = autocorrelation_table(std::make_index_sequence<kMaxLpcOrder + 1>());
constexpr auto kResidual = residual_table(std::make_index_sequence<kMaxLpcOrder>());
template <std::size_t... I>
constexpr auto wide_table(std::index_sequence<I...>) {
  return std::array{&lpc_residual_wide<static_cast<std::uint32_t>(I) + 1>...};
}
constexpr auto kWide = wide_table(std::make_index_sequence<kMaxLpcOrder>());

// Each product x[i] * w[i] is rounded once, as in the portable loop.
[[gnu::target("avx2")]] void autocorrelation_avx2(const std::int32_t* x, const float* w, std::uint32_t n,
                                                  std::uint32_t lags, double* windowed, double* r) {
  double* xw = windowed + kWindowPad;
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d xs = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)));
    _mm256_storeu_pd(xw + i, _mm256_mul_pd(xs, _mm256_cvtps_pd(_mm_loadu_ps(w + i))));
  }
  for (; i < n; ++i) xw[i] = static_cast<double>(x[i]) * static_cast<double>(w[i]);
  for (; i < ((n + 3) & ~3u); ++i) xw[i] = 0;
  kAutocorrelation[lags - 1](xw, n, r);
}

// The five fixed predictors' residuals from four differences of the shifted
// loads; 32-bit lane sums are moved to 64 bits every 1024 samples, before
// 21-bit magnitudes could overflow them.
[[gnu::target("avx2")]] std::uint64_t add_lanes32(__m256i v) {
  alignas(32) std::uint32_t lane[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lane), v);
  std::uint64_t total = 0;
  for (std::uint32_t l = 0; l < 8; ++l) total += lane[l];
  return total;
}

[[gnu::target("avx2")]] __m256i load8(const std::int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2")]] void fixed_sums_avx2(const std::int32_t* x, std::uint32_t n, std::uint64_t sums[5]) {
  for (std::uint32_t p = 0; p < 5; ++p) sums[p] = 0;
  if (n <= kMaxFixedOrder) return;
  std::uint32_t i = kMaxFixedOrder;
  while (i + 8 <= n) {
    __m256i acc[5] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    const std::uint32_t stop = std::min(n, i + 1024);
    for (; i + 8 <= stop; i += 8) {
      const __m256i x0 = load8(x + i), x1 = load8(x + i - 1), x2 = load8(x + i - 2), x3 = load8(x + i - 3),
                    x4 = load8(x + i - 4);
      const __m256i d1 = _mm256_sub_epi32(x1, x2), d2 = _mm256_sub_epi32(x2, x3), d3 = _mm256_sub_epi32(x3, x4);
      const __m256i dd1 = _mm256_sub_epi32(d1, d2), dd2 = _mm256_sub_epi32(d2, d3);
      const __m256i e1 = _mm256_sub_epi32(x0, x1);
      const __m256i e2 = _mm256_sub_epi32(e1, d1);
      const __m256i e3 = _mm256_sub_epi32(e2, dd1);
      const __m256i e4 = _mm256_sub_epi32(e3, _mm256_sub_epi32(dd1, dd2));
      acc[0] = _mm256_add_epi32(acc[0], _mm256_abs_epi32(x0));
      acc[1] = _mm256_add_epi32(acc[1], _mm256_abs_epi32(e1));
      acc[2] = _mm256_add_epi32(acc[2], _mm256_abs_epi32(e2));
      acc[3] = _mm256_add_epi32(acc[3], _mm256_abs_epi32(e3));
      acc[4] = _mm256_add_epi32(acc[4], _mm256_abs_epi32(e4));
    }
    for (std::uint32_t p = 0; p < 5; ++p) sums[p] += add_lanes32(acc[p]);
  }
  for (; i < n; ++i) {
    const std::int32_t e1 = x[i] - x[i - 1];
    const std::int32_t e2 = e1 - (x[i - 1] - x[i - 2]);
    const std::int32_t e3 = e2 - (x[i - 1] - 2 * x[i - 2] + x[i - 3]);
    const std::int32_t e4 = e3 - (x[i - 1] - 3 * x[i - 2] + 3 * x[i - 3] - x[i - 4]);
    sums[0] += static_cast<std::uint32_t>(std::abs(x[i]));
    sums[1] += static_cast<std::uint32_t>(std::abs(e1));
    sums[2] += static_cast<std::uint32_t>(std::abs(e2));
    sums[3] += static_cast<std::uint32_t>(std::abs(e3));
    sums[4] += static_cast<std::uint32_t>(std::abs(e4));
  }
}

[[gnu::target("avx2")]] std::uint64_t add_lanes64(__m256i v) {
  alignas(32) std::uint64_t lane[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lane), v);
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// Values are widened to 64 bits before they are added.
[[gnu::target("avx2")]] void sum_or_avx2(const std::uint32_t* u, std::uint32_t count, std::uint64_t* sum,
                                         std::uint32_t* any) {
  __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256(), bits = _mm256_setzero_si256();
  std::uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i));
    bits = _mm256_or_si256(bits, v);
    lo = _mm256_add_epi64(lo, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)));
    hi = _mm256_add_epi64(hi, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)));
  }
  std::uint64_t total = add_lanes64(_mm256_add_epi64(lo, hi));
  alignas(32) std::uint32_t lane[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lane), bits);
  std::uint32_t all = 0;
  for (std::uint32_t l = 0; l < 8; ++l) all |= lane[l];
  for (; i < count; ++i) {
    total += u[i];
    all |= u[i];
  }
  *sum = total;
  *any = all;
}

// Only the sum of u >> k is widened; the other two follow from counts of its
// two lowest bits: the sum of v >> 1 is (sum of v - count of odd v) / 2.
[[gnu::target("avx2")]] void shifted_sums_avx2(const std::uint32_t* u, std::uint32_t count, std::uint32_t k,
                                               std::uint64_t out[3]) {
  const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(k));
  const __m256i one = _mm256_set1_epi32(1);
  __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
  __m256i odd0 = _mm256_setzero_si256(), odd1 = _mm256_setzero_si256();
  std::uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i v = _mm256_srl_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i)), shift);
    lo = _mm256_add_epi64(lo, _mm256_cvtepu32_epi64(_mm256_castsi256_si128(v)));
    hi = _mm256_add_epi64(hi, _mm256_cvtepu32_epi64(_mm256_extracti128_si256(v, 1)));
    odd0 = _mm256_add_epi32(odd0, _mm256_and_si256(v, one));
    odd1 = _mm256_add_epi32(odd1, _mm256_and_si256(_mm256_srli_epi32(v, 1), one));
  }
  std::uint64_t s0 = add_lanes64(_mm256_add_epi64(lo, hi));
  std::uint64_t c0 = add_lanes32(odd0), c1 = add_lanes32(odd1);
  for (; i < count; ++i) {
    const std::uint32_t v = u[i] >> k;
    s0 += v;
    c0 += v & 1;
    c1 += (v >> 1) & 1;
  }
  const std::uint64_t s1 = (s0 - c0) / 2;
  out[0] = s0;
  out[1] = s1;
  out[2] = (s1 - c1) / 2;
}

void lpc_residual32_avx2(const std::int32_t* x, std::uint32_t n, const std::int32_t* coefs, std::uint32_t order,
                         std::uint32_t shift, std::uint32_t* u) {
  kResidual[order - 1](x, n, coefs, order, shift, u);
}

bool lpc_residual_wide_avx2(const double* xd, const std::int32_t* x, std::uint32_t n, const std::int32_t* coefs,
                            std::uint32_t order, std::uint32_t shift, std::uint32_t* u) {
  return kWide[order - 1](xd, x, n, coefs, order, shift, u);
}

constexpr Kernels kAvx2{autocorrelation_avx2,   fixed_sums_avx2, lpc_residual32_avx2, lpc_residual_wide_avx2,
                        sum_or_avx2, shifted_sums_avx2};

}  // namespace

const Kernels& best_kernels() {
  static const Kernels* const chosen =
      (cpu_features_get() & CPU_FEATURE_AVX2) ? &kAvx2 : &portable_kernels();
  return *chosen;
}

}  // namespace flacenc

#else

namespace flacenc {
const Kernels& best_kernels() { return portable_kernels(); }
}  // namespace flacenc

#endif
