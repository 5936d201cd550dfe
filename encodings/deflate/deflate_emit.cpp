// Block emission into the caller's output span, resumable at every field: the
// encoder may be handed any amount of output room per call, down to one byte,
// and produces the same bytes as with one large span.
//
// Bits are gathered least significant first (RFC 1951 section 3.1.1) in a
// 64-bit accumulator. Before each field at most 7 bits are held and no field
// is longer than 48 bits (a 15-bit length code with 5 extra bits and a 15-bit
// distance code with 13), so a field always fits. After each field the whole
// bytes go out; with 8 bytes of room this is one unaligned store, otherwise
// byte by byte, and when the room runs out the call returns and the next one
// finishes writing them before anything else.
#include <algorithm>
#include <bit>
#include <cstring>

#include "deflate_encoder.h"

namespace flate::enc {

namespace {

inline constexpr unsigned kMaxFieldBits = 48;
static_assert(7 + kMaxFieldBits <= 64);

struct BitWriter {
  std::uint64_t bits;
  std::uint32_t count;
  std::uint8_t* out;
  std::uint64_t pos;
  std::uint64_t capacity;

  explicit BitWriter(const Stream& s)
      : bits(s.bits), count(s.bit_count), out(s.out), pos(s.out_pos), capacity(s.out_capacity) {}
  void save(Stream& s) const {
    s.bits = bits;
    s.bit_count = count;
    s.out_pos = pos;
  }

  [[gnu::always_inline]] void put(std::uint64_t value, unsigned n) {
    bits |= value << count;
    count += n;
  }
  [[gnu::always_inline]] void align() { count = (count + 7) & ~7u; }
  [[gnu::always_inline]] std::uint64_t room() const { return capacity - pos; }
  // Whole bytes out through one 8-byte store; needs room() >= 8. The bytes
  // stored past the new position lie inside the span and are overwritten later.
  [[gnu::always_inline]] void store() {
    const std::uint64_t le = bits;  // x86-64 and every other supported target is little-endian
    std::memcpy(out + pos, &le, 8);
    const unsigned whole = count >> 3;
    pos += whole;
    bits = whole == 0 ? bits : bits >> (8 * whole);
    count &= 7;
  }
  // Whole bytes out one at a time; false when some are left for the next call.
  bool drain() {
    while (count >= 8) {
      if (pos == capacity) return false;
      out[pos++] = static_cast<std::uint8_t>(bits);
      bits >>= 8;
      count -= 8;
    }
    return true;
  }
  [[gnu::always_inline]] void put_packed(std::uint32_t code) { put(code & 0xFFFFFF, code >> 24); }
  [[gnu::always_inline]] void put_token(const BlockCodes& c, Token t) {
    if (t.distance == 0) {
      put_packed(c.literal[t.value]);
      return;
    }
    put_packed(c.length[t.value]);
    const unsigned ds = distance_symbol(t.distance);
    const std::uint32_t d = c.distance[ds];
    put((d & 0xFFFF) | static_cast<std::uint64_t>(t.distance - kDistBase[ds]) << (d >> 24), (d >> 24) + kDistExtra[ds]);
  }
};

static_assert(std::endian::native == std::endian::little);

// The tokens from s.index on. Returns false when the room ran out.
bool emit_tokens(kdeflate& e, BitWriter& w) {
  Stream& s = e.s;
  const BlockCodes& c = e.codes;
  const Token* tokens = e.tokens;
  std::uint32_t i = s.index;
  const std::uint32_t n = s.token_count;
  for (;;) {
    // Fast: with 8 bytes of room per token no check beyond this is needed.
    std::uint64_t batch = std::min<std::uint64_t>(w.room() / 8, n - i);
    for (const std::uint32_t stop = i + static_cast<std::uint32_t>(batch); i < stop; ++i) {
      w.put_token(c, tokens[i]);
      w.store();
    }
    if (i == n) break;
    if (w.room() >= 8) continue;
    // Little room left: one token, then as many whole bytes as fit.
    w.put_token(c, tokens[i++]);
    if (!w.drain()) {
      s.index = i;
      return false;
    }
  }
  s.index = i;
  return true;
}

}  // namespace

bool emit(kdeflate& e) {
  Stream& s = e.s;
  const BlockCodes& c = e.codes;
  BitWriter w(s);
  bool ok = true;
  while (ok) {
    if (!w.drain()) {
      ok = false;
      break;
    }
    switch (s.emit) {
      case Emit::kIdle:
        w.save(s);
        return true;
      case Emit::kBlockHeader: {
        const unsigned type = s.kind == BlockKind::kStored  ? kBlockStored
                              : s.kind == BlockKind::kFixed ? kBlockFixed
                                                            : kBlockDynamic;
        w.put((s.final_block ? 1u : 0u) | type << 1, 3);
        s.index = 0;
        if (s.kind == BlockKind::kDynamic) {
          w.put(c.hlit - kFirstLengthSymbol, 5);
          w.put(c.hdist - 1, 5);
          w.put(c.hclen - 4, 4);
          s.emit = Emit::kCodeLengthLengths;
        } else {
          s.emit = s.kind == BlockKind::kStored ? Emit::kStoredLength : Emit::kTokens;
        }
        break;
      }
      case Emit::kStoredLength: {
        const std::uint32_t len = s.pos - s.block_start;
        w.align();
        w.put(len | (~len & 0xFFFFu) << 16, 32);
        s.emit = Emit::kStoredBytes;
        break;
      }
      case Emit::kStoredBytes: {
        // Byte-aligned and drained: copy straight from the input buffer.
        const std::uint32_t len = s.pos - s.block_start;
        const std::uint64_t n = std::min<std::uint64_t>(w.room(), len - s.index);
        std::memcpy(w.out + w.pos, e.buffer + s.block_start + s.index, n);
        w.pos += n;
        s.index += static_cast<std::uint32_t>(n);
        if (s.index < len) ok = false;
        else s.emit = Emit::kBlockDone;
        break;
      }
      case Emit::kCodeLengthLengths:
        w.put(c.codelen_len[kCodeLenOrder[s.index]], 3);
        if (++s.index == c.hclen) {
          s.index = 0;
          s.emit = Emit::kCodeLengthSymbols;  // never empty: HLIT alone is 257 lengths
        }
        break;
      case Emit::kCodeLengthSymbols: {
        const unsigned sym = c.sequence[s.index] & 31, extra = c.sequence[s.index] >> 5;
        w.put(c.codelen_code[sym], c.codelen_len[sym]);
        if (sym >= 16) w.put(extra, sym == 16 ? 2 : sym == 17 ? 3 : 7);
        if (++s.index == c.sequence_length) {
          s.index = 0;
          s.emit = Emit::kTokens;
        }
        break;
      }
      case Emit::kTokens:
        if (!emit_tokens(e, w)) {
          ok = false;
          break;
        }
        s.emit = Emit::kEndOfBlock;
        break;
      case Emit::kEndOfBlock:
        w.put(c.litlen_code[kEndOfBlock], c.litlen_len[kEndOfBlock]);
        s.emit = Emit::kBlockDone;
        break;
      case Emit::kBlockDone:
        if (!s.final_block) {
          // Done without waiting for the last whole bytes to go out: the next
          // block's emission writes them first.
          s.emit = Emit::kIdle;
          w.save(s);
          return true;
        }
        w.align();
        s.index = 0;
        s.emit = e.wrapper == Wrapper::kRaw ? Emit::kFinished : Emit::kTrailer;
        break;
      case Emit::kTrailer:
        // zlib: Adler-32, most significant byte first (RFC 1950 section 2.2).
        // gzip: CRC-32, then ISIZE, least significant byte first (RFC 1952 section 2.3).
        if (e.wrapper == Wrapper::kZlib) {
          w.put(__builtin_bswap32(s.adler), 32);
          s.emit = Emit::kFinished;
        } else if (s.index == 0) {
          w.put(s.crc, 32);
          s.index = 1;
        } else {
          w.put(s.count, 32);
          s.emit = Emit::kFinished;
        }
        break;
      case Emit::kFinished:
        s.done = true;
        w.save(s);
        return true;
    }
  }
  w.save(s);
  return false;
}

}  // namespace flate::enc
