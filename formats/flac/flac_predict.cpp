// Fixed and LPC prediction: one unrolled routine per order for each arithmetic
// width, chosen through a table. All arithmetic wraps (unsigned), so corrupt
// streams give defined, repeatable samples that the frame CRC-16 then judges.
#include "flac_predict.h"

#include <array>
#include <cstddef>
#include <utility>

#include "flac_tables.h"

namespace {

using LpcFn = void (*)(std::int32_t*, std::uint32_t, const std::int32_t*, std::uint32_t);

// Hides a value from the optimiser, so that it cannot reassociate the sums
// around it.
template <class T>
[[gnu::always_inline]] inline T opaque(T v) {
  asm("" : "+r"(v));
  return v;
}

// The products of the older samples are summed first and the newest sample's
// product is added last: only that multiply-add waits for the sample decoded
// just before, so the chain from one sample to the next stays short.
template <int Order>
void lpc32(std::int32_t* s, std::uint32_t n, const std::int32_t* coef, std::uint32_t shift) {
  std::uint32_t c[Order];
  for (int j = 0; j < Order; ++j) c[j] = static_cast<std::uint32_t>(coef[j]);
  for (std::uint32_t i = Order; i < n; ++i) {
    std::uint32_t sum = 0;
#pragma GCC unroll 32
    for (int j = Order - 1; j >= 1; --j) sum += c[j] * static_cast<std::uint32_t>(s[i - 1 - j]);
    sum = opaque(sum) + c[0] * static_cast<std::uint32_t>(s[i - 1]);
    const std::int32_t prediction = static_cast<std::int32_t>(sum) >> shift;
    s[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s[i]) + static_cast<std::uint32_t>(prediction));
  }
}

// 32 coefficients of up to 15 bits times 32-bit samples stay below 2^52.
template <int Order>
void lpc64(std::int32_t* s, std::uint32_t n, const std::int32_t* coef, std::uint32_t shift) {
  std::int64_t c[Order];
  for (int j = 0; j < Order; ++j) c[j] = coef[j];
  for (std::uint32_t i = Order; i < n; ++i) {
    std::int64_t sum = 0;
#pragma GCC unroll 32
    for (int j = Order - 1; j >= 1; --j) sum += c[j] * s[i - 1 - j];
    sum = opaque(sum) + c[0] * s[i - 1];
    s[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s[i]) + static_cast<std::uint32_t>(sum >> shift));
  }
}

template <std::size_t... I>
constexpr std::array<LpcFn, sizeof...(I)> make_lpc32(std::index_sequence<I...>) {
  return {&lpc32<static_cast<int>(I) + 1>...};
}
template <std::size_t... I>
constexpr std::array<LpcFn, sizeof...(I)> make_lpc64(std::index_sequence<I...>) {
  return {&lpc64<static_cast<int>(I) + 1>...};
}

constexpr auto lpc32_by_order = make_lpc32(std::make_index_sequence<32>());
constexpr auto lpc64_by_order = make_lpc64(std::make_index_sequence<32>());

inline std::uint32_t u(std::int32_t v) { return static_cast<std::uint32_t>(v); }

}  // namespace

// The fixed predictors have shift 0, so 32-bit wrapping sums give the same low
// 32 bits as 64-bit sums: one form serves every sample width.
void kflac__predict_fixed(std::int32_t* s, std::uint32_t n, std::uint32_t order) {
  switch (order) {
    case 1:
      for (std::uint32_t i = 1; i < n; ++i) s[i] = static_cast<std::int32_t>(u(s[i]) + u(s[i - 1]));
      break;
    case 2:
      for (std::uint32_t i = 2; i < n; ++i)
        s[i] = static_cast<std::int32_t>(u(s[i]) + 2 * u(s[i - 1]) - u(s[i - 2]));
      break;
    case 3:
      for (std::uint32_t i = 3; i < n; ++i)
        s[i] = static_cast<std::int32_t>(u(s[i]) + 3 * (u(s[i - 1]) - u(s[i - 2])) + u(s[i - 3]));
      break;
    case 4:
      for (std::uint32_t i = 4; i < n; ++i)
        s[i] = static_cast<std::int32_t>(u(s[i]) + 4 * (u(s[i - 1]) + u(s[i - 3])) - 6 * u(s[i - 2]) -
                                         u(s[i - 4]));
      break;
    default:
      break;
  }
}

void kflac__predict_lpc(std::int32_t* s, std::uint32_t n, std::uint32_t order, const std::int32_t* coef,
                        std::uint32_t shift, bool sums64) {
  (sums64 ? lpc64_by_order : lpc32_by_order)[order - 1](s, n, coef, shift);
}

void kflac__predict_wide(std::int64_t* s, std::uint32_t n, std::uint32_t order, const std::int32_t* coef,
                         std::uint32_t shift) {
  for (std::uint32_t i = order; i < n; ++i) {
    std::uint64_t sum = 0;
    for (std::uint32_t j = 0; j < order; ++j)
      sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(coef[j])) * static_cast<std::uint64_t>(s[i - 1 - j]);
    s[i] = static_cast<std::int64_t>(static_cast<std::uint64_t>(s[i]) +
                                     static_cast<std::uint64_t>(static_cast<std::int64_t>(sum) >> shift));
  }
}
