// The LZMA range encoder: binary decisions with adaptive probabilities, bit
// trees, reverse bit trees and direct (equiprobable) bits, the mirror of
// range_decoder.h.
//
// `low` is a 33-bit value: bit 32 is a carry into bytes already produced.
// Bytes leave through a one-byte cache plus a count of 0xFF bytes behind it,
// because a later carry turns "cache, FF, FF, ..." into "cache + 1, 00, 00,
// ...". The first byte out is the initial cache, always 0, which is why every
// stream starts with a zero byte.
//
// Output goes straight into the caller's buffer and stops at its capacity;
// projected_size() tells the parser early when a stream has grown past what
// the caller can use, so that it can give up.
#pragma once

#include <cstdint>

#include "lzma_constants.h"

namespace k7z::lzma {

class RangeEncoder {
 public:
  void reset(uint8_t* out, uint64_t capacity) {
    low_ = 0;
    range_ = 0xFFFFFFFFu;
    cache_ = 0;
    pending_ = 1;
    out_ = out;
    pos_ = 0;
    capacity_ = capacity;
  }

  // The size the stream would have if it were flushed now. It never shrinks.
  uint64_t projected_size() const { return pos_ + pending_ + 4; }

  // Writes the last bytes of `low`; returns the stream's size.
  uint64_t flush() {
    for (int i = 0; i < 5; ++i) shift_low();
    return pos_;
  }

  // One decision with probability `prob` of a 0, without a branch on the
  // bit (data bits are close to random).
  [[gnu::always_inline]] inline void bit(uint16_t& prob, uint32_t b) {
    const uint32_t p = prob;
    const uint32_t bound = (range_ >> kProbBits) * p;
    const uint32_t one = 0u - b;  // all ones for a 1
    low_ += bound & one;
    range_ = bound + ((range_ - 2 * bound) & one);
    prob = adapt(p, ~one);
    normalize();
  }

  // `Bits` bits of `sym`, most significant first, in a tree indexed from 1.
  template <uint32_t Bits>
  [[gnu::always_inline]] inline void tree(uint16_t* probs, uint32_t sym) {
    uint32_t node = 1;
#pragma GCC unroll 8
    for (uint32_t i = 0; i < Bits; ++i) {
      const uint32_t b = (sym >> (Bits - 1 - i)) & 1;
      bit(probs[node], b);
      node = 2 * node + b;
    }
  }

  // `bits` bits of `sym`, least significant first, in a tree indexed from 1.
  [[gnu::always_inline]] inline void reverse_tree(uint16_t* probs, uint32_t bits, uint32_t sym) {
    uint32_t node = 1;
    for (uint32_t i = 0; i < bits; ++i) {
      const uint32_t b = sym & 1;
      sym >>= 1;
      bit(probs[node], b);
      node = 2 * node + b;
    }
  }

  // A literal coded against the byte one match distance back: while the
  // bits so far agree with that byte's, the probabilities come from one of
  // two further trees (0x100 + 0x100 * match bit); after the first
  // disagreement, from the plain tree.
  [[gnu::always_inline]] inline void matched_literal(uint16_t* probs, uint32_t byte, uint32_t match_byte) {
    uint32_t node = 1;
    uint32_t agree = 0x100;  // 0x100 while the bits agree, then 0
#pragma GCC unroll 8
    for (int i = 7; i >= 0; --i) {
      const uint32_t b = (byte >> i) & 1;
      const uint32_t match_bit = (match_byte >> i) & 1;
      bit(probs[agree + ((match_bit << 8) & agree) + node], b);
      node = 2 * node + b;
      agree &= 0u - (1 ^ match_bit ^ b);
    }
  }

  // The `count` (1..26) low bits of `value`, most significant first, each
  // with probability one half.
  [[gnu::always_inline]] inline void direct(uint32_t value, uint32_t count) {
    do {
      range_ >>= 1;
      --count;
      low_ += range_ & (0u - ((value >> count) & 1));
      normalize();
    } while (count != 0);
  }

 private:
  // After one decision the range is at least 2^24 / 2^11 * 31 > 2^17, so one
  // shift by a byte brings it back to 2^24 or more.
  [[gnu::always_inline]] inline void normalize() {
    if (range_ < kTopValue) {
      range_ <<= 8;
      shift_low();
    }
  }

  void shift_low() {
    if (static_cast<uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
      const auto carry = static_cast<uint8_t>(low_ >> 32);
      uint8_t next = cache_;
      do {
        put(static_cast<uint8_t>(next + carry));
        next = 0xFF;
      } while (--pending_ != 0);
      cache_ = static_cast<uint8_t>(low_ >> 24);
    }
    ++pending_;
    low_ = (low_ & 0x00FFFFFFu) << 8;
  }

  void put(uint8_t b) {
    if (pos_ < capacity_) out_[pos_] = b;
    ++pos_;
  }

  uint64_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  uint8_t cache_ = 0;
  uint64_t pending_ = 1;  // the cache byte and the 0xFF bytes behind it
  uint8_t* out_ = nullptr;
  uint64_t pos_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace k7z::lzma
