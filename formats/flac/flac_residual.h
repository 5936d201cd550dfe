// The residual decoder (RFC 9639, section 9.2.7) fused with prediction
// (sections 9.2.5 and 9.2.6): each Rice-coded residual becomes its sample at
// once, so the bit reader's work and the predictor's multiply-adds overlap.
// The body is written once and instantiated per zero-run counter (portable in
// flac_residual.cpp, LZCNT in x86/flac_residual_lzcnt.cpp) and per predictor.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "flac_bits.h"

struct kflac_clz_portable {
  [[gnu::always_inline]] static std::uint32_t count(std::uint64_t x) { return kflac__clz_portable(x); }
};

// Compiled inside a function built for LZCNT, this becomes one lzcnt
// instruction, which also gives 64 for a zero word.
struct kflac_clz_lzcnt {
  [[gnu::always_inline]] static std::uint32_t count(std::uint64_t x) {
    return static_cast<std::uint32_t>(std::countl_zero(x));
  }
};

// Residual of the unsigned Rice value u: u / 2 when even, -(u + 1) / 2 when odd.
[[gnu::always_inline]] inline std::int32_t kflac__unfold(std::uint32_t u) {
  return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1)));
}

// Hides a value from the optimiser so that it cannot reassociate sums around it.
template <class T>
[[gnu::always_inline]] inline T kflac__opaque(T v) {
  asm("" : "+r"(v));
  return v;
}

// Predictors: each turns the residual of sample s[0] into the sample, from
// the samples before it. All arithmetic wraps, so corrupt streams give
// defined samples that the frame CRC-16 then judges.
//
// The products of older samples are summed first and the newest sample's
// product last: only that multiply-add waits for the sample decoded just
// before, which keeps the chain from one sample to the next short.
//
// Acc is the arithmetic: uint32_t for wrapping 32-bit sums, int64_t for 64-bit
// sums (32 coefficients of up to 15 bits times 32-bit samples stay below 2^52).
template <int Order, class Acc>
struct kflac_pred_lpc {
  Acc c[Order > 0 ? Order : 1];
  std::uint32_t shift;
  [[gnu::always_inline]] std::int32_t operator()(const std::int32_t* s, std::int32_t r) const {
    Acc sum = 0;
#pragma GCC unroll 32
    for (int j = Order - 1; j >= 1; --j) sum += c[j] * static_cast<Acc>(s[-1 - j]);
    sum = kflac__opaque(sum) + c[0] * static_cast<Acc>(s[-1]);
    std::int64_t prediction;
    if constexpr (std::is_same_v<Acc, std::uint32_t>)
      prediction = static_cast<std::int32_t>(sum) >> shift;
    else
      prediction = sum >> shift;
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(r) + static_cast<std::uint32_t>(prediction));
  }
};
template <int Order>
using kflac_pred_lpc32 = kflac_pred_lpc<Order, std::uint32_t>;
template <int Order>
using kflac_pred_lpc64 = kflac_pred_lpc<Order, std::int64_t>;

// The fixed predictors have shift 0, so 32-bit wrapping sums give the same
// low 32 bits as 64-bit sums: one form serves every sample width.
template <int Order>
struct kflac_pred_fixed {
  [[gnu::always_inline]] std::int32_t operator()(const std::int32_t* s, std::int32_t r) const {
    auto u = [&](int back) { return static_cast<std::uint32_t>(s[-back]); };
    std::uint32_t p = 0;
    if constexpr (Order == 1) p = u(1);
    if constexpr (Order == 2) p = 2 * u(1) - u(2);
    if constexpr (Order == 3) p = 3 * (u(1) - u(2)) + u(3);
    if constexpr (Order == 4) p = 4 * (u(1) + u(3)) - 6 * u(2) - u(4);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(r) + p);
  }
};

// m Rice codes with parameter k, each handed to `put`. The reader's word,
// count and line position live in locals; after one refill, codes are taken
// while they fit the valid bits, up to four; a code that does not fit after a
// refill (or at a line end) takes the general path through the bit reader.
template <class Clz, class Put>
[[gnu::always_inline]] inline bool kflac__rice_run(kflac_bits& b, std::uint32_t k, std::uint32_t m, Put&& put) {
  std::uint64_t cache = b.cache;
  std::uint32_t count = b.count;
  std::uint32_t pos = b.pos;
  std::uint32_t limit = b.end >= 8 ? b.end - 8 : 0;  // fast refills while pos <= limit
  const std::uint8_t* const buf = b.buf;
  std::uint32_t i = 0;
  while (i < m) {
    if (pos <= limit) kflac__refill_fast(cache, count, pos, buf);
    bool fitted = false;
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
      const std::uint32_t zeros = Clz::count(cache);
      const std::uint32_t len = zeros + 1 + k;
      if (len > count || i == m) break;
      // The top len bits are the stop bit followed by the k low bits:
      // (1 << k) | r, and u = zeros << k | r.
      const std::uint32_t u = static_cast<std::uint32_t>(cache >> (64 - len)) + ((zeros - 1) << k);
      cache <<= len;
      count -= len;
      put(kflac__unfold(u));
      ++i;
      fitted = true;
    }
    if (fitted || i == m) continue;
    b.cache = cache;
    b.count = count;
    b.pos = pos;
    std::uint64_t q;
    std::uint32_t r = 0;
    if (!kflac__read_unary(b, q)) return false;
    if (k && !kflac__read_bits(b, k, r)) return false;
    put(kflac__unfold((static_cast<std::uint32_t>(q) << k) | r));
    ++i;
    cache = b.cache;
    count = b.count;
    pos = b.pos;
    limit = b.end >= 8 ? b.end - 8 : 0;
  }
  b.cache = cache;
  b.count = count;
  b.pos = pos;
  return true;
}

// The residual of a subframe: coding method, partition order and partitions.
// Samples [0, order) hold the warm-up values; `put` receives the residuals of
// samples order .. block_size - 1 in turn.
template <class Clz, class Put>
[[gnu::always_inline]] inline kflac_status kflac__residual_body(kflac_bits& b, std::uint32_t block_size,
                                                                std::uint32_t order, Put&& put) {
  std::uint32_t method, partition_order;
  if (!kflac__read_bits(b, 2, method)) return kflac_status::need_input;
  if (method > 1) return kflac_status::bad;
  if (!kflac__read_bits(b, 4, partition_order)) return kflac_status::need_input;
  // Up to 256 partitions; the format allows 32768.
  if (partition_order > 8) return kflac_status::bad;
  const std::uint32_t param_bits = method ? 5 : 4;
  const std::uint32_t escape = method ? 31 : 15;
  const std::uint32_t psize = block_size >> partition_order;
  if (psize < order) return kflac_status::bad;
  // A partition order whose partitions do not tile the block is not valid FLAC.
  if ((psize << partition_order) != block_size) return kflac_status::bad;
  const std::uint32_t partitions = 1u << partition_order;
  for (std::uint32_t p = 0; p < partitions; ++p) {
    const std::uint32_t m = p ? psize : psize - order;
    std::uint32_t k;
    if (!kflac__read_bits(b, param_bits, k)) return kflac_status::need_input;
    if (k == escape) {
      std::uint32_t width;
      if (!kflac__read_bits(b, 5, width)) return kflac_status::need_input;
      for (std::uint32_t i = 0; i < m; ++i) {
        std::int32_t v = 0;
        if (width && !kflac__read_int32(b, width, v)) return kflac_status::need_input;
        put(v);
      }
    } else if (!kflac__rice_run<Clz>(b, k, m, put)) {
      return kflac_status::need_input;
    }
  }
  return kflac_status::ok;
}

// One residual decoder per predictor: decodes the residual of samples
// [order, block_size) of `s` and predicts them in the same pass.
using kflac_residual_fn = kflac_status (*)(kflac_bits& b, std::uint32_t block_size, std::uint32_t order,
                                           std::int32_t* s, const std::int32_t* coef, std::uint32_t shift);

template <class Pred>
struct kflac_predict_into {
  std::int32_t* next;
  const Pred& pred;
  [[gnu::always_inline]] void operator()(std::int32_t r) {
    *next = pred(next, r);
    ++next;
  }
};

template <class Clz, int Order>
[[gnu::always_inline]] inline kflac_status kflac__residual_fixed_body(kflac_bits& b, std::uint32_t block_size,
                                                                      std::uint32_t order, std::int32_t* s) {
  const kflac_pred_fixed<Order> pred;
  kflac_predict_into<kflac_pred_fixed<Order>> put{s + order, pred};
  return kflac__residual_body<Clz>(b, block_size, order, put);
}

template <class Clz, template <int> class Lpc, int Order>
[[gnu::always_inline]] inline kflac_status kflac__residual_lpc_body(kflac_bits& b, std::uint32_t block_size,
                                                                    std::uint32_t order, std::int32_t* s,
                                                                    const std::int32_t* coef, std::uint32_t shift) {
  Lpc<Order> pred;
  for (int j = 0; j < Order; ++j) pred.c[j] = static_cast<std::remove_reference_t<decltype(pred.c[0])>>(coef[j]);
  pred.shift = shift;
  kflac_predict_into<Lpc<Order>> put{s + order, pred};
  return kflac__residual_body<Clz>(b, block_size, order, put);
}

// Decoders by predictor: fixed orders 0 to 4, then LPC orders 1 to 32 with
// 32-bit sums, then LPC orders 1 to 32 with 64-bit sums.
inline constexpr std::size_t kflac_lpc32_base = 5;
inline constexpr std::size_t kflac_lpc64_base = 5 + 32;
using kflac_residual_table = std::array<kflac_residual_fn, 5 + 32 + 32>;

const kflac_residual_table& kflac__residual_table_portable();
const kflac_residual_table& kflac__residual_table_lzcnt();

// The 33-bit side channel: residuals into 64-bit samples (no prediction).
kflac_status kflac__residual_wide(kflac_bits& b, std::uint32_t block_size, std::uint32_t order,
                                  std::int64_t* out);
