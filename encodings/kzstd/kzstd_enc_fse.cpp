// FSE for the encoder (RFC 8878 section 4.1): normalizing a histogram to a
// table size, the compression table that mirrors the decoder's spread, the
// table header, and closing a bit stream.
#include <bit>
#include <cstring>

#include "kzstd_enc.h"

uint64_t kzstd_wbits_close(kzstd_wbits& w) {
  // The end mark: the decoder finds the stream's start below the highest set
  // bit of the last byte.
  w.acc |= uint64_t{1} << w.count;
  ++w.count;
  while (w.count > 0) {
    if (w.written >= w.capacity) {
      w.overflow = 1;
      break;
    }
    w.dst[w.written++] = static_cast<uint8_t>(w.acc);
    w.acc >>= 8;
    w.count = w.count > 8 ? w.count - 8 : 0;
  }
  return w.overflow ? 0 : w.written;
}

int kzstd_fse_normalize(const uint32_t* counts, uint32_t symbols, uint32_t total, uint32_t log,
                        int16_t* normalized) {
  const uint32_t size = 1u << log;
  uint32_t sum = 0, largest = 0;
  for (uint32_t s = 0; s < symbols; ++s) {
    if (counts[s] > counts[largest]) largest = s;
    if (counts[s] == 0) {
      normalized[s] = 0;
      continue;
    }
    uint32_t q = static_cast<uint32_t>((uint64_t{size} * counts[s]) / total);
    if (q == 0) q = 1;
    normalized[s] = static_cast<int16_t>(q);
    sum += q;
  }
  // The rounding error goes to the most frequent symbol, whose relative
  // cost changes least.
  const int32_t fixed = normalized[largest] + static_cast<int32_t>(size) - static_cast<int32_t>(sum);
  if (fixed <= 0 || fixed == static_cast<int32_t>(size)) return 0;
  normalized[largest] = static_cast<int16_t>(fixed);
  return 1;
}

int kzstd_fse_build_ct(kzstd_fse_ctable* ct, const int16_t* normalized, uint32_t symbols, uint32_t log) {
  const uint32_t size = 1u << log;
  const uint32_t mask = size - 1;
  const uint32_t step = (size >> 1) + (size >> 3) + 3;
  uint8_t symbol_at[512];
  uint32_t high = size;  // positions from `high` up are taken by counts of -1
  for (uint32_t s = 0; s < symbols; ++s) {
    if (normalized[s] == -1) {
      if (high == 0) return -2;
      symbol_at[--high] = static_cast<uint8_t>(s);
    }
  }
  // Same spread as the decoder's table construction, so that both sides
  // agree on which symbol owns each state.
  uint32_t pos = 0;
  for (uint32_t s = 0; s < symbols; ++s) {
    for (int32_t i = 0; i < normalized[s]; ++i) {
      if (pos >= high) return -2;
      symbol_at[pos] = static_cast<uint8_t>(s);
      do pos = (pos + step) & mask;
      while (pos >= high);
    }
  }
  if (pos != 0) return -2;
  // Each symbol's states in ascending position order, symbols one after another.
  uint32_t first[257];
  uint32_t at = 0;
  for (uint32_t s = 0; s < symbols; ++s) {
    first[s] = at;
    at += normalized[s] == -1 ? 1u : static_cast<uint32_t>(normalized[s]);
  }
  if (at != size) return -2;
  uint32_t next[256];
  std::memcpy(next, first, symbols * sizeof(uint32_t));
  for (uint32_t u = 0; u < size; ++u) ct->states[next[symbol_at[u]]++] = static_cast<uint16_t>(size + u);
  for (uint32_t s = 0; s < symbols; ++s) {
    const int32_t q = normalized[s];
    auto& t = ct->symbol[s];
    if (q == -1 || q == 1) {
      t.delta_bits = static_cast<int32_t>((log << 16) - size);
      t.delta_find = static_cast<int32_t>(first[s]) - 1;
    } else if (q > 1) {
      const uint32_t k = log - static_cast<uint32_t>(std::bit_width(static_cast<uint32_t>(q)) - 1);
      t.delta_bits = static_cast<int32_t>((k << 16) - (static_cast<uint32_t>(q) << k));
      t.delta_find = static_cast<int32_t>(first[s]) - q;
    } else {
      // Absent: never encoded; a harmless transform keeps the table defined.
      t.delta_bits = static_cast<int32_t>(((log + 1) << 16) - size);
      t.delta_find = 0;
    }
  }
  ct->log = log;
  return 0;
}

uint64_t kzstd_fse_write_counts(uint8_t* dst, uint64_t room, const int16_t* normalized, uint32_t symbols,
                                uint32_t log) {
  while (symbols > 0 && normalized[symbols - 1] == 0) --symbols;
  // A forward bit writer with plain byte stores: headers are short.
  uint64_t acc = log - 5;
  uint32_t held = 4;
  uint64_t written = 0;
  auto put = [&](uint32_t value, uint32_t n) {
    acc |= uint64_t{value} << held;
    held += n;
    while (held >= 8) {
      if (written < room) dst[written] = static_cast<uint8_t>(acc);
      ++written;
      acc >>= 8;
      held -= 8;
    }
  };
  int32_t remaining = (1 << log) + 1;
  int32_t threshold = 1 << log;
  uint32_t nbits = log + 1;
  uint32_t s = 0;
  while (remaining > 1 && s < symbols) {
    const int32_t count = normalized[s++];
    // Each count is sent as count + 1 in nbits or nbits - 1 bits: values
    // below `small` need one bit fewer (RFC 8878 4.1.1).
    const uint32_t value = static_cast<uint32_t>(count + 1);
    const uint32_t small = static_cast<uint32_t>(2 * threshold - 1 - remaining);
    if (value < small) {
      put(value, nbits - 1);
    } else if (value < static_cast<uint32_t>(threshold)) {
      put(value, nbits);
    } else {
      put(value + small, nbits);
    }
    remaining -= count < 0 ? -count : count;
    if (count == 0) {
      // Zero counts that follow go in 2-bit repeat fields; 3 means another follows.
      uint32_t run = 0;
      while (s + run < symbols && normalized[s + run] == 0) ++run;
      s += run;
      while (run >= 3) {
        put(3, 2);
        run -= 3;
      }
      put(run, 2);
    }
    while (remaining < threshold) {
      --nbits;
      threshold >>= 1;
    }
  }
  if (remaining != 1 || s != symbols) return 0;
  if (held > 0) put(0, 8 - held);
  return written <= room ? written : 0;
}
