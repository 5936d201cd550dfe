// The range coder's data-dependent steps without branches: normalisation
// (whether a byte is due is close to random from one decision to the next),
// and the core of a decision: compare the code with the bound, update range
// and code for the outcome, and pick one of two values prepared for the next
// step.
//
// Bit 1 when code >= bound: range -= bound and code -= bound; bit 0 otherwise:
// range = bound. Each `decide` returns a mask, all ones for a 0 and zero for a
// 1, and leaves `pick` as it is for a 0 or sets it to `pick_if_one` for a 1.
#pragma once

#include <cstdint>

#include "lzma_constants.h"

namespace k7z::lzma {

// Plain C++: the selections are mask arithmetic, which compilers keep
// branch-free but which puts a few more operations between one decision and
// the next.
struct PortableSelect {
  // Range coder normalisation: when range < 2^24, shift range and code left
  // by a byte and take the byte at `in` into code.
  [[gnu::always_inline]] static inline void normalize(uint32_t& range, uint32_t& code, const uint8_t*& in) {
    const uint32_t low = range < kTopValue;
    const uint32_t shift = low * 8;
    code = (code << shift) | (*in & (0u - low));
    range <<= shift;
    in += low;
  }

  [[gnu::always_inline]] static inline uint32_t decide(uint32_t& range, uint32_t& code, uint32_t bound,
                                                       uint32_t& pick, uint32_t pick_if_one) {
    const uint32_t zero = 0u - static_cast<uint32_t>(code < bound);
    range = bound + ((range - 2 * bound) & ~zero);
    code -= bound & ~zero;
    pick ^= (pick ^ pick_if_one) & ~zero;
    return zero;
  }
};

#if defined(__x86_64__)
// x86-64: one compare sets the carry flag and conditional moves apply it to
// range, code and the picked value, each one cycle after the compare. Compilers
// do not reliably choose conditional moves here by themselves.
struct CmovSelect {
  // Both shifted values are prepared, one compare picks them, and its carry
  // (set when a byte is due) advances the input cursor.
  [[gnu::always_inline]] static inline void normalize(uint32_t& range, uint32_t& code, const uint8_t*& in) {
    const uint32_t shifted_code = (code << 8) | *in;
    const uint32_t shifted_range = range << 8;
    asm("cmpl %[top], %[range]\n\t"
        "cmovbl %[shifted_range], %[range]\n\t"
        "cmovbl %[shifted_code], %[code]\n\t"
        "adcq $0, %[in]"
        : [range] "+r"(range), [code] "+r"(code), [in] "+r"(in)
        : [top] "i"(kTopValue), [shifted_range] "r"(shifted_range), [shifted_code] "r"(shifted_code)
        : "cc");
  }

  [[gnu::always_inline]] static inline uint32_t decide(uint32_t& range, uint32_t& code, uint32_t bound,
                                                       uint32_t& pick, uint32_t pick_if_one) {
    const uint32_t range_if_one = range - bound;
    const uint32_t code_if_one = code - bound;
    uint32_t zero;
    asm("cmpl %[bound], %[code]\n\t"
        "cmovael %[range_if_one], %[bound]\n\t"
        "cmovael %[code_if_one], %[code]\n\t"
        "cmovael %[pick_if_one], %[pick]\n\t"
        "sbbl %[zero], %[zero]"
        : [code] "+r"(code), [bound] "+r"(bound), [pick] "+r"(pick), [zero] "=r"(zero)
        : [range_if_one] "r"(range_if_one), [code_if_one] "r"(code_if_one), [pick_if_one] "r"(pick_if_one)
        : "cc");
    range = bound;
    return zero;
  }
};
using DefaultSelect = CmovSelect;
#else
using DefaultSelect = PortableSelect;
#endif

}  // namespace k7z::lzma
