// MSB-first bit writer of the FLAC encoder. The caller has already worked out
// the exact size of what it writes and checked that it fits, so the writer
// never tests for room: it stores eight bytes whenever 64 bits are complete,
// and finish() stores only the bytes that hold bits.
#pragma once

#include <cstdint>
#include <cstring>

namespace flacenc {

class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : p_(out) {}

  // Appends the low n bits of v (n <= 32); v has no bits at or above n.
  [[gnu::always_inline]] void put(std::uint32_t v, std::uint32_t n) {
    if (n < free_) {
      acc_ = (acc_ << n) | v;
      free_ -= n;
      return;
    }
    // The first free_ bits complete the word; the rest start the next one.
    // Bits of v above those stay in acc_ and leave it, shifted out, by the
    // time the next word is stored.
    const std::uint32_t rest = n - free_;
    acc_ = (acc_ << free_) | (static_cast<std::uint64_t>(v) >> rest);
    store();
    acc_ = v;
    free_ = 64 - rest;
  }

  void put_zeros(std::uint64_t n) {
    for (; n > 32; n -= 32) put(0, 32);
    put(0, static_cast<std::uint32_t>(n));
  }

  // A signed value in n bits, two's complement (n <= 32).
  void put_signed(std::int32_t v, std::uint32_t n) {
    put(n == 32 ? static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v) & ((1u << n) - 1), n);
  }

  // Pads with zero bits to a byte boundary, stores what is held and returns
  // the end of the written bytes.
  std::uint8_t* finish() {
    const std::uint32_t held = 64 - free_;
    std::uint64_t v = held ? acc_ << free_ : 0;
    for (std::uint32_t i = 0; i < (held + 7) / 8; ++i) {
      *p_++ = static_cast<std::uint8_t>(v >> 56);
      v <<= 8;
    }
    acc_ = 0;
    free_ = 64;
    return p_;
  }

 private:
  void store() {
    const std::uint64_t be = __builtin_bswap64(acc_);
    std::memcpy(p_, &be, 8);
    p_ += 8;
  }

  std::uint8_t* p_;
  std::uint64_t acc_ = 0;
  std::uint32_t free_ = 64;  // 1..64
};

}  // namespace flacenc
