// The fast loop over Huffman-coded block data (RFC 1951 section 3.2.5): it
// runs while worst-case margins of input and output hold, so that it needs
// no checks per byte. One body, built twice: for baseline x86-64 and, in
// x86/inflate_fast_bmi.cpp, with BMI1 and BMI2, chosen at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "inflate_internal.h"

namespace flate {

// Fast-loop guarantees.
//
// Input: the loop refills at most twice per iteration (at its start, and
// between a match's length and distance); each refill loads 8 bytes and
// takes at most 7, so 15 readable bytes suffice.
inline constexpr std::uint64_t kFastInMargin = 16;
// Bits: a refill leaves 56..63 bits. Literals found in the main table are
// at most kLitLenTableBits long and at most three are taken after a refill;
// a subtable (codes of up to kMaxCodeLength bits) is only entered with at
// least that many bits held. A length comes after at most two literals, and
// its code and extra bits (at most 15 + 5) leave enough to look the distance
// up in the main table before the second refill, after which the distance's
// 15 + 13 leave enough for the next lookup.
inline constexpr unsigned kBitsAfterRefill = 56;
static_assert(3 * kLitLenTableBits + kLitLenTableBits <= kBitsAfterRefill);
static_assert(2 * kLitLenTableBits + kMaxCodeLength <= kBitsAfterRefill);
static_assert(2 * kLitLenTableBits + (kMaxCodeLength + 5) + kDistTableBits <= kBitsAfterRefill);
static_assert((kMaxCodeLength + 13) + kLitLenTableBits <= kBitsAfterRefill);
// Output: up to two literals, then a match of up to 258 bytes whose block
// copy may write up to 15 bytes beyond it (copy_match).
inline constexpr std::uint64_t kCopyOverrun = 16;
inline constexpr std::uint64_t kFastOutMargin = 2 + kMaxMatch + kCopyOverrun;

inline void copy8(std::uint8_t* dst, const std::uint8_t* src) { std::memcpy(dst, src, 8); }
inline void copy16(std::uint8_t* dst, const std::uint8_t* src) { std::memcpy(dst, src, 16); }
inline void store64(std::uint8_t* dst, std::uint64_t v) { std::memcpy(dst, &v, 8); }
// Copies [src, ...) to [out, end) in blocks of kBlock bytes, kBlock <= out - src:
// each block's source ends at or before its destination.
template <unsigned kBlock>
[[gnu::always_inline]] inline void copy_blocks(std::uint8_t* out, const std::uint8_t* src, const std::uint8_t* end) {
  do {
    if constexpr (kBlock == 16) {
      copy16(out, src);
    } else {
      copy8(out, src);
    }
    out += kBlock;
    src += kBlock;
  } while (out < end);
}

// Copies `length` (3..258) bytes from `distance` back inside the output.
// Writes in blocks of 16 or 8 bytes and so may write up to 15 bytes past the
// match; the caller guarantees kCopyOverrun bytes of room beyond it.
// Overlapping matches (distance < length) repeat the last `distance` bytes,
// as LZ77 requires. Blocks of 16 rather than 32 even for far matches: most
// matches are short, and a wider load is likelier to straddle bytes still
// on their way to memory.
[[gnu::always_inline]] inline void copy_match(std::uint8_t* out, std::uint32_t distance, std::uint32_t length) {
  const std::uint8_t* src = out - distance;
  std::uint8_t* const end = out + length;
  if (distance >= 16) [[likely]] {
    copy_blocks<16>(out, src, end);
  } else if (distance >= 8) {
    copy_blocks<8>(out, src, end);
  } else if (distance == 1) {
    const std::uint64_t v = src[0] * 0x0101010101010101ull;
    do {
      store64(out, v);
      store64(out + 8, v);
      out += 16;
    } while (out < end);
  } else if (distance == 2 || distance == 4) {
    std::uint64_t v = 0;
    if (distance == 2) {
      std::uint16_t p;
      std::memcpy(&p, src, 2);
      v = p * 0x0001000100010001ull;
    } else {
      std::uint32_t p;
      std::memcpy(&p, src, 4);
      v = p * 0x0000000100000001ull;
    }
    do {
      store64(out, v);
      out += 8;
    } while (out < end);
  } else {
    // 3, 5, 6, 7: the first bytes one at a time; past 16 bytes the pattern
    // repeats at every multiple of the distance, and the largest multiple
    // not above 16 is at least 8, far enough back for 8-byte blocks.
    const std::uint32_t head = length < 16 ? length : 16;
    for (std::uint32_t i = 0; i < head; ++i) out[i] = src[i];
    const std::uint32_t step = 16 - 16 % distance;
    for (std::uint8_t* p = out + 16; p < end; p += 8) copy8(p, p - step);
  }
}

// Copies a match that starts `distance - pos` bytes before out[0], in the
// window ring, and may run on into the output span. Writes exactly `length`
// bytes.
void copy_window_match(const Stream& s, const std::uint8_t* window, std::uint8_t* out, std::uint64_t pos,
                       std::uint32_t distance, std::uint32_t length);

enum class FastExit : std::uint8_t {
  kMargin,    // a margin no longer holds (or, exact variant, the output is full)
  kBlockEnd,  // end-of-block symbol consumed
  kPending,   // a match was recorded as pending (no room for it)
  kError,
};

// Index of the symbol after a literal whose entry is `e`, from the bit buffer
// before (`before`) and after (`after`) taking it. BEXTR's control operand is
// the entry's low 16 bits: start = the literal's code length, width = 11. It
// is written as assembly because its intrinsic cannot be inlined into code
// built for baseline x86-64; only BMI processors run the kBmi build.
template <bool kBmi>
[[gnu::always_inline]] inline std::uint64_t next_literal_index(std::uint64_t before, std::uint64_t after,
                                                                std::uint32_t e) {
#if defined(__x86_64__)
  if constexpr (kBmi) {
    std::uint64_t index;
    asm("bextrq %q2, %1, %0" : "=r"(index) : "r"(before), "r"(std::uint64_t{e}));
    return index;
  }
#endif
  (void)before;
  (void)e;
  return after & ((1u << kLitLenTableBits) - 1);
}

// The fast loop. kExact = false: the caller guarantees kFastOutMargin bytes
// of output room at every iteration, so literals and block copies need no
// checks. kExact = true: for the last bytes of the output, every literal and
// match is checked against the room left and copied exactly.
// Both require kFastInMargin bytes of input at every iteration.
template <bool kExact, bool kBmi>
[[gnu::always_inline]] inline FastExit fast_loop_body(Stream& s, Cursor& c, const std::uint8_t* window) {
  // Both tables are read from one base register: the distance entries sit
  // at a fixed offset from the literal/length entries.
  const auto* const tables = reinterpret_cast<const std::uint8_t*>(s.tables);
  const auto litlen = [tables](std::uint64_t index) {
    std::uint32_t e;
    std::memcpy(&e, tables + offsetof(BlockTables, litlen) + offsetof(HuffmanTable, entries) + 4 * index, 4);
    return e;
  };
  const auto dist = [tables](std::uint64_t index) {
    std::uint32_t e;
    std::memcpy(&e, tables + offsetof(BlockTables, dist) + offsetof(HuffmanTable, entries) + 4 * index, 4);
    return e;
  };
  constexpr std::uint64_t litlen_mask = (1u << kLitLenTableBits) - 1;
  constexpr std::uint64_t dist_mask = (1u << kDistTableBits) - 1;
  const std::uint8_t* in = c.in;
  const std::uint8_t* const in_last = c.in_end - kFastInMargin;
  std::uint8_t* out = c.out;
  std::uint8_t* const out_begin = c.out_begin;
  std::uint8_t* const out_end = c.out_end;
  std::uint8_t* const out_last = kExact ? out_end : out_end - kFastOutMargin;
  std::uint64_t bits = c.bits;
  // Bits held: only the low 8 bits of `count` are meaningful (they never
  // exceed 63). Symbols are consumed by subtracting their whole entry, whose
  // low byte is the number of bits taken; the borrow only reaches the bits
  // above, which nothing reads.
  std::uint32_t count = c.count;
  FastExit why = FastExit::kMargin;

  // Branch-free refill: load 8 bytes, keep the whole bytes that fit. The bits
  // above the count then hold the start of the next untaken byte, which a
  // later refill ORs in again unchanged.
  const auto refill = [&] {
    bits |= load_le64(in) << (count & 63);
    in += 7 - ((count >> 3) & 7);
    count |= 56;
  };
  // Takes a symbol's bits (code and extra bits) and returns them as they
  // were. The shift count is the entry's low six bits (see the layout).
  const auto take = [&](std::uint32_t e) {
    const std::uint64_t taken = bits;
    bits >>= (e & 63);
    count -= e;
    return taken;
  };
  // Base plus the extra bits, which follow the code in the taken bits.
  const auto value_of = [](std::uint32_t e, std::uint64_t taken) {
    std::uint64_t code_and_extra;
    if constexpr (kBmi) {  // BMI2: the low (e & 0xFF) bits in one step
      asm("bzhiq %q2, %1, %0" : "=r"(code_and_extra) : "r"(taken), "r"(std::uint64_t{e}));
    } else {
      code_and_extra = taken & ((std::uint64_t{1} << (e & 63)) - 1);
    }
    // The flags above the length field are clear for lengths and distances,
    // so (e >> 8) & 63 is the code length.
    return entry_value(e) + static_cast<std::uint32_t>(code_and_extra >> ((e >> 8) & 63));
  };

  // Takes a literal and looks the next symbol up. The lookup is the step
  // every literal waits for; with BEXTR it indexes the table straight from
  // the bits as they were, by the entry itself (start: its bit count; width:
  // kLitLenTableBits, see the layout), one operation instead of a shift and
  // a mask.
  const auto literal_then_lookup = [&](std::uint32_t e) {
    const std::uint64_t before = bits;
    bits >>= (e & 63);
    count -= e;
    *out++ = static_cast<std::uint8_t>(e >> 16);
    return litlen(next_literal_index<kBmi>(before, bits, e));
  };

  // Each iteration starts with the next entry looked up and at least 19
  // bits held, and refills at once. A refill only adds bits above the count,
  // so it never changes an entry already looked up, and with the count known
  // beforehand its loads and shifts run while the entry is still on its way:
  // the chain from one lookup to the next is one shift and one mask (after a
  // literal in the BMI build, one BEXTR).
  refill();
  std::uint32_t entry = litlen(bits & litlen_mask);
  while (in <= in_last && (kExact ? out < out_end : out <= out_last)) {
    refill();  // 56..63 bits
    if (entry & kEntryLiteral) {
      entry = literal_then_lookup(entry);
      if (entry & kEntryLiteral) {
        if (kExact && out == out_end) break;
        entry = literal_then_lookup(entry);
        if (entry & kEntryLiteral) {
          if (kExact && out == out_end) break;
          entry = literal_then_lookup(entry);  // >= 23 bits left
          continue;
        }
      }
    }
    // Not a literal from the main table: a length (the common case), end of
    // block, an invalid symbol, or a link to a subtable for a longer code.
    // At most two literals were taken since the refill: >= 34 bits.
    if (entry & (kEntryEndOfBlock | kEntryInvalid | kEntrySubtable)) [[unlikely]] {
      if (entry & kEntrySubtable) {
        entry = litlen(entry_value(entry) + ((bits >> kLitLenTableBits) & ((1u << entry_length(entry)) - 1)));
        if (entry & kEntryLiteral) {
          if (kExact && out == out_end) break;
          entry = literal_then_lookup(entry);
          continue;
        }
      }
      if (entry & kEntryEndOfBlock) {
        take(entry);
        why = FastExit::kBlockEnd;
        break;
      }
      if (entry & kEntryInvalid) {
        why = FastExit::kError;
        break;
      }
    }
    // Length: code and extra bits (at most 20) in one step, leaving >= 14
    // bits, enough to look the distance up; the refill that follows runs
    // beside that lookup and leaves >= 56 bits for the distance (at most 28).
    const std::uint32_t length = value_of(entry, take(entry));
    entry = dist(bits & dist_mask);
    refill();
    if (entry & (kEntryInvalid | kEntrySubtable)) [[unlikely]] {
      if (entry & kEntrySubtable) {
        entry = dist(entry_value(entry) + ((bits >> kDistTableBits) & ((1u << entry_length(entry)) - 1)));
      }
      if (entry & kEntryInvalid) {
        why = FastExit::kError;
        break;
      }
    }
    const std::uint32_t distance = value_of(entry, take(entry));
    const std::uint64_t pos = static_cast<std::uint64_t>(out - out_begin);
    if (distance > pos) [[unlikely]] {
      if (distance > pos + s.history) {
        why = FastExit::kError;
        break;
      }
      // The match starts in the window, before this output span.
      if (kExact && length > static_cast<std::uint64_t>(out_end - out)) {
        s.match_pending = true;
        s.match_length = length;
        s.match_distance = distance;
        why = FastExit::kPending;
        break;
      }
      copy_window_match(s, window, out, pos, distance, length);
      out += length;
      entry = litlen(bits & litlen_mask);
      continue;
    }
    if constexpr (kExact) {
      const std::uint64_t room = static_cast<std::uint64_t>(out_end - out);
      if (length > room) {
        s.match_pending = true;
        s.match_length = length;
        s.match_distance = distance;
        why = FastExit::kPending;
        break;
      }
      entry = litlen(bits & litlen_mask);
      if (room >= length + kCopyOverrun) {
        copy_match(out, distance, length);
      } else {
        const std::uint8_t* src = out - distance;
        for (std::uint32_t i = 0; i < length; ++i) out[i] = src[i];
      }
    } else {
      // Look the next symbol up before copying, so that the lookup does not
      // wait behind the copy.
      entry = litlen(bits & litlen_mask);
      copy_match(out, distance, length);
    }
    out += length;
  }

  // The careful path wants the exact count and zeros above it.
  count &= 63;
  c.in = in;
  c.out = out;
  c.count = count;
  c.bits = bits & ((std::uint64_t{1} << count) - 1);
  return why;
}


// The loop's builds. fast_loop: the caller guarantees kFastOutMargin bytes of
// output room; fast_loop_exact: every literal and match checked against the
// room left (the last bytes of the output).
FastExit fast_loop(Stream& s, Cursor& c, const std::uint8_t* window);
FastExit fast_loop_bmi(Stream& s, Cursor& c, const std::uint8_t* window);
FastExit fast_loop_exact(Stream& s, Cursor& c, const std::uint8_t* window);

// Whether the BMI build (BMI1 and BMI2) runs: known from the processor at
// start-up; tests force either build with 0 or 1, and -1 returns to the
// processor's answer.
bool inflate_bmi_active();
void inflate_set_bmi_for_testing(std::int32_t flag);

}  // namespace flate
