// The encoder's side of the LZMA model: the adaptive probabilities, the coder
// state and the four repeat distances, and the code that writes one packet
// (literal, match, repeated match or short repeat) through the range encoder,
// bit for bit what lzma_decoder.cpp reads back.
//
// The properties are fixed at lc 3, lp 0, pb 2: literal coders are chosen by
// the top three bits of the previous byte, and the position state is the
// position modulo 4.
#pragma once

#include <array>
#include <cstdint>

#include "lzma_constants.h"
#include "lzma_prices.h"
#include "range_encoder.h"

namespace k7z::lzma {

inline constexpr uint32_t kEncLc = 3;
inline constexpr uint32_t kEncPb = 2;
inline constexpr uint32_t kEncPosStates = 1u << kEncPb;
inline constexpr uint32_t kEncPosMask = kEncPosStates - 1;
inline constexpr uint32_t kEncProbCount = kLiteral + (kLiteralCoderSize << kEncLc);
inline constexpr uint32_t kMatchMaxLen = 273;  // 2 + 271, the length coder's largest symbol
inline constexpr uint32_t kLenSymbols = kMatchMaxLen - kMatchMinLen + 1;
inline constexpr uint32_t kRepCount = 4;

struct Model {
  std::array<uint16_t, kEncProbCount> probs;
  uint32_t state;
  std::array<uint32_t, kRepCount> reps;  // distances, 1-based, most recent first

  // The decoder's starting point: all probabilities one half, state 0, and
  // every repeat distance 1.
  void reset() {
    probs.fill(kProbInit);
    state = 0;
    reps = {1, 1, 1, 1};
  }

  uint16_t* literal_coder(uint32_t prev_byte) {
    return &probs[kLiteral + kLiteralCoderSize * (prev_byte >> (8 - kEncLc))];
  }
  const uint16_t* literal_coder(uint32_t prev_byte) const {
    return &probs[kLiteral + kLiteralCoderSize * (prev_byte >> (8 - kEncLc))];
  }
  uint16_t& is_match(uint32_t st, uint32_t pos_state) { return probs[kIsMatch + (st << kMaxPosBits) + pos_state]; }
  uint16_t& is_rep0_long(uint32_t st, uint32_t pos_state) {
    return probs[kIsRep0Long + (st << kMaxPosBits) + pos_state];
  }
  uint16_t is_match(uint32_t st, uint32_t pos_state) const { return probs[kIsMatch + (st << kMaxPosBits) + pos_state]; }
  uint16_t is_rep0_long(uint32_t st, uint32_t pos_state) const {
    return probs[kIsRep0Long + (st << kMaxPosBits) + pos_state];
  }
};

// Counts what the price tables must follow: a table is rebuilt after a
// number of uses of the model part it describes (see PriceTables). The fast
// parsers use no prices and pass none.
struct PriceTables;
void note_length_coded(PriceTables& t, bool rep, uint32_t pos_state);
void note_distance_coded(PriceTables& t, bool aligned);

// Writes packets for the input `data`; `model` and `rc` carry the state from
// one packet to the next.
class PacketEncoder {
 public:
  PacketEncoder(Model& model, RangeEncoder& rc, const uint8_t* data, PriceTables* prices)
      : m_(model), rc_(rc), data_(data), prices_(prices) {}

  // The byte at `pos`, coded against the byte one rep0 back after a match.
  [[gnu::always_inline]] inline void literal(uint32_t pos) {
    const uint32_t pos_state = pos & kEncPosMask;
    rc_.bit(m_.is_match(m_.state, pos_state), 0);
    uint16_t* coder = m_.literal_coder(pos ? data_[pos - 1] : 0);
    if (m_.state < kLiteralStates)
      rc_.tree<8>(coder, data_[pos]);
    else
      rc_.matched_literal(coder, data_[pos], data_[pos - m_.reps[0]]);
    m_.state = next_after_literal(m_.state);
  }

  // A new match: `len` (2..273) bytes from `dist` (1-based) back.
  void match(uint32_t pos, uint32_t dist, uint32_t len) {
    const uint32_t pos_state = pos & kEncPosMask;
    rc_.bit(m_.is_match(m_.state, pos_state), 1);
    rc_.bit(m_.probs[kIsRep + m_.state], 0);
    length(&m_.probs[kMatchLen], len, pos_state, false);
    distance(dist - 1, len);
    m_.reps = {dist, m_.reps[0], m_.reps[1], m_.reps[2]};
    m_.state = next_after_match(m_.state);
  }

  // A match at repeat distance `index` (0..3); `len` 1 with index 0 is the
  // one-byte "short repeat".
  void rep(uint32_t pos, uint32_t index, uint32_t len) {
    const uint32_t pos_state = pos & kEncPosMask;
    const uint32_t st = m_.state;
    rc_.bit(m_.is_match(st, pos_state), 1);
    rc_.bit(m_.probs[kIsRep + st], 1);
    if (index == 0) {
      rc_.bit(m_.probs[kIsRepG0 + st], 0);
      rc_.bit(m_.is_rep0_long(st, pos_state), len == 1 ? 0 : 1);
      if (len == 1) {
        m_.state = next_after_short_rep(st);
        return;
      }
    } else {
      rc_.bit(m_.probs[kIsRepG0 + st], 1);
      rc_.bit(m_.probs[kIsRepG1 + st], index == 1 ? 0 : 1);
      if (index > 1) rc_.bit(m_.probs[kIsRepG2 + st], index == 3 ? 1 : 0);
      const uint32_t dist = m_.reps[index];
      for (uint32_t i = index; i > 0; --i) m_.reps[i] = m_.reps[i - 1];
      m_.reps[0] = dist;
    }
    length(&m_.probs[kRepLen], len, pos_state, true);
    m_.state = next_after_rep(st);
  }

 private:
  // Length coder: 2 + (0..7 | 8..15 | 16..271), the low and mid trees kept
  // per position state.
  void length(uint16_t* coder, uint32_t len, uint32_t pos_state, bool rep) {
    const uint32_t sym = len - kMatchMinLen;
    if (sym < kLenLowSymbols) {
      rc_.bit(coder[kLenChoice], 0);
      rc_.tree<kLenLowBits>(coder + kLenLow + (pos_state << kLenLowBits), sym);
    } else if (sym < kLenLowSymbols + kLenMidSymbols) {
      rc_.bit(coder[kLenChoice], 1);
      rc_.bit(coder[kLenChoice2], 0);
      rc_.tree<kLenMidBits>(coder + kLenMid + (pos_state << kLenMidBits), sym - kLenLowSymbols);
    } else {
      rc_.bit(coder[kLenChoice], 1);
      rc_.bit(coder[kLenChoice2], 1);
      rc_.tree<kLenHighBits>(coder + kLenHigh, sym - kLenLowSymbols - kLenMidSymbols);
    }
    if (prices_ != nullptr) note_length_coded(*prices_, rep, pos_state);
  }

  // A zero-based distance: a 6-bit slot from the tree of the length's
  // state, then its low bits: reverse-coded for slots below 14, else direct
  // bits and 4 reverse-coded align bits.
  void distance(uint32_t dist, uint32_t len) {
    const uint32_t len_state = len - kMatchMinLen < kLenToDistStates - 1 ? len - kMatchMinLen : kLenToDistStates - 1;
    const uint32_t slot = distance_slot(dist);
    rc_.tree<kDistSlotBits>(&m_.probs[kDistSlot + (len_state << kDistSlotBits)], slot);
    bool aligned = false;
    if (slot >= kStartDistModelSlot) {
      const uint32_t footer_bits = (slot >> 1) - 1;
      const uint32_t base = (2 | (slot & 1)) << footer_bits;
      const uint32_t reduced = dist - base;
      if (slot < kEndDistModelSlot) {
        rc_.reverse_tree(&m_.probs[kDistSpecial + base - slot - 1], footer_bits, reduced);
      } else {
        rc_.direct(reduced >> kAlignBits, footer_bits - kAlignBits);
        rc_.reverse_tree(&m_.probs[kAlign], kAlignBits, reduced & ((1u << kAlignBits) - 1));
        aligned = true;
      }
    }
    if (prices_ != nullptr) note_distance_coded(*prices_, aligned);
  }

  Model& m_;
  RangeEncoder& rc_;
  const uint8_t* data_;
  PriceTables* prices_;
};

}  // namespace k7z::lzma

namespace k7z::lzma {

// One call's input as the parsers see it.
struct EncodeInput {
  const uint8_t* data;
  uint32_t size;    // 1.. bytes
  uint32_t window;  // largest match distance allowed
  uint64_t limit;   // the parser gives up once the stream grows past this
};

}  // namespace k7z::lzma
