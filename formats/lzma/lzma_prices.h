// Prices: what the range coder would spend on a decision, a symbol or a whole
// packet with the model as it stands, in 1/16 bit. The optimal parser
// compares paths by these sums.
//
// A decision with probability p (of 2048) costs -log2(p / 2048) bits. The
// table below holds that cost for the midpoints of 128 probability bands,
// computed at compile time with integer arithmetic (log2 by repeated
// squaring), so that every build and compiler agrees on every price.
// Symbol prices are sums over the decisions that code the symbol; the tables
// that hold them for lengths and distances are rebuilt every so often as the
// model adapts (see PriceTables).
#pragma once

#include <array>
#include <cstdint>

#include "lzma_constants.h"

namespace k7z::lzma {

inline constexpr uint32_t kPriceShift = 4;                      // 1 bit = 16
inline constexpr uint32_t kDirectBitPrice = 1u << kPriceShift;  // a bit of probability 1/2
inline constexpr uint32_t kPriceBandShift = 4;                  // 2048 / 16 = 128 bands
inline constexpr uint32_t kPriceBands = kProbOne >> kPriceBandShift;
inline constexpr uint32_t kInfinitePrice = 1u << 30;

// -log2(x / 2048) in 1/16 bit, rounded, for x in 1..2047. log2 x = k + f with
// k the position of the top bit; the bits of the fraction f come one at a
// time from squaring the mantissa x / 2^k (in 1..2): a square of 2 or more
// means the next bit is 1, and the mantissa is halved.
constexpr uint32_t price_of_probability(uint32_t x) {
  uint32_t k = 0;
  while ((x >> (k + 1)) != 0) ++k;
  constexpr uint32_t kFracBits = 12;
  uint64_t m = static_cast<uint64_t>(x) << (30 - k);  // mantissa, 1.30 fixed point
  uint32_t frac = 0;
  for (uint32_t i = 0; i < kFracBits; ++i) {
    m = (m * m) >> 30;
    frac <<= 1;
    if (m >= (2ull << 30)) {
      m >>= 1;
      frac |= 1;
    }
  }
  // (11 - log2 x) in units of 2^-kFracBits, then rounded to 1/16.
  const uint32_t cost = ((kProbBits - k) << kFracBits) - frac;
  return (cost + (1u << (kFracBits - kPriceShift - 1))) >> (kFracBits - kPriceShift);
}

constexpr std::array<uint16_t, kPriceBands> make_bit_prices() {
  std::array<uint16_t, kPriceBands> t{};
  for (uint32_t i = 0; i < kPriceBands; ++i)
    t[i] = static_cast<uint16_t>(price_of_probability((i << kPriceBandShift) + (1u << (kPriceBandShift - 1))));
  return t;
}
inline constexpr std::array<uint16_t, kPriceBands> kBitPrices = make_bit_prices();

// A decision whose probability of a 0 is p: the price of a 0, of a 1, of `b`.
// A 1 has probability 2048 - p; its band is taken as that of 2047 - p, which
// is p with its 11 bits flipped, so that `b` selects without a branch.
inline uint32_t price0(uint32_t p) { return kBitPrices[p >> kPriceBandShift]; }
inline uint32_t price1(uint32_t p) { return kBitPrices[(p ^ (kProbOne - 1)) >> kPriceBandShift]; }
inline uint32_t price_bit(uint32_t p, uint32_t b) {
  return kBitPrices[((p ^ (0u - b)) & (kProbOne - 1)) >> kPriceBandShift];
}

template <uint32_t Bits>
inline uint32_t tree_price(const uint16_t* probs, uint32_t sym) {
  uint32_t price = 0;
  sym |= 1u << Bits;
  while (sym > 1) {
    price += price_bit(probs[sym >> 1], sym & 1);
    sym >>= 1;
  }
  return price;
}

// The prices of all 2^Bits symbols of a tree at once, `out[sym]`: each node
// hands its path's price plus its own decision's on to its two children, so
// every decision is priced once instead of once per symbol below it.
template <uint32_t Bits>
inline void tree_prices(const uint16_t* probs, uint32_t* out) {
  uint32_t path[2u << Bits];
  path[1] = 0;
  for (uint32_t node = 1; node < (1u << Bits); ++node) {
    path[2 * node] = path[node] + price0(probs[node]);
    path[2 * node + 1] = path[node] + price1(probs[node]);
  }
  for (uint32_t sym = 0; sym < (1u << Bits); ++sym) out[sym] = path[(1u << Bits) + sym];
}

inline uint32_t reverse_tree_price(const uint16_t* probs, uint32_t bits, uint32_t sym) {
  uint32_t price = 0;
  uint32_t node = 1;
  for (uint32_t i = 0; i < bits; ++i) {
    const uint32_t b = sym & 1;
    sym >>= 1;
    price += price_bit(probs[node], b);
    node = 2 * node + b;
  }
  return price;
}

// A literal against the byte at rep0 (see RangeEncoder::matched_literal):
// the matched trees while the bits agree, the plain tree after the first
// difference.
inline uint32_t matched_literal_price(const uint16_t* probs, uint32_t byte, uint32_t match_byte) {
  uint32_t price = 0;
  uint32_t node = 1;
  int i = 7;
  while (i >= 0) {
    const uint32_t b = (byte >> i) & 1;
    const uint32_t match_bit = (match_byte >> i) & 1;
    price += price_bit(probs[0x100 + (match_bit << 8) + node], b);
    node = 2 * node + b;
    --i;
    if (b != match_bit) break;
  }
  for (; i >= 0; --i) {
    const uint32_t b = (byte >> i) & 1;
    price += price_bit(probs[node], b);
    node = 2 * node + b;
  }
  return price;
}

// Distance slots: slot 2k + b holds the distances (zero-based) whose top set
// bit is k and whose next bit is b; slots 0..3 are the distances 0..3.
inline uint32_t distance_slot(uint32_t dist) {
  if (dist < 4) return dist;
  const uint32_t top = 31 - static_cast<uint32_t>(__builtin_clz(dist));
  return 2 * top + ((dist >> (top - 1)) & 1);
}

}  // namespace k7z::lzma
