// The LZMA range decoder: binary decisions with adaptive probabilities, bit
// trees, reverse bit trees and direct (equiprobable) bits.
//
// Meant to live in local variables for a whole decode call; every member is
// forced inline so range, code and the input cursor stay in registers.
// Normalisation happens before each decision ("lazy"), so a stream's last
// byte is consumed only when a decision really needs it.
//
// REQUIRES of the caller: every decision may read one byte at `in`, whether or
// not it consumes it; the caller guarantees that enough readable bytes follow
// (see kMaxPacketBits).
#pragma once

#include <cstdint>

#include "lzma_constants.h"
#include "select.h"

namespace k7z::lzma {

template <class Select>
struct RangeDecoder {
  uint32_t range;
  uint32_t code;
  const uint8_t* in;

  // Shifts in the next input byte when the range is below 2^24. Whether it
  // does is close to random from bit to bit, so this is done without a branch
  // (see select.h); the byte at `in` is read either way.
  [[gnu::always_inline]] inline void normalize() { Select::normalize(range, code, in); }

  // A decision the caller branches on (match or literal, which repeat, which
  // length coder): true when the bit is 0.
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

  // A data bit (tree and literal bits are close to random, so a branch would
  // mispredict about half the time), decoded without branches. `p` is the
  // value of `prob`; `next` becomes `next_if_one` when the bit is 1.
  // Returns a mask: all ones for a 0, zero for a 1.
  [[gnu::always_inline]] inline uint32_t bit(uint16_t& prob, uint32_t p, uint32_t& next, uint32_t next_if_one) {
    normalize();
    const uint32_t zero = Select::decide(range, code, (range >> kProbBits) * p, next, next_if_one);
    prob = adapt(p, zero);
    return zero;
  }

  // A symbol of `Bits` bits coded MSB first in a tree of probabilities
  // (node 1 is the root). Returns the symbol without the leading 1.
  // Both children of a node are fetched while the node's own bit is being
  // decoded and the bit only picks one, which keeps the memory latency off
  // the chain of dependent decisions.
  template <uint32_t Bits>
  [[gnu::always_inline]] inline uint32_t tree(uint16_t* probs) {
    return tree<Bits>(probs, probs[1]);
  }

  // The same with the root's probability `root_p` (= probs[1]) already
  // fetched by the caller.
  template <uint32_t Bits>
  [[gnu::always_inline]] inline uint32_t tree(uint16_t* probs, uint32_t root_p) {
    uint32_t unused;
    return tree<Bits>(probs, root_p, [](uint32_t) { return 0u; }, unused);
  }

  // The same, and the last bit also picks `after(symbol)` for the decoded
  // symbol into `picked`, from the values for both possible symbols fetched
  // before that bit is known: the first probability of whatever follows can
  // be ready when its decision starts.
  template <uint32_t Bits, class After>
  [[gnu::always_inline]] inline uint32_t tree(uint16_t* probs, uint32_t root_p, After after, uint32_t& picked) {
    uint32_t node = 1;
    uint32_t p = root_p;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < Bits; ++i) {
      uint32_t next, next_if_one;
      if (i + 1 < Bits) {
        next = probs[2 * node];
        next_if_one = probs[2 * node + 1];
      } else {
        next = after(2 * node - (1u << Bits));
        next_if_one = after(2 * node + 1 - (1u << Bits));
      }
      const uint32_t zero = bit(probs[node], p, next, next_if_one);
      node = 2 * node + 1 + zero;
      p = next;
    }
    picked = p;
    return node - (1u << Bits);
  }

  // A symbol of `bits` bits coded LSB first in a tree of probabilities (node
  // 1 is the root). The tree is walked as in `tree`, with the children's
  // probabilities fetched before the bit is known; only the symbol's bit order
  // differs. The last bit fetches children that do not exist: up to
  // 2^(bits + 1) entries from `probs`, which must be readable (they are other
  // models' probabilities, and unused).
  [[gnu::always_inline]] inline uint32_t reverse_tree(uint16_t* probs, uint32_t bits) {
    uint32_t node = 1;
    uint32_t p = probs[1];
    uint32_t sym = 0;
    for (uint32_t i = 0; i < bits; ++i) {
      uint32_t next = probs[2 * node];
      const uint32_t next_if_one = probs[2 * node + 1];
      const uint32_t one = 1 + bit(probs[node], p, next, next_if_one);
      node = 2 * node + one;
      sym |= one << i;
      p = next;
    }
    return sym;
  }

  // A literal coded against the byte one match distance back: while the
  // decoded bits agree with that byte's bits, the probabilities come from
  // one of two further trees (0x100 + 0x100 * match bit); after the first
  // disagreement, from the plain tree. As in `tree`, the probabilities for
  // both outcomes are fetched before the bit is known.
  [[gnu::always_inline]] inline uint32_t matched_literal(uint16_t* probs, uint32_t match_byte) {
    uint32_t node = 1;
    uint32_t agree = 0x100;  // 0x100 while the bits agree, then 0
    match_byte <<= 1;        // bit 8 is the match bit of the current step
    uint32_t index = agree + (match_byte & agree) + node;
    uint32_t p = probs[index];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      const uint32_t following = match_byte << 1;
      const uint32_t agree_if_zero = agree & ~match_byte;
      const uint32_t agree_if_one = agree & match_byte;
      uint32_t next = agree_if_zero + (following & agree_if_zero) + 2 * node;
      const uint32_t next_if_one = agree_if_one + (following & agree_if_one) + 2 * node + 1;
      uint32_t p_next = 0, p_next_if_one = 0;
      if (i < 7) {
        p_next = probs[next];
        p_next_if_one = probs[next_if_one];
      }
      const uint32_t zero = bit(probs[index], p, p_next, p_next_if_one);
      node = 2 * node + 1 + zero;
      agree = agree_if_one ^ ((agree_if_one ^ agree_if_zero) & zero);
      next ^= (next ^ next_if_one) & ~zero;
      index = next;
      p = p_next;
      match_byte = following;
    }
    return node - 0x100;
  }

  // `count` (1..26) bits with a fixed probability of one half, MSB first.
  [[gnu::always_inline]] inline uint32_t direct(uint32_t count) {
    uint32_t sym = 0;
    do {
      normalize();
      range >>= 1;
      // code >= range: the bit is 1 and range is subtracted from code
      // (with a mask: these bits are random, a branch would mispredict).
      const uint32_t one = code >= range;
      code -= range & (0u - one);
      sym = (sym << 1) | one;
    } while (--count != 0);
    return sym;
  }
};

}  // namespace k7z::lzma
