// The LZMA range decoder: binary decisions with adaptive probabilities, bit
// trees, reverse bit trees and direct (equiprobable) bits.
//
// Meant to live in local variables for a whole decode call; every member is
// forced inline so range, code and the input cursor stay in registers.
// Normalisation happens before each decision ("lazy"), so a stream's last
// byte is read only when a decision really needs it.
//
// REQUIRES of the caller: every decision may read one byte at `in`; the
// caller guarantees that enough readable bytes follow (see kMaxPacketBits).
#pragma once

#include <cstdint>

#include "lzma_constants.h"

namespace k7z::lzma {

struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;

  [[gnu::always_inline]] inline void normalize() {
    if (range < kTopValue) {
      range <<= 8;
      code = (code << 8) | *in++;
    }
  }

  // A decision the caller branches on: true when the bit is 0.
  [[gnu::always_inline]] inline bool is_zero(uint16_t& prob) {
    normalize();
    const uint32_t p = prob;
    const uint32_t bound = (range >> kProbBits) * p;
    if (code < bound) {
      range = bound;
      prob = static_cast<uint16_t>(p + ((kProbOne - p) >> kMoveBits));
      return true;
    }
    range -= bound;
    code -= bound;
    prob = static_cast<uint16_t>(p - (p >> kMoveBits));
    return false;
  }

  // A data bit, decoded without branches (literal and tree bits are close to
  // random, so a branch would mispredict about half the time). Returns 0 or 1.
  [[gnu::always_inline]] inline uint32_t bit(uint16_t& prob) {
    normalize();
    const uint32_t p = prob;
    const uint32_t bound = (range >> kProbBits) * p;
    const uint32_t one = code >= bound;
    const uint32_t mask = 0u - one;
    // Bit 0: range = bound, p moves towards 2048. Bit 1: range -= bound,
    // code -= bound, p moves towards 0; with an arithmetic shift
    // p + ((31 - p) >> 5) equals p - (p >> 5) for every p in 0..2047.
    // Written with a mask so that compilers do not turn it into a branch.
    range = bound + ((range - 2 * bound) & mask);
    code -= bound & mask;
    const int32_t target = static_cast<int32_t>(kProbOne - (mask & (kProbOne - 31)));
    prob = static_cast<uint16_t>(static_cast<int32_t>(p) + ((target - static_cast<int32_t>(p)) >> kMoveBits));
    return one;
  }

  // A symbol of `Bits` bits coded MSB first in a tree of probabilities
  // (node 1 is the root). Returns the symbol without the leading 1.
  template <uint32_t Bits>
  [[gnu::always_inline]] inline uint32_t tree(uint16_t* probs) {
    uint32_t sym = 1;
    for (uint32_t i = 0; i < Bits; ++i) sym = (sym << 1) | bit(probs[sym]);
    return sym - (1u << Bits);
  }

  // A symbol coded LSB first in a tree of probabilities (node 1 is the root).
  [[gnu::always_inline]] inline uint32_t reverse_tree(uint16_t* probs, uint32_t bits) {
    uint32_t node = 1;
    uint32_t sym = 0;
    for (uint32_t i = 0; i < bits; ++i) {
      const uint32_t b = bit(probs[node]);
      node = (node << 1) | b;
      sym |= b << i;
    }
    return sym;
  }

  // `count` (1..26) bits with a fixed probability of one half, MSB first.
  [[gnu::always_inline]] inline uint32_t direct(uint32_t count) {
    uint32_t sym = 0;
    do {
      normalize();
      range >>= 1;
      // code >= range: the bit is 1 and range is subtracted from code.
      const uint32_t one = code >= range;
      code -= one ? range : 0;
      sym = (sym << 1) | one;
    } while (--count != 0);
    return sym;
  }
};

}  // namespace k7z::lzma
