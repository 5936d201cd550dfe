// Constants of the LZMA model: range-coder parameters, the coder state machine
// and where each adaptive model lives in the probability array.
#pragma once

#include <cstdint>

#include "k7z_lzma.h"

namespace k7z::lzma {

// Range coder: 11-bit probabilities, adapted by 1/32 of the distance to the
// bound after each bit; the range is renormalised by one byte whenever it
// drops below 2^24.
inline constexpr uint32_t kProbBits = 11;
inline constexpr uint32_t kProbOne = 1u << kProbBits;  // 2048
inline constexpr uint16_t kProbInit = kProbOne / 2;    // 1024
inline constexpr uint32_t kMoveBits = 5;
inline constexpr uint32_t kTopValue = 1u << 24;

// The new probability after a decision: 1/32 of the way towards 2048 after a
// 0, towards 0 after a 1. With an arithmetic shift, p - ((p - 2017) >> 5)
// equals p + ((2048 - p) >> 5) for every p in 0..2047 (the shift rounds down,
// and (2017 - p + 31) / 32 = (2048 - p) / 32), so both cases are one formula:
// p - ((p + offset) >> 5), the offset -2017 picked by the mask (all ones for
// a 0) or 0.
[[gnu::always_inline]] inline uint16_t adapt(uint32_t p, uint32_t zero) {
  constexpr auto kZeroOffset = static_cast<uint32_t>(-static_cast<int32_t>(kProbOne - 31));
  return static_cast<uint16_t>(p - static_cast<uint32_t>(static_cast<int32_t>(p + (zero & kZeroOffset)) >> kMoveBits));
}

// Match lengths: 2 plus a symbol from a 3-, 3- or 8-bit tree (2..273).
inline constexpr uint32_t kMatchMinLen = 2;
inline constexpr uint32_t kLenLowBits = 3;
inline constexpr uint32_t kLenMidBits = 3;
inline constexpr uint32_t kLenHighBits = 8;
inline constexpr uint32_t kLenLowSymbols = 1u << kLenLowBits;
inline constexpr uint32_t kLenMidSymbols = 1u << kLenMidBits;

// Distances: a 6-bit slot chosen by min(length - 2, 3); slots 0..3 are the
// distance itself; slots 4..13 add 1..5 reverse-coded bits; slots 14..63 add
// direct (fixed probability) bits and 4 reverse-coded "align" bits.
inline constexpr uint32_t kLenToDistStates = 4;
inline constexpr uint32_t kDistSlotBits = 6;
inline constexpr uint32_t kStartDistModelSlot = 4;
inline constexpr uint32_t kEndDistModelSlot = 14;
inline constexpr uint32_t kFullDistances = 1u << (kEndDistModelSlot >> 1);  // 128
inline constexpr uint32_t kAlignBits = 4;

// Coder state: 0..6 after a literal, 7..11 after a match, long repeat or short
// repeat. Literals in states 7..11 are coded against the byte at rep0.
inline constexpr uint32_t kStates = 12;
inline constexpr uint32_t kLiteralStates = 7;
inline constexpr uint32_t kMaxPosBits = 4;
inline constexpr uint32_t kPosStatesMax = 1u << kMaxPosBits;

inline constexpr uint32_t next_after_literal(uint32_t s) { return s < 4 ? 0 : (s < 10 ? s - 3 : s - 6); }
inline constexpr uint32_t next_after_match(uint32_t s) { return s < kLiteralStates ? 7 : 10; }
inline constexpr uint32_t next_after_rep(uint32_t s) { return s < kLiteralStates ? 8 : 11; }
inline constexpr uint32_t next_after_short_rep(uint32_t s) { return s < kLiteralStates ? 9 : 11; }

// Probability array layout. Trees are indexed from 1 (index 0 unused).
//
//   [ is_match 12x16 | is_rep 12 | is_rep_g0 12 | is_rep_g1 12 | is_rep_g2 12 |
//     is_rep0_long 12x16 | dist_slot 4x64 | dist_special 114 | align 16 |
//     match len 514 | rep len 514 | (pad) ]  1984 entries
//   [ literal coder 0x300 ] x 2^(lc+lp)
//
// A length coder is: choice, choice2, low 16x8, mid 16x8, high 256.
inline constexpr uint32_t kLenChoice = 0;
inline constexpr uint32_t kLenChoice2 = 1;
inline constexpr uint32_t kLenLow = 2;
inline constexpr uint32_t kLenMid = kLenLow + kPosStatesMax * kLenLowSymbols;
inline constexpr uint32_t kLenHigh = kLenMid + kPosStatesMax * kLenMidSymbols;
inline constexpr uint32_t kLenCoderSize = kLenHigh + (1u << kLenHighBits);

inline constexpr uint32_t kIsMatch = 0;
inline constexpr uint32_t kIsRep = kIsMatch + kStates * kPosStatesMax;
inline constexpr uint32_t kIsRepG0 = kIsRep + kStates;
inline constexpr uint32_t kIsRepG1 = kIsRepG0 + kStates;
inline constexpr uint32_t kIsRepG2 = kIsRepG1 + kStates;
inline constexpr uint32_t kIsRep0Long = kIsRepG2 + kStates;
inline constexpr uint32_t kDistSlot = kIsRep0Long + kStates * kPosStatesMax;
inline constexpr uint32_t kDistSpecial = kDistSlot + (kLenToDistStates << kDistSlotBits);
inline constexpr uint32_t kAlign = kDistSpecial + kFullDistances - kEndDistModelSlot;
inline constexpr uint32_t kMatchLen = kAlign + (1u << kAlignBits);
inline constexpr uint32_t kRepLen = kMatchLen + kLenCoderSize;
inline constexpr uint32_t kBaseProbs = 1984;
inline constexpr uint32_t kLiteral = kBaseProbs;
inline constexpr uint32_t kLiteralCoderSize = 0x300;
inline constexpr uint32_t kMaxLcPlusLp = 4;

static_assert(kRepLen + kLenCoderSize <= kBaseProbs);
static_assert(kLiteral + (kLiteralCoderSize << kMaxLcPlusLp) == KLZMA_PROBS_COUNT);

// The largest number of range-coder bits in one packet: a match is is_match,
// is_rep, a length of up to 10 bits (choice, choice2, 8 tree bits), a 6-bit
// slot, 26 direct bits and 4 align bits. Each bit normalises at most once and
// so consumes at most one input byte.
inline constexpr uint32_t kMaxPacketBits = 1 + 1 + (2 + kLenHighBits) + kDistSlotBits + 26 + kAlignBits;
static_assert(kMaxPacketBits == 48);

}  // namespace k7z::lzma
