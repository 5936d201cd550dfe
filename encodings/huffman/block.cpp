// Whole-buffer decoding of a "huff" hunk: a packed code-length table, then
// one code per output byte.
//
// The loop keeps the reader in locals with a 64-bit left-aligned bit
// buffer. While 8 more bytes lie inside the span it refills with one
// big-endian word load, which leaves at least 56 valid bits: enough for
// three codes of up to 16 bits. Near the end of the span it refills byte by
// byte, reading zeros past the end exactly as the public reader does. The
// reader's fields are written back once, in the same form the public reader
// would have left them.
#include <bit>
#include <cstring>

#include "khuff_internal.h"

namespace {

constexpr int kFastRefillMin = 56;
constexpr int kCodesPerRefill = 3;
static_assert(kCodesPerRefill * KHUFF_MAX_BITS <= kFastRefillMin, "codes per refill must fit the refilled bits");

uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

struct BlockState {
  const uint8_t* data;
  uint64_t length;
  uint64_t position;
  uint64_t buffer;  // left-aligned; bits below `count` may hold a copy of the next byte's top bits
  int count;        // valid bits in buffer
  uint32_t bad;     // an index no code reaches was met
};

// One probe. Entries of a successfully built table have lengths 1..max_bits,
// or 0 where no code reaches: then the symbol is 0 and one bit is consumed.
[[gnu::always_inline]] inline uint8_t decode(BlockState& s, const uint16_t* lookup, uint32_t max_bits) {
  const uint32_t entry = lookup[s.buffer >> (64 - max_bits)];
  uint32_t len = entry & khuff::kLengthMask;
  s.bad |= static_cast<uint32_t>(len == 0);
  len += static_cast<uint32_t>(len == 0);
  s.buffer <<= len;
  s.count -= static_cast<int>(len);
  return static_cast<uint8_t>(entry >> khuff::kSymbolShift);
}

}  // namespace

extern "C" int32_t khuff_decode_block(khuff_dec* dec, khuff_bits* reader, uint8_t* out, uint64_t out_len) {
  if (dec == nullptr || reader == nullptr || out == nullptr) return KHUFF_ERR_ARG;
  if (const int32_t rc = khuff_read_tree_packed(dec, reader); rc != 0) return rc;
  return khuff_decode_symbols(dec, reader, out, out_len);
}

extern "C" int32_t khuff_decode_symbols(const khuff_dec* dec, khuff_bits* reader, uint8_t* out, uint64_t out_len) {
  if (dec == nullptr || reader == nullptr || out == nullptr || !khuff::params_ok(*dec)) return KHUFF_ERR_ARG;
  const uint16_t* lookup = dec->lookup;
  const uint32_t max_bits = dec->max_bits;
  khuff_bits& br = *reader;
  BlockState s{br.data, br.length, br.position, uint64_t{br.accumulator} << 32, br.available, 0};

  uint64_t i = 0;
  // Fast part: word refills while 8 bytes remain in the span.
  while (out_len - i >= kCodesPerRefill && s.position < s.length && s.length - s.position >= 8) {
    s.buffer |= load_be64(s.data + s.position) >> s.count;
    s.position += static_cast<uint64_t>((63 - s.count) >> 3);
    s.count |= kFastRefillMin;
    out[i] = decode(s, lookup, max_bits);
    out[i + 1] = decode(s, lookup, max_bits);
    out[i + 2] = decode(s, lookup, max_bits);
    i += kCodesPerRefill;
  }
  // Tail: byte refills, zeros past the end of the span.
  for (; i < out_len; ++i) {
    if (s.count < static_cast<int>(max_bits)) {
      while (s.count <= kFastRefillMin) {
        if (s.position < s.length) s.buffer |= uint64_t{s.data[s.position]} << (kFastRefillMin - s.count);
        ++s.position;
        s.count += 8;
      }
    }
    out[i] = decode(s, lookup, max_bits);
  }

  // Bits removed: every byte loaded added 8, every code took its length.
  const uint64_t removed = (s.position - br.position) * 8 + static_cast<uint64_t>(br.available) -
                           static_cast<uint64_t>(s.count);
  // Write back in the public reader's form: at most 32 bits held, whole
  // bytes beyond that given back to the span.
  const int give_back = s.count > 32 ? (s.count - 32 + 7) >> 3 : 0;
  const int available = s.count - 8 * give_back;
  const uint64_t position = s.position - static_cast<uint64_t>(give_back);
  const uint32_t top = static_cast<uint32_t>(s.buffer >> 32);
  br.accumulator = available == 0 ? 0 : top & (~uint32_t{0} << (32 - available));
  br.available = available;
  br.position = position;
  br.consumed += removed;
  if (s.bad != 0 || khuff::over_read(br.consumed, br.length)) {
    br.overflow = 1;
    return KHUFF_ERR_DATA;
  }
  return KHUFF_OK;
}
