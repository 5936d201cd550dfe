// Constant tables of the sequences section (RFC 8878 section 3.1.1.3.2): the
// literal-length and match-length codes, and the predefined FSE decoding
// tables, built at compile time from the default distributions by the same
// builder that decodes table headers.
#pragma once

#include <array>
#include <cstdint>

#include "kzstd_fse.h"
#include "kzstd_internal.h"

namespace kzstd_detail {

inline constexpr int16_t ll_default[36] = {4, 3, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1, 1, 1, 2, 2,
                                           2, 2, 2, 2, 2, 2, 2, 3, 2, 1, 1, 1, 1, 1, -1, -1, -1, -1};
inline constexpr int16_t ml_default[53] = {1, 4, 3, 2, 2, 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1};
inline constexpr int16_t of_default[29] = {1, 1, 1, 1, 1, 1, 2, 2, 2, 1, 1, 1, 1, 1, 1,
                                           1, 1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1};

template <std::size_t N, std::size_t S>
constexpr std::array<kzstd_fse_entry, N> predefined(const int16_t (&counts)[S], uint32_t log) {
  std::array<kzstd_fse_entry, N> t{};
  // A distribution that does not fill its table makes this a compile error.
  if (kzstd_fse_build(t.data(), counts, S, log) != 0) t[N] = {};
  return t;
}

}  // namespace kzstd_detail

inline constexpr std::array<kzstd_fse_entry, 64> kzstd_ll_predef =
    kzstd_detail::predefined<64>(kzstd_detail::ll_default, 6);
inline constexpr std::array<kzstd_fse_entry, 64> kzstd_ml_predef =
    kzstd_detail::predefined<64>(kzstd_detail::ml_default, 6);
inline constexpr std::array<kzstd_fse_entry, 32> kzstd_of_predef =
    kzstd_detail::predefined<32>(kzstd_detail::of_default, 5);

// Literal-length and match-length codes: baseline and number of extra bits.
inline constexpr uint32_t kzstd_ll_base[36] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,  13,   14,   15,   16,   18,
    20, 22, 24, 28, 32, 40, 48, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
inline constexpr uint8_t kzstd_ll_bits[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  1,  1,
                                              1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
inline constexpr uint32_t kzstd_ml_base[53] = {
    3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,   17,   18,   19,   20,
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30,  31,  32,  33,  34,   35,   37,   39,   41,
    43, 47, 51, 59, 67, 83, 99, 131, 259, 515, 1027, 2051, 4099, 8195, 16387, 32771, 65539};
inline constexpr uint8_t kzstd_ml_bits[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                              2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

namespace kzstd_detail {
// A few states of RFC 8878 Appendix A, to catch a builder that drifts.
constexpr bool same(const kzstd_fse_entry& e, uint8_t symbol, uint8_t bits, uint16_t baseline) {
  return e.symbol == symbol && e.bits == bits && e.baseline == baseline;
}
static_assert(same(kzstd_ll_predef[0], 0, 4, 0) && same(kzstd_ll_predef[1], 0, 4, 16) &&
              same(kzstd_ll_predef[2], 1, 5, 32) && same(kzstd_ll_predef[63], 32, 6, 0));
static_assert(same(kzstd_ml_predef[0], 0, 6, 0) && same(kzstd_ml_predef[1], 1, 4, 0) &&
              same(kzstd_ml_predef[63], 46, 6, 0));
static_assert(same(kzstd_of_predef[0], 0, 5, 0) && same(kzstd_of_predef[1], 6, 4, 0) &&
              same(kzstd_of_predef[31], 24, 5, 0));
}  // namespace kzstd_detail
