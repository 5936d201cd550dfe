// Huffman decoding tables of the DEFLATE decoder: one layout for the
// literal/length, distance and code-length alphabets (RFC 1951 section 3.2.2
// canonical codes), built from a list of code lengths.
#pragma once

#include <algorithm>
#include <cstdint>

#include "deflate_constants.h"

namespace flate {

// Packed table entry (32 bits), one per index of the first `bits` stream bits:
//
//   31              16 15 14 13 12 11     8  7  6  5       0
//  +------------------+--+--+--+--+--------+--+--+----------+
//  |  value           |LT|EB|IV| 0| len    | 0| 0| len+extra|
//  +------------------+--+--+--+--+--------+--+--+----------+
//
//   len+extra  bits the symbol takes from the stream: code length plus the
//              symbol's extra bits (lengths and distances). It sits in the
//              low bits with zeros above, so the decoder shifts the bit
//              buffer by the entry itself (x86 takes shift counts modulo 64).
//   len        code length, 1..15
//   LT         literal: value is the byte
//   EB         end of block (symbol 256)
//   IV         invalid symbol (286, 287, 30, 31): decoding it is a data error
//   value      literal byte, base length or base distance; for the code-length
//              alphabet, the symbol itself
//
// 0 means that no code of at most `bits` bits matches; the code is longer than
// kTableBits (or, for an incomplete code, absent) and decode_long() resolves it.
inline constexpr std::uint32_t kEntryLiteral = 0x8000;
inline constexpr std::uint32_t kEntryEndOfBlock = 0x4000;
inline constexpr std::uint32_t kEntryInvalid = 0x2000;

inline constexpr unsigned kTableBits = 11;
inline constexpr unsigned kTableSize = 1u << kTableBits;

constexpr unsigned entry_length(std::uint32_t entry) { return (entry >> 8) & 15; }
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
  if (symbol < 256) return (symbol << 16) | kEntryLiteral | code;
  if (symbol == kEndOfBlock) return kEntryEndOfBlock | code;
  if (symbol >= kFirstLengthSymbol + kNumLengthSymbols) return kEntryInvalid | code;
  const unsigned i = symbol - kFirstLengthSymbol;
  return (std::uint32_t{kLengthBase[i]} << 16) | (code + kLengthExtra[i]);
}

// bit_reverse11[x]: x with its 11 bits in reverse order. DEFLATE sends Huffman
// codes most-significant bit first into an LSB-first bit stream, so a code c of
// length L appears in the bit buffer as bit_reverse11[c << (11 - L)].
struct BitReverse11 {
  std::uint16_t value[kTableSize];
  constexpr BitReverse11() : value() {
    for (unsigned x = 0; x < kTableSize; ++x) {
      unsigned r = 0;
      for (unsigned b = 0; b < kTableBits; ++b) r |= ((x >> b) & 1u) << (kTableBits - 1 - b);
      value[x] = static_cast<std::uint16_t>(r);
    }
  }
};
inline constexpr BitReverse11 kBitReverse11{};

struct HuffmanTable {
  std::uint32_t mask = 0;  // (1 << bits) - 1
  std::uint32_t bits = 0;  // index width: kTableBits for literal/length codes, else min(longest, kTableBits)
  // Canonical code per length (RFC 1951 section 3.2.2): codes of length L are
  // first_code[L] .. first_code[L] + count[L] - 1, for the symbols sorted[offset[L] ...].
  std::uint16_t first_code[kMaxCodeLength + 1] = {};
  std::uint16_t count[kMaxCodeLength + 1] = {};
  std::uint16_t offset[kMaxCodeLength + 1] = {};
  // Left uninitialised by a new handle: the builder writes every entry that
  // is read afterwards (indexes below 1 << bits, sorted entries of each length).
  std::uint32_t entries[kTableSize];
  std::uint32_t sorted[kNumLitLenSymbols];  // packed entries in canonical order
};

// Builds `table` for `n` code lengths (n <= 288). Incomplete codes are accepted
// (their missing codes fail when decoded); lengths above 15 or an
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
  std::uint16_t next[kMaxCodeLength + 1] = {};
  std::uint32_t code = 0;
  unsigned offset = 0;
  for (unsigned len = 1; len <= kMaxCodeLength; ++len) {
    table.first_code[len] = static_cast<std::uint16_t>(code);
    table.count[len] = count[len];
    table.offset[len] = static_cast<std::uint16_t>(offset);
    next[len] = static_cast<std::uint16_t>(offset);
    offset += count[len];
    code = (code + count[len]) << 1;
  }
  for (unsigned symbol = 0; symbol < n; ++symbol) {
    const unsigned len = lengths[symbol];
    if (len != 0) table.sorted[next[len]++] = make_entry(alphabet, symbol, len);
  }
  // Literal/length tables always span kTableBits, so the fast loop can mask
  // with a constant; the others stop at their longest code.
  const unsigned bits = (alphabet == Alphabet::kLitLen || longest > kTableBits) ? kTableBits : longest;
  table.bits = bits;
  table.mask = (1u << bits) - 1;
  // Built by doubling: at level L the table has 2^L entries, and a code of
  // length L occupies exactly the one whose index is the code reversed.
  // Going from level L-1 to L copies the lower half up, which replicates
  // every shorter code into all indexes whose low bits match it. Entries no
  // code reaches stay 0: prefixes of longer codes, or gaps of an incomplete code.
  table.entries[0] = 0;
  table.entries[1] = 0;
  for (unsigned len = 1; len <= bits; ++len) {
    const unsigned half = 1u << (len - 1);
    if (len > 1) std::copy_n(table.entries, half, table.entries + half);
    unsigned c = table.first_code[len];
    const std::uint32_t* entry = table.sorted + table.offset[len];
    for (unsigned k = 0; k < count[len]; ++k, ++c) {
      table.entries[kBitReverse11.value[c << (kTableBits - len)]] = entry[k];
    }
  }
  return true;
}

// Resolves a code that the table did not (its entry was 0): continues the
// canonical decoding bit by bit after the table's `bits`, up to 15 bits.
// `stream` holds the next stream bits, `available` of them valid.
// Returns 1 with the entry (its length field is the code's length), 0 when more
// than `available` bits are needed, -1 when no code matches.
constexpr int decode_long(const HuffmanTable& table, std::uint64_t stream, unsigned available,
                          std::uint32_t& entry) {
  unsigned len = table.bits;
  std::uint32_t code = kBitReverse11.value[(stream & table.mask) << (kTableBits - len)];
  while (++len <= kMaxCodeLength) {
    if (available < len) return 0;
    code = (code << 1) | ((stream >> (len - 1)) & 1u);
    const std::uint32_t index = code - table.first_code[len];
    if (index < table.count[len]) {
      entry = table.sorted[table.offset[len] + index];
      return 1;
    }
  }
  return -1;
}

// The fixed codes of RFC 1951 section 3.2.6, built at compile time.
extern const HuffmanTable kFixedLitLenTable;
extern const HuffmanTable kFixedDistTable;

}  // namespace flate
