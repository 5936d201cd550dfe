// The two CHD encodings of a code-length table.
//
// Run-length form: fields of one width w (3 bits for codes up to 7 bits, 4
// up to 15, 5 for 16). A field other than 1 is the next length; 1 escapes:
// a following 1 means a literal length 1, any other value b is followed by
// a count r and stands for r + 3 lengths of b.
//
// Packed form: the lengths are themselves Huffman-coded with a small code of
// 24 symbols (at most 6 bits) whose lengths come first in 3-bit fields.
// Small symbol k >= 1 is a length of k - 1; small symbol 0 repeats the last
// length 2 to 8 times (3-bit count), or 9 and more with a wider count.
#include <algorithm>
#include <bit>
#include <cstring>

#include "khuff_internal.h"

namespace {

constexpr uint32_t kSmallCodes = 24;
constexpr uint32_t kSmallMaxBits = 6;
constexpr uint32_t kSmallTableSize = 1u << kSmallMaxBits;
constexpr int32_t kSmallLengthBits = 3;
constexpr uint32_t kSmallListEnd = 7;
constexpr int32_t kRunBits = 3;
constexpr uint32_t kLongRun = 7;

int32_t rle_field_width(uint32_t max_bits) { return max_bits <= 7 ? 3 : max_bits <= 15 ? 4 : 5; }

// Width of a long run count: just enough for the longest run a table of
// num_codes lengths can need (16 codes: 3 bits, 256 codes: 8 bits).
int32_t long_run_width(uint32_t num_codes) {
  return static_cast<int32_t>(std::bit_width(std::max(num_codes, 10u) - 9));
}

void set_lengths(uint8_t* lengths, uint32_t num_codes, uint32_t& next, uint32_t run, uint32_t length) {
  const uint32_t n = std::min(run, num_codes - next);
  std::memset(lengths + next, static_cast<int>(length), n);
  next += n;
}

}  // namespace

extern "C" {

int32_t khuff_read_tree_rle(khuff_dec* dec, khuff_bits* reader) {
  if (dec == nullptr || reader == nullptr || !khuff::params_ok(*dec)) return KHUFF_ERR_ARG;
  khuff_bits& br = *reader;
  const int32_t w = rle_field_width(dec->max_bits);
  std::memset(dec->bits, 0, sizeof dec->bits);
  uint32_t next = 0;
  while (next < dec->num_codes) {
    const uint32_t a = khuff::read(br, w);
    if (a != 1) {
      dec->bits[next++] = static_cast<uint8_t>(a);
    } else {
      const uint32_t b = khuff::read(br, w);
      if (b == 1) {
        dec->bits[next++] = 1;
      } else {
        const uint32_t r = khuff::read(br, w);
        set_lengths(dec->bits, dec->num_codes, next, r + 3, b);
      }
    }
    if (br.overflow != 0) return KHUFF_ERR_DATA;
  }
  return khuff_dec_build(dec);
}

int32_t khuff_read_lengths_packed(khuff_bits* reader, uint32_t num_codes, uint8_t* lengths) {
  if (reader == nullptr || lengths == nullptr || num_codes < 1 || num_codes > KHUFF_MAX_CODES) return KHUFF_ERR_ARG;
  khuff_bits& br = *reader;

  // The small code lives on the stack: 24 lengths and a 64-entry table.
  uint8_t small_bits[kSmallCodes] = {};
  uint16_t small_table[kSmallTableSize];
  small_bits[0] = static_cast<uint8_t>(khuff::read(br, kSmallLengthBits));
  const uint32_t skip = khuff::read(br, kSmallLengthBits);
  for (uint32_t k = skip + 1; k < kSmallCodes; ++k) {
    const uint32_t v = khuff::read(br, kSmallLengthBits);
    if (v == kSmallListEnd) break;
    small_bits[k] = static_cast<uint8_t>(v);
  }
  if (br.overflow != 0) return KHUFF_ERR_DATA;
  // A length of 7 for small symbol 0 exceeds the 6-bit limit and fails here.
  if (const int32_t rc = khuff::build_table(small_bits, kSmallCodes, kSmallMaxBits, small_table); rc != 0)
    return rc;

  const int32_t run_width = long_run_width(num_codes);
  std::memset(lengths, 0, num_codes);
  uint32_t last = 0;
  uint32_t next = 0;
  while (next < num_codes) {
    const uint32_t k = khuff::decode_one(small_table, kSmallMaxBits, br);
    if (br.overflow != 0) return KHUFF_ERR_DATA;
    if (k != 0) {
      last = k - 1;
      lengths[next++] = static_cast<uint8_t>(last);
    } else {
      const uint32_t r = khuff::read(br, kRunBits);
      const uint32_t run = r == kLongRun ? khuff::read(br, run_width) + 9 : r + 2;
      set_lengths(lengths, num_codes, next, run, last);
    }
  }
  // The count fields of a final run are read after the last symbol check.
  return br.overflow != 0 ? KHUFF_ERR_DATA : KHUFF_OK;
}

int32_t khuff_read_tree_packed(khuff_dec* dec, khuff_bits* reader) {
  if (dec == nullptr || reader == nullptr || !khuff::params_ok(*dec)) return KHUFF_ERR_ARG;
  if (const int32_t rc = khuff_read_lengths_packed(reader, dec->num_codes, dec->bits); rc != 0) return rc;
  std::memset(dec->bits + dec->num_codes, 0, sizeof dec->bits - dec->num_codes);
  return khuff_dec_build(dec);
}

}  // extern "C"
