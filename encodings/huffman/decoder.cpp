// Canonical code assignment and the single-probe lookup table.
//
// CHD assigns canonical codes from the longest length down, so longer codes
// take the numerically smaller values (the reverse of DEFLATE, RFC 1951
// 3.2.2). Walking lengths from max_bits to 2, the codes of length L occupy
// [first[L], first[L] + count[L]); halving that end gives the first code one
// bit shorter. The end must be even at every length from 2 up, otherwise a
// shorter code would share its prefix with a longer one. Length 1 is not
// tested, so an incomplete code (unused prefixes) is allowed; those table
// entries stay 0 and decode as invalid.
#include <algorithm>
#include <cstring>

#include "khuff_internal.h"

namespace khuff {

int32_t build_table(const uint8_t* lengths, uint32_t num_codes, uint32_t max_bits, uint16_t* lookup) {
  uint32_t count[KHUFF_MAX_BITS + 1] = {};
  for (uint32_t s = 0; s < num_codes; ++s) {
    if (lengths[s] > max_bits) [[unlikely]]
      return KHUFF_ERR_DATA;
    ++count[lengths[s]];
  }

  uint32_t next[KHUFF_MAX_BITS + 1] = {};
  uint32_t start = 0;
  for (uint32_t len = max_bits; len >= 2; --len) {
    if (((start + count[len]) & 1) != 0) [[unlikely]]
      return KHUFF_ERR_DATA;
    next[len] = start;
    start = (start + count[len]) >> 1;
  }
  next[1] = start;

  // The decoder indexes the table with max_bits bits, so only its first
  // 1 << max_bits entries matter. Clear them when codes leave some unreached.
  const uint64_t table_size = uint64_t{1} << max_bits;
  uint64_t coverage = 0;
  for (uint32_t len = 1; len <= max_bits; ++len) coverage += uint64_t{count[len]} << (max_bits - len);
  if (coverage < table_size) std::memset(lookup, 0, table_size * sizeof(uint16_t));

  // Codes are handed out in increasing symbol order within each length. A
  // code whose range ends past the table means the lengths oversubscribe the
  // code space; nothing is written for it.
  for (uint32_t s = 0; s < num_codes; ++s) {
    const uint32_t len = lengths[s];
    if (len == 0) continue;
    const uint32_t shift = max_bits - len;
    const uint64_t first = uint64_t{next[len]++} << shift;
    const uint64_t span = uint64_t{1} << shift;
    if (first + span > table_size) [[unlikely]]
      return KHUFF_ERR_DATA;
    const auto entry = static_cast<uint16_t>((s << kSymbolShift) | len);
    std::fill_n(lookup + first, span, entry);
  }
  return KHUFF_OK;
}

}  // namespace khuff

extern "C" {

int32_t khuff_dec_init(khuff_dec* dec, uint32_t num_codes, uint32_t max_bits, uint16_t* lookup,
                       uint64_t lookup_len) {
  if (dec == nullptr || lookup == nullptr) return KHUFF_ERR_ARG;
  if (num_codes < 1 || num_codes > KHUFF_MAX_CODES || max_bits < 1 || max_bits > KHUFF_MAX_BITS ||
      lookup_len < (uint64_t{1} << max_bits))
    return KHUFF_ERR_ARG;
  dec->lookup = lookup;
  dec->lookup_len = lookup_len;
  dec->num_codes = num_codes;
  dec->max_bits = max_bits;
  std::memset(dec->bits, 0, sizeof dec->bits);
  return KHUFF_OK;
}

int32_t khuff_dec_build(khuff_dec* dec) {
  if (dec == nullptr || !khuff::params_ok(*dec)) return KHUFF_ERR_ARG;
  return khuff::build_table(dec->bits, dec->num_codes, dec->max_bits, dec->lookup);
}

uint32_t khuff_dec_decode_one(const khuff_dec* dec, khuff_bits* reader) {
  // The record is the caller's: re-check what keeps the index of max_bits
  // bits inside the table.
  if (dec == nullptr || reader == nullptr || !khuff::params_ok(*dec)) return 0;
  return khuff::decode_one(dec->lookup, dec->max_bits, *reader);
}

}  // extern "C"
