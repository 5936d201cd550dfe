// Huffman decoding tables of the DEFLATE decoder: one layout for the
// literal/length, distance and code-length alphabets (RFC 1951 section 3.2.2
// canonical codes), built from a list of code lengths.
#pragma once

#include <algorithm>
#include <cstdint>

#include "deflate_constants.h"

namespace flate {

// Table entry (32 bits). A table is indexed by the next `bits` stream bits
// (the main table); codes longer than that continue in a subtable indexed by
// the stream bits after those (two-level lookup). Literals and the other
// symbols have two layouts, told apart by bit 31:
//
//   31 30   24 23   16 15           8  7  6  5       0
//  +--+-------+-------+--------------+--+--+----------+
//  | 1|   0   | byte  | 11           | 0| 0| len      |   literal
//  +--+-------+-------+--------------+--+--+----------+
//
//   31 30           16 15 14 13 12 11     8  7  6  5       0
//  +--+---------------+--+--+--+--+--------+--+--+----------+
//  | 0|  value        | 0|EB|IV|ST| len    | 0| 0| len+extra|   other
//  +--+---------------+--+--+--+--+--------+--+--+----------+
//
//   len+extra  bits the symbol takes from the stream: code length plus the
//              symbol's extra bits (lengths and distances). It sits in the
//              low bits with zeros above, so the decoder shifts the bit
//              buffer by the entry itself (x86 takes shift counts modulo 64).
//   len        code length, 1..15 (a literal has no extra bits)
//   11         kLitLenTableBits: with the literal's length below it, the
//              entry's low 16 bits are a BEXTR control that extracts the
//              next main-table index from the bits before the literal
//   EB         end of block (symbol 256)
//   IV         invalid: a symbol that valid data never uses (286, 287, 30,
//              31), or no code at all (kEntryNoCode, an incomplete code's
//              gap); decoding it is a data error
//   ST         subtable link: value is the subtable's first index and len its
//              index width; the other fields are 0
//   value      base length or base distance; for the code-length alphabet,
//              the symbol itself
//
// Entries reached through a subtable hold the code's whole length, so they
// are used exactly like main-table entries.
inline constexpr std::uint32_t kEntryLiteral = 0x80000000u;
inline constexpr std::uint32_t kEntryEndOfBlock = 0x4000;
inline constexpr std::uint32_t kEntryInvalid = 0x2000;
inline constexpr std::uint32_t kEntrySubtable = 0x1000;
// No code matches: an error once 15 bits (the longest code) have been seen,
// and before that a sign that more input is needed.
inline constexpr std::uint32_t kEntryNoCode = kEntryInvalid | (kMaxCodeLength << 8) | kMaxCodeLength;

// Main-table index widths. Literal/length tables always span 11 bits, so the
// fast loop masks with a constant and nearly every symbol takes one lookup.
// Distance tables span 8: a small table stays in the first-level cache next
// to the window, and codes over 8 bits are rare. Code-length codes are at
// most 7 bits long and never need a subtable.
inline constexpr unsigned kLitLenTableBits = 11;
inline constexpr unsigned kDistTableBits = 10;
inline constexpr unsigned kCodeLenTableBits = kMaxCodeLenCodeLength;

// Room for the subtables: a full subtable of k index bits holds at least
// k + 1 codes, so it takes at most 2^k / (k + 1) entries per code: 16/5 for
// literal/length codes (k <= 4), 128/8 for distance codes (k <= 7). Only
// the last subtable of an incomplete code may be partly empty.
inline constexpr unsigned kLitLenTableSize = (1u << kLitLenTableBits) + (kNumLitLenSymbols * 16 + 4) / 5 + 16;
inline constexpr unsigned kDistTableSize = (1u << kDistTableBits) + kNumDistSymbols * 16 + 128;
inline constexpr unsigned kMaxTableSize = kLitLenTableSize > kDistTableSize ? kLitLenTableSize : kDistTableSize;

constexpr unsigned entry_length(std::uint32_t entry) {
  return (entry & kEntryLiteral) ? (entry & 63) : (entry >> 8) & 15;
}
static_assert(kLitLenTableBits < 16, "a literal entry's second byte holds kLitLenTableBits alone");
constexpr unsigned entry_total_bits(std::uint32_t entry) { return entry & 63; }
constexpr unsigned entry_value(std::uint32_t entry) { return entry >> 16; }

enum class Alphabet : std::uint8_t { kLitLen, kDist, kCodeLen };

constexpr std::uint32_t make_entry(Alphabet alphabet, unsigned symbol, unsigned length) {
  const std::uint32_t code = (length << 8) | length;  // code length, and as many bits to take
  if (alphabet == Alphabet::kCodeLen) return (symbol << 16) | code;
  if (alphabet == Alphabet::kDist) {
    if (symbol >= kNumValidDistSymbols) return kEntryInvalid | code;
    return (std::uint32_t{kDistBase[symbol]} << 16) | (code + kDistExtra[symbol]);
  }
  if (symbol < 256) return (symbol << 16) | kEntryLiteral | (kLitLenTableBits << 8) | length;
  if (symbol == kEndOfBlock) return kEntryEndOfBlock | code;
  if (symbol >= kFirstLengthSymbol + kNumLengthSymbols) return kEntryInvalid | code;
  const unsigned i = symbol - kFirstLengthSymbol;
  return (std::uint32_t{kLengthBase[i]} << 16) | (code + kLengthExtra[i]);
}

constexpr unsigned table_bits(Alphabet alphabet) {
  return alphabet == Alphabet::kLitLen ? kLitLenTableBits : alphabet == Alphabet::kDist ? kDistTableBits
                                                                                         : kCodeLenTableBits;
}

// bit_reverse11[x]: x with its 11 bits in reverse order. DEFLATE sends Huffman
// codes most-significant bit first into an LSB-first bit stream, so a code c of
// length L <= 11 appears in the bit buffer as bit_reverse11[c << (11 - L)].
struct BitReverse11 {
  std::uint16_t value[1u << 11];
  constexpr BitReverse11() : value() {
    for (unsigned x = 0; x < (1u << 11); ++x) {
      unsigned r = 0;
      for (unsigned b = 0; b < 11; ++b) r |= ((x >> b) & 1u) << (10 - b);
      value[x] = static_cast<std::uint16_t>(r);
    }
  }
};
inline constexpr BitReverse11 kBitReverse11{};
constexpr unsigned reverse_bits(unsigned code, unsigned length) { return kBitReverse11.value[code << (11 - length)]; }

struct HuffmanTable {
  std::uint32_t mask = 0;  // (1 << bits) - 1
  std::uint32_t bits = 0;  // main-table index width, table_bits(alphabet)
  // Left uninitialised by a new handle: the builder writes the main table
  // and every subtable it links.
  std::uint32_t entries[kMaxTableSize];
};

// Looks the next code up: the main-table entry, or for a longer code the
// subtable entry. `stream` holds the next stream bits (zeros past the end of
// the input are fine: an entry whose length exceeds the bits held is not
// decided by them).
constexpr std::uint32_t lookup(const HuffmanTable& table, std::uint64_t stream) {
  const std::uint32_t entry = table.entries[stream & table.mask];
  if (!(entry & kEntrySubtable)) return entry;
  const std::uint32_t sub = static_cast<std::uint32_t>(stream >> table.bits) & ((1u << entry_length(entry)) - 1);
  return table.entries[entry_value(entry) + sub];
}

// Builds `table` for `n` code lengths (n <= 288). Incomplete codes are accepted
// (their missing codes are kEntryNoCode); lengths above 15 or an
// over-subscribed set give false.
constexpr bool build_huffman_table(HuffmanTable& table, const std::uint8_t* lengths, unsigned n,
                                   Alphabet alphabet) {
  std::uint16_t count[kMaxCodeLength + 1] = {};
  for (unsigned i = 0; i < n; ++i) {
    if (lengths[i] > kMaxCodeLength) return false;
    ++count[lengths[i]];
  }
  count[0] = 0;
  // Kraft: the codes of each length use up `left` of the 2^L prefixes still free.
  int left = 1;
  unsigned longest = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    left = 2 * left - count[len];
    if (left < 0) return false;
    if (count[len] != 0) longest = len;
  }
  // Canonical codes (RFC 1951 section 3.2.2): codes of length L are
  // first_code[L] .. first_code[L] + count[L] - 1, for the symbols
  // sorted[offset[L] ...] in increasing order.
  std::uint16_t first_code[kMaxCodeLength + 1] = {};
  std::uint16_t offset[kMaxCodeLength + 2] = {};
  std::uint32_t code = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    first_code[len] = static_cast<std::uint16_t>(code);
    offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
    code = (code + count[len]) << 1;
  }
  std::uint16_t sorted[kNumLitLenSymbols] = {};
  std::uint16_t next[kMaxCodeLength + 1] = {};
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) next[len] = offset[len];
  for (unsigned symbol = 0; symbol < n; ++symbol) {
    if (lengths[symbol] != 0) sorted[next[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
  }
  const unsigned bits = table_bits(alphabet);
  table.bits = bits;
  table.mask = (1u << bits) - 1;
  std::uint32_t* const entries = table.entries;
  // The main table, built by doubling: at level L the table has 2^L entries,
  // and a code of length L occupies exactly the one whose index is the code
  // reversed. Going from level L-1 to L copies the lower half up, which
  // replicates every shorter code into all indexes whose low bits match it.
  // Entries no code reaches stay kEntryNoCode, or become subtable links below.
  entries[0] = kEntryNoCode;
  entries[1] = kEntryNoCode;
  for (unsigned len = 1; len <= bits; ++len) {
    const unsigned half = 1u << (len - 1);
    if (len > 1) std::copy_n(entries, half, entries + half);
    unsigned c = first_code[len];
    for (unsigned k = offset[len]; k < offset[len + 1]; ++k, ++c) {
      entries[reverse_bits(c, len)] = make_entry(alphabet, sorted[k], len);
    }
  }
  // Longer codes, in canonical order: those sharing their first `bits` bits
  // (the main-table index) are consecutive, and the codes that follow fill
  // that prefix's room first, so the subtable's width is found from the
  // counts of the lengths still to place. Its index is the code's remaining
  // bits, reversed; a code shorter than the width fills every index whose
  // low bits match it.
  std::uint16_t remaining[kMaxCodeLength + 1] = {};
  for (unsigned len = 0; len <= kMaxCodeLength; ++len) remaining[len] = count[len];
  unsigned prefix = ~0u;
  unsigned sub_start = 0;
  unsigned sub_bits = 0;
  unsigned next_free = 1u << bits;
  for (unsigned len = bits + 1; len <= longest; ++len) {
    unsigned c = first_code[len];
    for (unsigned k = offset[len]; k < offset[len + 1]; ++k, ++c) {
      const unsigned rest = len - bits;
      if ((c >> rest) != prefix) {
        prefix = c >> rest;
        sub_bits = rest;
        int room = 1 << rest;
        for (unsigned l = len; l < longest; ++l, ++sub_bits) {
          room -= remaining[l];
          if (room <= 0) break;
          room <<= 1;
        }
        sub_start = next_free;
        next_free += 1u << sub_bits;
        if (next_free > kMaxTableSize) return false;  // cannot happen (see kLitLenTableSize)
        std::fill_n(entries + sub_start, 1u << sub_bits, kEntryNoCode);
        entries[reverse_bits(prefix, bits)] = (sub_start << 16) | kEntrySubtable | (sub_bits << 8);
      }
      const std::uint32_t entry = make_entry(alphabet, sorted[k], len);
      for (unsigned i = reverse_bits(c & ((1u << rest) - 1), rest); i < (1u << sub_bits); i += 1u << rest) {
        entries[sub_start + i] = entry;
      }
      --remaining[len];
    }
  }
  return true;
}

// A Huffman block's two codes, side by side so that the fast loop reaches
// both from one base register.
struct BlockTables {
  HuffmanTable litlen;
  HuffmanTable dist;
};

// The fixed codes of RFC 1951 section 3.2.6, built at compile time.
extern const BlockTables kFixedTables;

}  // namespace flate
