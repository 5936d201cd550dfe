// The test-side LZMA packet encoder: a textbook range encoder and the LZMA
// packet coding, written out step by step for clarity rather than speed.
#include "packet_writer.h"

#include <algorithm>
#include <bit>

namespace lzmatest {

void RangeEncoder::shift_low() {
  // Bytes are held back in `cache` (plus a run of 0xFF) until it is known
  // whether a carry from `low` still has to ripple into them.
  if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
    // Bit 32 of low_ is the carry. With cache_ 0x12, two held 0xFF bytes and a carry, the loop
    // writes 0x13, 0x00, 0x00.
    const auto carry = static_cast<std::uint8_t>(low_ >> 32);
    std::uint8_t pending = cache_;
    do {
      out_.push_back(static_cast<std::uint8_t>(pending + carry));
      pending = 0xFF;
    } while (--cache_size_ != 0);
    cache_ = static_cast<std::uint8_t>(low_ >> 24);
  }
  // Counts the byte just taken from bits 24 to 31: either the new cache_ or one more held 0xFF.
  // The next line then drops those bits.
  ++cache_size_;
  low_ = (low_ & 0x00FFFFFFu) << 8;
}

void RangeEncoder::bit(std::uint16_t& prob, std::uint32_t b) {
  // prob is the chance of a 0 bit in 2048ths. From 1024, a 0 moves it to 1056 and a 1 to 992; the
  // shift by 5 keeps it from reaching 0 or 2048, so neither side of the split is ever empty.
  const std::uint32_t bound = (range_ >> 11) * prob;
  if (b == 0) {
    range_ = bound;
    prob = static_cast<std::uint16_t>(prob + ((2048 - prob) >> 5));
  } else {
    low_ += bound;
    range_ -= bound;
    prob = static_cast<std::uint16_t>(prob - (prob >> 5));
  }
  while (range_ < (1u << 24)) {
    range_ <<= 8;
    shift_low();
  }
}

// Codes the low count bits of value, highest first, each with half the range and no adaptive
// probability.
void RangeEncoder::direct(std::uint32_t value, std::uint32_t count) {
  while (count-- != 0) {
    range_ >>= 1;
    if ((value >> count) & 1) low_ += range_;
    while (range_ < (1u << 24)) {
      range_ <<= 8;
      shift_low();
    }
  }
}

Bytes RangeEncoder::finish() {
  // Five shifts push out the cached byte and the four bytes of low_. They change the coder's
  // state, so this belongs once, after the last packet.
  for (int i = 0; i < 5; ++i) shift_low();
  return out_;
}

PacketWriter::LenModel::LenModel() {
  for (auto& t : low) t.fill(1024);
  for (auto& t : mid) t.fill(1024);
  high.fill(1024);
}

PacketWriter::PacketWriter(std::uint32_t lc, std::uint32_t lp, std::uint32_t pb)
    : lc_(lc), lp_(lp), pb_(pb), literal_(0x300u << (lc + lp), 1024) {
  for (auto& t : is_match_) t.fill(1024);
  for (auto& t : is_rep0_long_) t.fill(1024);
  for (auto& t : dist_slot_) t.fill(1024);
  is_rep_.fill(1024);
  is_rep_g0_.fill(1024);
  is_rep_g1_.fill(1024);
  is_rep_g2_.fill(1024);
  dist_special_.fill(1024);
  align_.fill(1024);
}

void PacketWriter::encode_tree(std::uint16_t* probs, std::uint32_t bits, std::uint32_t value) {
  // The leading 1 keeps prefixes of different lengths apart: the 3-bit value 5 (101) uses
  // probs[1], probs[3] and probs[6].
  std::uint32_t node = 1;
  for (std::uint32_t i = bits; i-- > 0;) {
    const std::uint32_t b = (value >> i) & 1;
    rc_.bit(probs[node], b);
    node = node * 2 + b;
  }
}

// Same tree walk as encode_tree, but from the lowest bit up: the 3-bit value 6 uses probs[1],
// probs[2] and probs[5].
void PacketWriter::encode_reverse(std::uint16_t* probs, std::uint32_t bits, std::uint32_t value) {
  std::uint32_t node = 1;
  for (std::uint32_t i = 0; i < bits; ++i) {
    const std::uint32_t b = (value >> i) & 1;
    rc_.bit(probs[node], b);
    node = node * 2 + b;
  }
}

void PacketWriter::encode_len(LenModel& m, std::uint32_t len, std::uint32_t pos_state) {
  // Lengths 2 to 9 go to low, 10 to 17 to mid and 18 to 273 to high; only high ignores the
  // position.
  const std::uint32_t v = len - 2;
  if (v < 8) {
    rc_.bit(m.choice, 0);
    encode_tree(m.low[pos_state].data(), 3, v);
  } else if (v < 16) {
    rc_.bit(m.choice, 1);
    rc_.bit(m.choice2, 0);
    encode_tree(m.mid[pos_state].data(), 3, v - 8);
  } else {
    rc_.bit(m.choice, 1);
    rc_.bit(m.choice2, 1);
    encode_tree(m.high.data(), 8, v - 16);
  }
}

void PacketWriter::literal(std::uint8_t byte) {
  const std::uint32_t pos = static_cast<std::uint32_t>(history_.size());
  rc_.bit(is_match_[state_][pos_state()], 0);
  const std::uint32_t prev = history_.empty() ? 0 : history_.back();
  // The context joins the low lp_ bits of the position with the top lc_ bits of the previous byte.
  // With lc 3 and lp 0, a previous 0x61 selects table 3, at offset 0x900.
  std::uint16_t* probs = literal_.data() + 0x300 * (((pos & ((1u << lp_) - 1)) << lc_) + (prev >> (8 - lc_)));
  if (state_ < 7) {
    encode_tree(probs, 8, byte);
  } else {
    // Matched literal: while the bits equal those of the byte at rep0, the
    // probabilities come from the half selected by that byte's bit.
    // (After a match that reached before the start, any byte will do.)
    const std::uint32_t match_byte = reps_[0] < pos ? history_[pos - reps_[0] - 1] : 0;
    bool same = true;
    std::uint32_t node = 1;
    for (int i = 7; i >= 0; --i) {
      const std::uint32_t b = (byte >> i) & 1;
      const std::uint32_t mb = (match_byte >> i) & 1;
      rc_.bit(probs[same ? 0x100 + (mb << 8) + node : node], b);
      node = node * 2 + b;
      // The first differing bit is itself still coded with the matched half. For 0x41 against 0x61
      // that is bit 5; bits 4 to 0 use the plain tree.
      same = same && b == mb;
    }
  }
  history_.push_back(byte);
  // States below 7 mean the last packet was a literal. From 7 up, literal() uses the matched
  // coding.
  state_ = state_ < 4 ? 0 : state_ < 10 ? state_ - 3 : state_ - 6;
}

void PacketWriter::copy(std::uint64_t distance, std::uint32_t len) {
  // Going byte by byte lets a copy overlap its own output: distance 1 repeats the last byte len
  // times.
  for (std::uint32_t i = 0; i < len; ++i)
    history_.push_back(distance <= history_.size() ? history_[history_.size() - distance] : 0);
}

void PacketWriter::match(std::uint64_t distance, std::uint32_t len) {
  rc_.bit(is_match_[state_][pos_state()], 1);
  rc_.bit(is_rep_[state_], 0);
  encode_len(match_len_, len, pos_state());
  // The end marker's 2^32 becomes 0xFFFFFFFF here, which gives slot 63 with all its footer bits
  // set.
  const auto dist = static_cast<std::uint32_t>(distance - 1);
  std::uint32_t slot = dist;
  if (dist >= 4) {
    // The slot holds the position of the top bit and the bit below it. Distance value 100 has top
    // 6 and next bit 1, so slot 13; below, footer is 5, base 96 and reduced 4.
    const std::uint32_t top = 31 - static_cast<std::uint32_t>(std::countl_zero(dist));
    slot = (top << 1) | ((dist >> (top - 1)) & 1);
  }
  // Lengths 2, 3 and 4 have their own slot trees; 5 and longer share the last.
  encode_tree(dist_slot_[std::min<std::uint32_t>(len - 2, 3)].data(), 6, slot);
  if (slot >= 4) {
    const std::uint32_t footer = (slot >> 1) - 1;
    const std::uint32_t base = (2 | (slot & 1)) << footer;
    const std::uint32_t reduced = dist - base;
    if (slot < 14) {
      encode_reverse(dist_special_.data() + base - slot - 1, footer, reduced);
    } else {
      // From slot 14 on, only the lowest four footer bits are modelled; those above them are sent
      // directly.
      rc_.direct(reduced >> 4, footer - 4);
      encode_reverse(align_.data(), 4, reduced & 15);
    }
  }
  reps_ = {dist, reps_[0], reps_[1], reps_[2]};
  state_ = state_ < 7 ? 7 : 10;
  // Comes last because pos_state() depends on the history size, which must stay at the packet's
  // start while its bits are coded.
  copy(distance, len);
}

void PacketWriter::rep(int index, std::uint32_t len) {
  rc_.bit(is_match_[state_][pos_state()], 1);
  rc_.bit(is_rep_[state_], 1);
  if (index == 0) {
    rc_.bit(is_rep_g0_[state_], 0);
    rc_.bit(is_rep0_long_[state_][pos_state()], 1);
  } else {
    rc_.bit(is_rep_g0_[state_], 1);
    rc_.bit(is_rep_g1_[state_], index == 1 ? 0 : 1);
    if (index > 1) rc_.bit(is_rep_g2_[state_], index == 2 ? 0 : 1);
    const std::uint32_t d = reps_[index];
    // Moves the chosen distance to the front and keeps the others in order: index 2 turns {a, b,
    // c, d} into {c, a, b, d}.
    for (int i = index; i > 0; --i) reps_[i] = reps_[i - 1];
    reps_[0] = d;
  }
  encode_len(rep_len_, len, pos_state());
  state_ = state_ < 7 ? 8 : 11;
  // The 64-bit addition keeps a stored 0xFFFFFFFF from wrapping to distance 0.
  copy(reps_[0] + 1ull, len);
}

void PacketWriter::short_rep() {
  rc_.bit(is_match_[state_][pos_state()], 1);
  rc_.bit(is_rep_[state_], 1);
  rc_.bit(is_rep_g0_[state_], 0);
  // This 0 is what sets the packet apart from rep(0, len), which sends a 1 here and then a length.
  rc_.bit(is_rep0_long_[state_][pos_state()], 0);
  state_ = state_ < 7 ? 9 : 11;
  copy(reps_[0] + 1ull, 1);
}

}  // namespace lzmatest
