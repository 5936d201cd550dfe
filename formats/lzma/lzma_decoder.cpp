// Raw LZMA decoding into a buffer of known size: the packet loop (literals,
// matches, repeated matches) over the range decoder, with the output buffer
// serving as the dictionary.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "k7z_lzma.h"
#include "lzma_constants.h"
#include "lzma_decoder_internal.h"
#include "match_copy.h"
#include "range_decoder.h"

namespace k7z::lzma {
namespace {

// The input is read without bounds checks while at least kInputMargin bytes
// remain before its end: no packet consumes more than kMaxPacketBits bytes,
// and each decision may look at the byte after the last one consumed. The
// last bytes are then copied to a zero-padded local buffer and decoding goes
// on there; reading past the real end shows as a cursor beyond the copied
// bytes, which is checked between packets.
constexpr size_t kInputMargin = 64;
static_assert(kInputMargin >= kMaxPacketBits + 1);

// Where packets may start without a bounds check, and the padded copy of the
// input's last bytes.
class InputWindow {
 public:
  InputWindow(const uint8_t* in, size_t size) : end_(in + size), limit_(end_ - std::min(size, kInputMargin)) {}

  // Packets may start at or before limit().
  const uint8_t* limit() const { return limit_; }
  bool in_tail() const { return in_tail_; }
  // True when the cursor went past the real end of the input.
  bool overrun(const uint8_t* cursor) const { return in_tail_ && cursor > end_; }

  // Moves the bytes from `cursor` to the end into the padded buffer and
  // returns the cursor's place there.
  const uint8_t* enter_tail(const uint8_t* cursor) {
    const auto rest = static_cast<size_t>(end_ - cursor);
    std::memset(tail_, 0, sizeof tail_);
    std::memcpy(tail_, cursor, rest);
    end_ = tail_ + rest;
    limit_ = end_;
    in_tail_ = true;
    return tail_;
  }

 private:
  const uint8_t* end_;
  const uint8_t* limit_;
  bool in_tail_ = false;
  uint8_t tail_[2 * kInputMargin];
};

bool properties_valid(const klzma_dec& d) {
  return d.lc <= 4 && d.lp <= 4 && d.pb <= 4 && d.lc + d.lp <= kMaxLcPlusLp && d.dict_size >= 4096;
}

// Length coder: 2 + (0..7 | 8..15 | 16..271); returned without the 2.
template <class Rc>
[[gnu::always_inline]] inline uint32_t decode_len(Rc& rc, uint16_t* coder, uint32_t pos_state) {
  if (rc.is_zero(coder[kLenChoice]))
    return rc.template tree<kLenLowBits>(coder + kLenLow + (pos_state << kLenLowBits));
  if (rc.is_zero(coder[kLenChoice2]))
    return kLenLowSymbols + rc.template tree<kLenMidBits>(coder + kLenMid + (pos_state << kLenMidBits));
  return kLenLowSymbols + kLenMidSymbols + rc.template tree<kLenHighBits>(coder + kLenHigh);
}

// The length of a new match, as decode_len, and the root probability of the
// distance slot tree that the length selects (see decode_distance), picked by
// the length's last bit.
template <class Rc>
[[gnu::always_inline]] inline uint32_t decode_match_len(Rc& rc, uint16_t* probs, uint32_t pos_state,
                                                        uint32_t& slot_root_p) {
  uint16_t* const coder = probs + kMatchLen;
  const uint16_t* const roots = probs + kDistSlot + 1;
  if (rc.is_zero(coder[kLenChoice])) {
    uint16_t* const low = coder + kLenLow + (pos_state << kLenLowBits);
    const auto root_for = [roots](uint32_t len) -> uint32_t {
      return roots[std::min(len, kLenToDistStates - 1) << kDistSlotBits];
    };
    return rc.template tree<kLenLowBits>(low, low[1], root_for, slot_root_p);
  }
  slot_root_p = roots[(kLenToDistStates - 1) << kDistSlotBits];
  if (rc.is_zero(coder[kLenChoice2]))
    return kLenLowSymbols + rc.template tree<kLenMidBits>(coder + kLenMid + (pos_state << kLenMidBits));
  return kLenLowSymbols + kLenMidSymbols + rc.template tree<kLenHighBits>(coder + kLenHigh);
}

// A new match distance, zero-based (distance - 1); 0xFFFFFFFF is the end marker.
// `cur` is where the match will be written.
// The reverse trees read up to 2^(bits + 1) entries from their start (see
// reverse_tree); for the last special slot (13: 5 bits from offset
// 96 - 13 - 1) and for the align tree these stay among the initialised base
// probabilities.
static_assert(kDistSpecial + (3u << 5) - 13 - 1 + (2u << 5) <= kBaseProbs);
static_assert(kAlign + (2u << kAlignBits) <= kBaseProbs);
template <class Rc>
[[gnu::always_inline]] inline uint32_t decode_distance(Rc& rc, uint16_t* probs, uint32_t len, uint32_t slot_root_p,
                                                       const uint8_t* cur) {
  const uint32_t len_state = std::min(len, kLenToDistStates - 1);
  const uint32_t slot = rc.template tree<kDistSlotBits>(probs + kDistSlot + (len_state << kDistSlotBits), slot_root_p);
  if (slot < kStartDistModelSlot) return slot;
  const uint32_t footer_bits = (slot >> 1) - 1;
  uint32_t dist = (2 | (slot & 1)) << footer_bits;
  if (slot < kEndDistModelSlot) return dist + rc.reverse_tree(probs + kDistSpecial + dist - slot - 1, footer_bits);
  dist += rc.direct(footer_bits - kAlignBits) << kAlignBits;
  // Far matches often miss the cache. The source is now known to within 16
  // bytes, so start loading it while the 4 align bits are decoded. (Integer
  // arithmetic: the address may lie outside the output for a bad stream, and
  // a prefetch never faults.)
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(cur) - dist - 8));
  return dist + rc.reverse_tree(probs + kAlign, kAlignBits);
}

template <class Select>
int decode(const klzma_dec& d, uint16_t* probs, uint8_t* out, uint32_t out_size, const uint8_t* in,
           size_t in_size) {
  std::fill_n(probs, kLiteral + (kLiteralCoderSize << (d.lc + d.lp)), kProbInit);

  // Byte 0 is the encoder's initial carry byte, always 0 (checked by the
  // caller); bytes 1..4 are the initial code, most significant first.
  RangeDecoder<Select> rc{0xFFFFFFFFu,
                          static_cast<uint32_t>(in[1]) << 24 | static_cast<uint32_t>(in[2]) << 16 |
                              static_cast<uint32_t>(in[3]) << 8 | in[4],
                          in + 5};

  InputWindow window(in, in_size);
  if (in_size - 5 < kInputMargin) rc.in = window.enter_tail(rc.in);
  const uint8_t* in_limit = window.limit();

  const uint32_t pb_mask = (1u << d.pb) - 1;
  const uint32_t lp_mask = (1u << d.lp) - 1;
  const uint32_t lc = d.lc;
  const uint32_t dict_size = d.dict_size;

  uint32_t state = 0;
  uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;  // zero-based distances
  uint32_t pos = 0;
  uint32_t prev_byte = 0;

  while (pos < out_size) {
    if (rc.in > in_limit) [[unlikely]] {
      if (window.in_tail()) return KLZMA_BAD_DATA;  // read past the end of the input
      rc.in = window.enter_tail(rc.in);
      in_limit = window.limit();
    }
    const uint32_t pos_state = pos & pb_mask;

    if (rc.is_zero(probs[kIsMatch + (state << kMaxPosBits) + pos_state])) {
      uint16_t* lit = probs + kLiteral + kLiteralCoderSize * (((pos & lp_mask) << lc) + (prev_byte >> (8 - lc)));
      if (state < kLiteralStates)
        prev_byte = rc.template tree<8>(lit);
      else
        prev_byte = rc.matched_literal(lit, out[pos - rep0 - 1]);
      out[pos++] = static_cast<uint8_t>(prev_byte);
      state = next_after_literal(state);
      continue;
    }

    uint32_t len;
    if (rc.is_zero(probs[kIsRep + state])) {
      uint32_t slot_root_p;
      len = decode_match_len(rc, probs, pos_state, slot_root_p);
      state = next_after_match(state);
      const uint32_t dist = decode_distance(rc, probs, len, slot_root_p, out + pos);
      // Also rejects the end marker (0xFFFFFFFF): the output size alone ends
      // a stream.
      if (dist >= pos || dist >= dict_size) return KLZMA_BAD_DATA;
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      rep0 = dist;
    } else {
      // Every repeat distance was checked when it was new; the initial ones
      // (distance 1) need one byte of output.
      if (pos == 0) return KLZMA_BAD_DATA;
      if (rc.is_zero(probs[kIsRepG0 + state])) {
        if (rc.is_zero(probs[kIsRep0Long + (state << kMaxPosBits) + pos_state])) {
          state = next_after_short_rep(state);
          prev_byte = out[pos - rep0 - 1];
          out[pos++] = static_cast<uint8_t>(prev_byte);
          continue;
        }
      } else {
        uint32_t dist;
        if (rc.is_zero(probs[kIsRepG1 + state])) {
          dist = rep1;
        } else {
          if (rc.is_zero(probs[kIsRepG2 + state])) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      len = decode_len(rc, probs + kRepLen, pos_state);
      state = next_after_rep(state);
    }

    len = std::min(len + kMatchMinLen, out_size - pos);
    copy_match(out + pos, out + out_size, rep0 + 1, len);
    pos += len;
    prev_byte = out[pos - 1];
  }
  if (window.overrun(rc.in)) return KLZMA_BAD_DATA;
  return KLZMA_OK;
}

// The checks shared by both entry points; > 0 means "go on decoding".
int check_arguments(const klzma_dec* dec, const uint8_t* out, uint64_t out_size, const uint8_t* in,
                    uint64_t in_size) {
  if (dec == nullptr || out == nullptr || in == nullptr) return KLZMA_BAD_ARG;
  if (out_size == 0) return KLZMA_OK;
  if (out_size >> 32 != 0) return KLZMA_BAD_ARG;
  if (!properties_valid(*dec)) return KLZMA_BAD_ARG;
  if (in_size <= 4 || in[0] != 0) return KLZMA_BAD_DATA;
  return 1;
}

template <class Select>
int decode_checked(klzma_dec* dec, uint8_t* out, uint64_t out_size, const uint8_t* in, uint64_t in_size) {
  const int r = check_arguments(dec, out, out_size, in, in_size);
  if (r <= 0) return r;
  return decode<Select>(*dec, dec->probs, out, static_cast<uint32_t>(out_size), in, static_cast<size_t>(in_size));
}

}  // namespace

int decode_portable(klzma_dec* dec, uint8_t* out, uint64_t out_size, const uint8_t* in, uint64_t in_size) {
  return decode_checked<PortableSelect>(dec, out, out_size, in, in_size);
}

}  // namespace k7z::lzma


using namespace k7z::lzma;

extern "C" int klzma_dec_init(klzma_dec* dec, const uint8_t* props) {
  if (dec == nullptr || props == nullptr) return KLZMA_BAD_ARG;
  uint32_t b = props[0];
  if (b > 224) return KLZMA_BAD_ARG;
  const uint32_t pb = b / 45;
  b %= 45;
  const uint32_t lp = b / 9;
  const uint32_t lc = b % 9;
  if (lc + lp > kMaxLcPlusLp) return KLZMA_BAD_ARG;
  const uint32_t dict = static_cast<uint32_t>(props[1]) | static_cast<uint32_t>(props[2]) << 8 |
                        static_cast<uint32_t>(props[3]) << 16 | static_cast<uint32_t>(props[4]) << 24;
  dec->lc = lc;
  dec->lp = lp;
  dec->pb = pb;
  dec->dict_size = std::max(dict, 4096u);
  return KLZMA_OK;
}

extern "C" int klzma_dec_decode(klzma_dec* dec, uint8_t* out, uint64_t out_size, const uint8_t* in,
                                uint64_t in_size) {
  return decode_checked<DefaultSelect>(dec, out, out_size, in, in_size);
}
