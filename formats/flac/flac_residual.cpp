// Portable instantiations of the residual decoder: one per predictor, and the
// 64-bit residuals of the 33-bit side channel.
#include "flac_residual.h"

namespace {

// The two unnamed parameters, coefficients and shift, go unused; they give this the
// kflac_residual_fn signature, so fixed and LPC decoders fit one table.
template <int Order>
kflac_status fixed(kflac_bits& b, std::uint32_t block_size, std::uint32_t order, std::int32_t* s,
                   const std::int32_t*, std::uint32_t) {
  return kflac__residual_fixed_body<kflac_clz_portable, Order>(b, block_size, order, s);
}

// The runtime order must equal Order: the body places the first residual by the former and
// predicts from the latter.
template <template <int> class Lpc, int Order>
kflac_status lpc(kflac_bits& b, std::uint32_t block_size, std::uint32_t order, std::int32_t* s,
                 const std::int32_t* coef, std::uint32_t shift) {
  return kflac__residual_lpc_body<kflac_clz_portable, Lpc, Order>(b, block_size, order, s, coef, shift);
}

template <std::size_t... I>
constexpr kflac_residual_table make_table(std::index_sequence<I...>) {
  // The sequence must match kflac_lpc32_base and kflac_lpc64_base, since callers index by them:
  // LPC order 8 with 64-bit sums is 37 + 8 - 1 = 44.
  return {&fixed<0>, &fixed<1>, &fixed<2>, &fixed<3>, &fixed<4>,
          &lpc<kflac_pred_lpc32, static_cast<int>(I) + 1>..., &lpc<kflac_pred_lpc64, static_cast<int>(I) + 1>...};
}

constexpr kflac_residual_table table = make_table(std::make_index_sequence<32>());

struct StoreWide {
  std::int64_t* next;
  [[gnu::always_inline]] void operator()(std::int32_t r) { *next++ = r; }
};

}  // namespace

const kflac_residual_table& kflac__residual_table_portable() { return table; }

// `out` is the slot of sample `order`, past the warm-up; block_size - order residuals follow,
// still unpredicted.
kflac_status kflac__residual_wide(kflac_bits& b, std::uint32_t block_size, std::uint32_t order,
                                  std::int64_t* out) {
  StoreWide put{out};
  return kflac__residual_body<kflac_clz_portable>(b, block_size, order, put);
}

#if !defined(__x86_64__) && !defined(__i386__)
// Keeps the caller's run-time choice linkable on other processors.
const kflac_residual_table& kflac__residual_table_lzcnt() { return table; }
#endif
