// Prediction (RFC 9639, sections 9.2.5 and 9.2.6): turns residuals back into
// samples in place; samples [0, order) hold the warm-up values.
#pragma once

#include <cstdint>

void kflac__predict_fixed(std::int32_t* s, std::uint32_t n, std::uint32_t order);
// sums64: products and sums in 64 bits (needed when sample width + coefficient
// precision + bits of the order exceed 32); otherwise 32-bit wrapping sums.
void kflac__predict_lpc(std::int32_t* s, std::uint32_t n, std::uint32_t order, const std::int32_t* coef,
                        std::uint32_t shift, bool sums64);
void kflac__predict_wide(std::int64_t* s, std::uint32_t n, std::uint32_t order, const std::int32_t* coef,
                         std::uint32_t shift);
