// FSE (tANS) table descriptions: reading the normalized counts of a table
// header and building the decoding table from them (RFC 8878 section 4.1.1).
// Shared by the Huffman weight decoder and the three sequence codes. The
// builder is constexpr so that the predefined tables are made by the same code.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kzstd_bits.h"
#include "kzstd_internal.h"

// Reads a table header into counts[0..max_symbol]. Returns 0 with the accuracy
// log and the header's size in bytes, -1 when a count runs past the input, or
// -2 for an accuracy log above max_log, too many symbols, or counts that do
// not add up to the table size.
KZSTD_INLINE int kzstd_fse_read_counts(int16_t* counts, uint32_t max_symbol, uint32_t max_log,
                                       const uint8_t* data, uint64_t size, uint32_t* log_out,
                                       uint64_t* consumed) {
  const uint64_t size_bits = size * 8;
  const uint32_t log = (kzstd_rd32_safe(data, size, 0) & 15) + 5;
  if (log > max_log) return -2;
  uint64_t bitpos = 4;
  int32_t remaining = (1 << log) + 1;
  int32_t threshold = 1 << log;
  uint32_t nbits = log + 1;
  uint32_t symbol = 0;
  while (remaining > 1 && symbol <= max_symbol) {
    const uint32_t v = kzstd_rd32_safe(data, size, bitpos >> 3) >> (bitpos & 7);
    // Values below `small` take one bit fewer (RFC 8878 4.1.1).
    const int32_t small = 2 * threshold - 1 - remaining;
    int32_t value = static_cast<int32_t>(v & static_cast<uint32_t>(threshold - 1));
    if (value < small) {
      bitpos += nbits - 1;
    } else {
      value = static_cast<int32_t>(v & static_cast<uint32_t>(2 * threshold - 1));
      if (value >= threshold) value -= small;
      bitpos += nbits;
    }
    if (bitpos > size_bits) return -1;
    const int32_t count = value - 1;
    counts[symbol++] = static_cast<int16_t>(count);
    remaining -= count < 0 ? -count : count;
    if (count == 0) {
      // A zero count is followed by 2-bit repeat fields: each adds that many
      // more zero counts, and 3 means another field follows.
      for (;;) {
        const uint32_t rep = (kzstd_rd32_safe(data, size, bitpos >> 3) >> (bitpos & 7)) & 3;
        bitpos += 2;
        if (bitpos > size_bits) return -1;
        if (symbol + rep > max_symbol + 1) return -2;
        for (uint32_t i = 0; i < rep; ++i) counts[symbol++] = 0;
        if (rep != 3) break;
      }
    }
    while (remaining < threshold) {
      --nbits;
      threshold >>= 1;
    }
  }
  if (remaining != 1) return -2;
  while (symbol <= max_symbol) counts[symbol++] = 0;
  *log_out = log;
  *consumed = (bitpos + 7) >> 3;
  return 0;
}

// Builds the 2^log-state decoding table of symbol_count counts (each -1 or
// more; -1 is a probability below one and takes one state at the top of the
// table), handing each state to `emit` as (state, symbol, bit count,
// baseline) in state order, so that callers store whatever entry layout they
// decode with. Returns 0, or -2 when the counts do not fill the table exactly.
template <typename Emit>
KZSTD_INLINE constexpr int kzstd_fse_spread(const int16_t* counts, uint32_t symbol_count, uint32_t log,
                                            Emit&& emit) {
  const uint32_t size = 1u << log;
  const uint32_t mask = size - 1;
  const uint32_t step = (size >> 1) + (size >> 3) + 3;
  uint16_t next[256];
  uint8_t symbol_at[512 + 8];  // the spread: symbol of each state
  int32_t high = static_cast<int32_t>(size) - 1;
  uint32_t filled = 0;  // states claimed by all counts together
  bool low_probability = false;
  for (uint32_t s = 0; s < symbol_count; ++s) {
    const int32_t c = counts[s];
    if (c < -1) return -2;
    if (c == -1) {
      if (high < 0) return -2;
      symbol_at[high--] = static_cast<uint8_t>(s);
      next[s] = 1;
      low_probability = true;
      ++filled;
    } else {
      next[s] = static_cast<uint16_t>(c);
      filled += static_cast<uint32_t>(c);
    }
  }
  // Counts read from a stream always fill the table exactly; checking here as
  // well keeps hand-made counts from overrunning or endlessly spreading.
  if (filled != size) return -2;
  if (!low_probability && size > 7) {
    // Every position is free: lay the symbols out in order, 8 bytes at a
    // time (the row has room for the overshoot), then scatter the row with
    // the usual step, two entries at a time.
    uint8_t row[512 + 8];
    uint32_t n = 0;
    for (uint32_t s = 0; s < symbol_count; ++s) {
      const uint64_t run = s * 0x0101010101010101ull;
      const uint32_t c = static_cast<uint32_t>(counts[s]);
      for (uint32_t i = 0; i < c; i += 8) {
        if (std::is_constant_evaluated()) {
          for (uint32_t j = 0; j < 8; ++j) row[n + i + j] = static_cast<uint8_t>(s);
        } else {
          std::memcpy(row + n + i, &run, 8);
        }
      }
      n += c;
    }
    uint32_t pos = 0;
    for (uint32_t i = 0; i < size; i += 2) {
      symbol_at[pos] = row[i];
      symbol_at[(pos + step) & mask] = row[i + 1];
      pos = (pos + 2 * step) & mask;
    }
  } else {
    uint32_t pos = 0;
    for (uint32_t s = 0; s < symbol_count; ++s) {
      for (int32_t i = 0; i < counts[s]; ++i) {
        symbol_at[pos] = static_cast<uint8_t>(s);
        do pos = (pos + step) & mask;
        while (static_cast<int32_t>(pos) > high);
      }
    }
    if (pos != 0) return -2;
  }
  // A symbol with count c owns states c .. 2c-1 of its sub-range; each takes
  // enough bits to reach the next state range of the table.
  // Tables too small to spread (logs 0, 1 and 3, probe only) may repeat a
  // symbol and leave n above 2^(log+1); the mask keeps that defined.
  auto state = [&](uint32_t u, uint32_t s, uint32_t n) {
    const uint32_t nb = (log - (31 - static_cast<uint32_t>(std::countl_zero(n | 1)))) & 31;
    emit(u, s, nb, static_cast<uint16_t>((n << nb) - size));
  };
  if (size == 1) {
    state(0, symbol_at[0], next[symbol_at[0]]);
    return 0;
  }
  // Two states at a time: both counters are read at once and the second
  // corrected when the symbols match, so that a run of one symbol waits on
  // its counter half as often.
  for (uint32_t u = 0; u < size; u += 2) {
    const uint32_t s0 = symbol_at[u], s1 = symbol_at[u + 1];
    const uint32_t n0 = next[s0];
    const uint32_t n1 = next[s1] + (s0 == s1 ? 1u : 0u);
    next[s0] = static_cast<uint16_t>(n0 + 1);
    next[s1] = static_cast<uint16_t>(n1 + 1);
    state(u, s0, n0);
    state(u + 1, s1, n1);
  }
  return 0;
}

// The same into the plain entry layout.
KZSTD_INLINE constexpr int kzstd_fse_build(kzstd_fse_entry* table, const int16_t* counts,
                                           uint32_t symbol_count, uint32_t log) {
  return kzstd_fse_spread(counts, symbol_count, log, [table](uint32_t u, uint32_t s, uint32_t nb, uint16_t base) {
    table[u] = {base, static_cast<uint8_t>(s), static_cast<uint8_t>(nb)};
  });
}
