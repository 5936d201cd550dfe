// The FLAC encoder's kernels built for processors with AVX2: the
// autocorrelation four doubles at a time, and the 32-bit LPC residual eight
// samples at a time. Each is a template over the lag count or the predictor
// order, so that the accumulators or the coefficients stay in registers.
//
// Both give the portable kernels' results bit for bit. The autocorrelation
// keeps the portable lanes (one per i mod 4, each summed in the order of i)
// and multiplies and adds separately, as the portable code does: a fused
// multiply-add would round once where the portable code rounds twice. The
// residual is exact integer arithmetic.
#include "../flac_enc.h"
#include "features_cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <array>
#include <utility>

namespace flacenc {

namespace {

template <std::uint32_t Lags>
[[gnu::target("avx2")]] void autocorrelation(const double* x, std::uint32_t n, std::uint32_t, double* r) {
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

void autocorrelation_avx2(const double* x, std::uint32_t n, std::uint32_t lags, double* r) {
  kAutocorrelation[lags - 1](x, n, lags, r);
}

void lpc_residual32_avx2(const std::int32_t* x, std::uint32_t n, const std::int32_t* coefs, std::uint32_t order,
                         std::uint32_t shift, std::uint32_t* u) {
  kResidual[order - 1](x, n, coefs, order, shift, u);
}

constexpr Kernels kAvx2{autocorrelation_avx2, lpc_residual32_avx2};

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
