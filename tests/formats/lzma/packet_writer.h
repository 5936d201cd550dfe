// A small LZMA encoder of explicitly chosen packets (literals, matches, repeats,
// end marker). It lets tests build streams a real encoder never writes: matches
// before the start of the output, distances beyond the dictionary, an end
// marker in the middle. The models are kept in their own named arrays,
// independent of the decoder's layout.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace lzmatest {

using Bytes = std::vector<std::uint8_t>;

class RangeEncoder {
 public:
  void bit(std::uint16_t& prob, std::uint32_t b);
  void direct(std::uint32_t value, std::uint32_t count);
  Bytes finish();

 private:
  void shift_low();
  std::uint64_t low_ = 0;
  std::uint32_t range_ = 0xFFFFFFFFu;
  std::uint8_t cache_ = 0;
  std::uint64_t cache_size_ = 1;
  Bytes out_;
};

class PacketWriter {
 public:
  PacketWriter(std::uint32_t lc = 3, std::uint32_t lp = 0, std::uint32_t pb = 2);

  void literal(std::uint8_t byte);
  void literals(const Bytes& bytes) {
    for (auto b : bytes) literal(b);
  }
  // A new match: `distance` is 1-based (1 repeats the previous byte); the
  // value 2^32 is the end marker. `len` is 2..273.
  void match(std::uint64_t distance, std::uint32_t len);
  void end_marker() { match(1ull << 32, 2); }
  // A repeat of the `index`-th most recent distance (0..3), `len` 2..273.
  void rep(int index, std::uint32_t len);
  // One byte from the most recent distance.
  void short_rep();

  // The bytes a decoder should produce (matches that reach before the start
  // contribute zero bytes here).
  const Bytes& expected() const { return history_; }
  // The raw stream, flushed.
  Bytes finish() { return rc_.finish(); }

 private:
  struct LenModel {
    std::uint16_t choice = 1024, choice2 = 1024;
    std::array<std::array<std::uint16_t, 8>, 16> low, mid;
    std::array<std::uint16_t, 256> high;
    LenModel();
  };
  void encode_len(LenModel& m, std::uint32_t len, std::uint32_t pos_state);
  void encode_tree(std::uint16_t* probs, std::uint32_t bits, std::uint32_t value);
  void encode_reverse(std::uint16_t* probs, std::uint32_t bits, std::uint32_t value);
  void copy(std::uint64_t distance, std::uint32_t len);
  std::uint32_t pos_state() const { return static_cast<std::uint32_t>(history_.size()) & ((1u << pb_) - 1); }

  RangeEncoder rc_;
  std::uint32_t lc_, lp_, pb_;
  std::uint32_t state_ = 0;
  std::array<std::uint32_t, 4> reps_{};  // zero-based distances
  Bytes history_;

  std::array<std::array<std::uint16_t, 16>, 12> is_match_, is_rep0_long_;
  std::array<std::uint16_t, 12> is_rep_, is_rep_g0_, is_rep_g1_, is_rep_g2_;
  std::array<std::array<std::uint16_t, 64>, 4> dist_slot_;
  std::array<std::uint16_t, 115> dist_special_;
  std::array<std::uint16_t, 16> align_;
  LenModel match_len_, rep_len_;
  std::vector<std::uint16_t> literal_;
};

}  // namespace lzmatest
