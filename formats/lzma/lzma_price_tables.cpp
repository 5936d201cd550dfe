// Building the price tables of lzma_price_tables.h from the model.
#include "lzma_price_tables.h"

#include <algorithm>

namespace k7z::lzma {

// Keeps a pointer to `m` rather than a copy, so the model must stay alive while later refreshes
// read its current probabilities. The symbol and slot counts are set before the rebuilds because
// those loops are bounded by them.
void PriceTables::reset(const Model& m, uint32_t max_len, uint32_t window) {
  model_ = &m;
  len_symbols_ = std::clamp(max_len, kMatchMinLen, kMatchMaxLen) - kMatchMinLen + 1;
  window_ = window;
  // Slots are numbered from zero-based distances, hence the minus 1: a window of 65536 reaches
  // distance 65535, slot 31, so 32 slots.
  slot_count_ = distance_slot(window - 1) + 1;
  for (uint32_t ps = 0; ps < kEncPosStates; ++ps) {
    rebuild_lengths(match_len_, &m.probs[kMatchLen], ps);
    rebuild_lengths(rep_len_, &m.probs[kRepLen], ps);
  }
  rebuild_align();
  rebuild_distances();
}

void PriceTables::rebuild_lengths(LengthPrices& t, const uint16_t* coder, uint32_t pos_state) {
  const uint32_t choice0 = price0(coder[kLenChoice]);
  const uint32_t choice1 = price1(coder[kLenChoice]);
  const uint32_t mid = choice1 + price0(coder[kLenChoice2]);
  const uint32_t high = choice1 + price1(coder[kLenChoice2]);
  uint32_t low_syms[kLenLowSymbols], mid_syms[kLenMidSymbols];
  // The low and mid trees exist per position state and are priced whole; the high tree is shared
  // by all states and priced symbol by symbol below, only as far as len_symbols_ reaches.
  tree_prices<kLenLowBits>(coder + kLenLow + (pos_state << kLenLowBits), low_syms);
  tree_prices<kLenMidBits>(coder + kLenMid + (pos_state << kLenMidBits), mid_syms);
  auto& prices = t.prices[pos_state];
  for (uint32_t sym = 0; sym < len_symbols_; ++sym) {
    if (sym < kLenLowSymbols)
      prices[sym] = choice0 + low_syms[sym];
    else if (sym < kLenLowSymbols + kLenMidSymbols)
      prices[sym] = mid + mid_syms[sym - kLenLowSymbols];
    else
      prices[sym] = high + tree_price<kLenHighBits>(coder + kLenHigh, sym - kLenLowSymbols - kLenMidSymbols);
  }
  t.left[pos_state] = kLengthRefresh;
}

void PriceTables::rebuild_distances() {
  const Model& m = *model_;
  // The low bits of distances 4..127 are coded the same way whatever the
  // length: price them once.
  std::array<uint32_t, kFullDistances> low_bits{};
  const uint32_t near_count = std::min(kFullDistances, window_);
  // Smaller distances are fully given by their slot, so their low_bits stay 0.
  for (uint32_t d = kStartDistModelSlot; d < near_count; ++d) {
    const uint32_t slot = distance_slot(d);
    const uint32_t footer_bits = (slot >> 1) - 1;
    const uint32_t base = (2 | (slot & 1)) << footer_bits;
    // Tree nodes count from 1, hence the extra minus 1. Distance 10 has slot 6, 2 footer bits and
    // base 8, so it prices symbol 2 from kDistSpecial + 1.
    low_bits[d] = reverse_tree_price(&m.probs[kDistSpecial + base - slot - 1], footer_bits, d - base);
  }
  for (uint32_t ls = 0; ls < kLenToDistStates; ++ls) {
    tree_prices<kDistSlotBits>(&m.probs[kDistSlot + (ls << kDistSlotBits)], slot_[ls].data());
    // Adds to prices tree_prices has just overwritten, so repeated rebuilds don't accumulate.
    // Align bits are left out because distance_by_len_state adds them.
    for (uint32_t slot = kEndDistModelSlot; slot < slot_count_; ++slot)
      slot_[ls][slot] += ((slot >> 1) - 1 - kAlignBits) * kDirectBitPrice;
    for (uint32_t d = 0; d < near_count; ++d) near_[ls][d] = slot_[ls][distance_slot(d)] + low_bits[d];
  }
  distances_left_ = kDistanceRefresh;
}

void PriceTables::rebuild_align() {
  for (uint32_t i = 0; i < (1u << kAlignBits); ++i)
    align_[i] = reverse_tree_price(&model_->probs[kAlign], kAlignBits, i);
  aligns_left_ = kAlignRefresh;
}

void PriceTables::length_coded(bool rep, uint32_t pos_state) {
  LengthPrices& t = rep ? rep_len_ : match_len_;
  // Only the position state that ran out is repriced; the others keep their own countdowns.
  if (--t.left[pos_state] == 0) rebuild_lengths(t, &model_->probs[rep ? kRepLen : kMatchLen], pos_state);
}

void PriceTables::distance_coded(bool aligned) {
  // The short circuit leaves the align countdown untouched by distances without align bits.
  if (aligned && --aligns_left_ == 0) rebuild_align();
  if (--distances_left_ == 0) rebuild_distances();
}

void note_length_coded(PriceTables& t, bool rep, uint32_t pos_state) { t.length_coded(rep, pos_state); }
void note_distance_coded(PriceTables& t, bool aligned) { t.distance_coded(aligned); }

}  // namespace k7z::lzma
