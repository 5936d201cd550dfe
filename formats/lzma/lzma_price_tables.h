// The price model of the optimal parser: tables of what a match length, a
// repeat length or a distance costs with the model as it stands, rebuilt
// after so many uses of the part of the model they describe (rebuilding
// after every packet would cost more than the parse itself; a table a few
// dozen packets old is still close, since probabilities move by 1/32 per use).
//
// Every rebuild happens at a fixed point of the packet sequence, so the
// prices, and with them the parse, depend only on the input.
#pragma once

#include <array>
#include <cstdint>

#include "lzma_enc_model.h"
#include "lzma_prices.h"

namespace k7z::lzma {

// Uses of a table between rebuilds.
inline constexpr uint32_t kLengthRefresh = 32;    // per length coder and position state
inline constexpr uint32_t kDistanceRefresh = 64;  // matches with a new distance
inline constexpr uint32_t kAlignRefresh = 16;     // distances with align bits
inline constexpr uint32_t kDistSlotsMax = 1u << kDistSlotBits;

struct LengthPrices {
  std::array<std::array<uint32_t, kLenSymbols>, kEncPosStates> prices;
  std::array<uint32_t, kEncPosStates> left;
};

struct PriceTables {
  // Rebuilds everything for a fresh model. Lengths are priced up to
  // `max_len` (the parser never asks beyond), distances up to `window`.
  void reset(const Model& m, uint32_t max_len, uint32_t window);

  // Price of the repeat length coder's symbol for `len` at `pos_state`.
  uint32_t rep_len(uint32_t len, uint32_t pos_state) const { return rep_len_.prices[pos_state][len - kMatchMinLen]; }
  // The prices of every length of either length coder: entry len - 2.
  const uint32_t* match_len_row(uint32_t pos_state) const { return match_len_.prices[pos_state].data(); }
  const uint32_t* rep_len_row(uint32_t pos_state) const { return rep_len_.prices[pos_state].data(); }

  // The price of a 1-based distance for each length state (lengths 2, 3,
  // 4, and 5 and up).
  void distance_by_len_state(uint32_t dist, uint32_t* out) const {
    const uint32_t d = dist - 1;
    if (d < kFullDistances) {
      for (uint32_t ls = 0; ls < kLenToDistStates; ++ls) out[ls] = near_[ls][d];
      return;
    }
    const uint32_t slot = distance_slot(d);
    const uint32_t align = align_[d & ((1u << kAlignBits) - 1)];
    for (uint32_t ls = 0; ls < kLenToDistStates; ++ls) out[ls] = slot_[ls][slot] + align;
  }

  void length_coded(bool rep, uint32_t pos_state);
  void distance_coded(bool aligned);

 private:
  void rebuild_lengths(LengthPrices& t, const uint16_t* coder, uint32_t pos_state);
  void rebuild_distances();
  void rebuild_align();

  const Model* model_ = nullptr;
  uint32_t len_symbols_ = 0;  // symbols kept per length table
  uint32_t window_ = 0;       // largest distance
  uint32_t slot_count_ = 0;   // slots the window can reach
  LengthPrices match_len_;
  LengthPrices rep_len_;
  // slot_ includes the direct bits of slots 14 and up; near_ is the whole
  // price of the distances below 128.
  std::array<std::array<uint32_t, kDistSlotsMax>, kLenToDistStates> slot_;
  std::array<std::array<uint32_t, kFullDistances>, kLenToDistStates> near_;
  std::array<uint32_t, 1u << kAlignBits> align_;
  uint32_t distances_left_ = 0;
  uint32_t aligns_left_ = 0;
};

}  // namespace k7z::lzma
