// Helpers for the Zstandard decoder tests.
#include "kzstd_test_util.h"

#include <zstd.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "encoding_kzstd.h"
#include "kzstd_internal.h"

namespace kzstd_test {

// The context is freed before the result is checked, so the throw on a libzstd error does not leak
// it. The output starts at ZSTD_compressBound, the worst case for this input, and is then cut to
// the real size.
Bytes zstd_compress(const Bytes& src, int level, bool checksum, bool content_size) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
  Bytes out(ZSTD_compressBound(src.size()));
  const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), src.data(), src.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

// Build 0 is always listed and always first, so callers can take the front as the reference for
// the others. The override is set to -1 before the CPU query, so that a build forced earlier does
// not decide the answer.
std::vector<int> builds() {
  kzstd_set_bmi2_for_testing(-1);
  std::vector<int> b{0};
  if (kzstd_cpu_bmi2_init() == 1) b.push_back(1);
  return b;
}

// Forces one build for a single call and sets the override back to -1 afterwards. On any result
// but 1, out comes back empty, so two failed decodes compare equal in their bytes.
int decode_with(int build, const Bytes& frame, std::uint64_t capacity, Bytes& out) {
  kzstd_set_bmi2_for_testing(build);
  out.assign(capacity + 1, 0);  // never hand over a null pointer for capacity 0
  // An impossible size: a success that never stored its length would make the resize below throw
  // instead of passing.
  std::uint64_t decoded = ~0ull;
  const int rc = kzstd_decode(out.data(), capacity, frame.data(), frame.size(), &decoded);
  kzstd_set_bmi2_for_testing(-1);
  out.resize(rc == 1 ? decoded : 0);
  return rc;
}

// An empty string means that every build passed; otherwise the text describes the first build that
// failed. The capacity is exactly the expected size, so a decoder that needs spare room fails
// here.
std::string check_all_builds(const Bytes& frame, const Bytes& expected) {
  for (int b : builds()) {
    Bytes out;
    const int rc = decode_with(b, frame, expected.size(), out);
    std::ostringstream why;
    if (rc != 1) {
      why << "build " << b << ": result " << rc;
      return why.str();
    }
    if (out != expected) {
      // If one output is a prefix of the other, this ends at the shorter length.
      std::size_t i = 0;
      while (i < out.size() && i < expected.size() && out[i] == expected[i]) ++i;
      why << "build " << b << ": " << out.size() << " bytes, first difference at " << i;
      return why.str();
    }
  }
  return {};
}

// Fills bytes from the lowest bit up and ignores value bits at or above the given width. For
// example, put(5, 3) then put(1, 1) leaves 0b1101 = 13 pending. A width of 0 writes nothing.
void BitWriter::put(std::uint64_t value, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    acc |= ((value >> i) & 1) << count;
    if (++count == 8) {
      bytes.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      count = 0;
    }
  }
}

// Ends a stream that is read backwards: the single 1 bit marks where the data stops, and the
// decoder skips the zero padding above it. With nothing pending this adds a whole byte 0x01.
Bytes BitWriter::finish() {
  put(1, 1);
  return flush();
}

Bytes BitWriter::flush() {
  if (count) bytes.push_back(static_cast<std::uint8_t>(acc));
  acc = 0;
  count = 0;
  return bytes;
}

Bytes frame_header(std::int64_t content_size, bool checksum) {
  Bytes f{0x28, 0xB5, 0x2F, 0xFD};
  if (content_size < 0) {
    f.push_back(checksum ? 0x04 : 0x00);
    // Window descriptor with the exponent in the top five bits, stored less 10: log 20 gives a 1
    // MiB window.
    f.push_back((20 - 10) << 3);
    return f;
  }
  // Single segment with an 8-byte content size.
  f.push_back(static_cast<std::uint8_t>(0xE0 | (checksum ? 0x04 : 0x00)));
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(content_size) >> (8 * i)));
  return f;
}

// Packs 24 bits, little-endian: last flag, two type bits, then the size. A last compressed block
// of 40 bytes gives 1 | 4 | 320 = 0x145, stored as 45 01 00. For an RLE block the size is the
// regenerated length, though only one byte follows.
void block_header(Bytes& out, bool last, unsigned type, std::uint32_t size) {
  const std::uint32_t v = (last ? 1u : 0u) | (type << 1) | (size << 3);
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
}

Bytes compressed_frame(const Bytes& block, std::int64_t content_size) {
  Bytes f = frame_header(content_size);
  block_header(f, true, 2, static_cast<std::uint32_t>(block.size()));
  f.insert(f.end(), block.begin(), block.end());
  return f;
}

// A symbol of weight w takes 2^(w-1) cells of a table with 2^max_bits cells, and its code is
// max_bits + 1 - w bits long. Weights {2, 1, 1} total 4, so max_bits is 2: symbols 1 and 2 get the
// codes 00 and 01, symbol 0 gets the one-bit code 1. Weight 0 means no code; weights must not
// exceed 11.
HufCode huf_codes(const std::vector<std::uint8_t>& weights) {
  std::uint32_t total = 0;
  for (auto w : weights)
    if (w) total += 1u << (w - 1);
  unsigned max_bits = 0;
  while ((1u << max_bits) < total) ++max_bits;
  if ((1u << max_bits) != total) throw std::runtime_error("weights do not form a complete code");
  // The decoder fills its table lowest weight first, symbols in order.
  HufCode c;
  c.code.assign(weights.size(), 0);
  c.length.assign(weights.size(), 0);
  std::uint32_t pos = 0;
  for (unsigned w = 1; w <= 11; ++w) {
    for (std::size_t s = 0; s < weights.size(); ++s) {
      if (weights[s] != w) continue;
      c.length[s] = max_bits + 1 - w;
      // In a complete code the cells used by lower weights add up to a multiple of 2^(w-1), so
      // this shift drops only zero bits.
      c.code[s] = pos >> (w - 1);
      pos += 1u << (w - 1);
    }
  }
  return c;
}

// Needs at least two weights and a nonzero last one, which the decoder derives from the others.
// The header byte is 127 plus the count of stored weights, then come two weights per byte, high
// nibble first: {2, 1, 1} becomes 129, 0x21.
Bytes huf_direct_description(const std::vector<std::uint8_t>& weights) {
  const std::size_t n = weights.size() - 1;  // the last weight is implied
  Bytes d{static_cast<std::uint8_t>(127 + n)};
  for (std::size_t i = 0; i < n; i += 2)
    d.push_back(static_cast<std::uint8_t>(weights[i] << 4 | (i + 1 < n ? weights[i + 1] : 0)));
  return d;
}

Bytes huf_stream(const HufCode& code, const std::uint8_t* symbols, std::size_t count) {
  BitWriter w;
  for (std::size_t i = count; i-- > 0;) {
    const std::uint32_t len = code.length.at(symbols[i]);
    // A field put last is read first, most significant bit first.
    w.put(code.code[symbols[i]], len);
  }
  return w.finish();
}

// An empty description makes a treeless section (type 3) that relies on an earlier block's tree.
// With one stream, both sizes must stay below 1024, because the larger header forms mean four
// streams.
Bytes huf_literals(const Bytes& description, const HufCode& code, const Bytes& literals, bool four) {
  Bytes body = description;
  if (four) {
    // Rounded up, so the last streams may be short or empty: 5 literals split as 2, 2, 1, 0. An
    // empty stream still has its end-mark byte.
    const std::size_t seg = (literals.size() + 3) / 4;
    Bytes streams[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t a = std::min(k * seg, literals.size()), b = std::min((k + 1) * seg, literals.size());
      streams[k] = huf_stream(code, literals.data() + a, b - a);
    }
    // The jump table holds three 16-bit sizes; the fourth is whatever remains of the section.
    for (int k = 0; k < 3; ++k) {
      body.push_back(static_cast<std::uint8_t>(streams[k].size()));
      body.push_back(static_cast<std::uint8_t>(streams[k].size() >> 8));
    }
    for (const Bytes& st : streams) body.insert(body.end(), st.begin(), st.end());
  } else {
    const Bytes st = huf_stream(code, literals.data(), literals.size());
    body.insert(body.end(), st.begin(), st.end());
  }
  const std::uint64_t type = description.empty() ? 3 : 2;
  const std::uint64_t regen = literals.size(), comp = body.size();
  Bytes out;
  if (regen < 1024 && comp < 1024) {
    const std::uint64_t v = type | (four ? 1u : 0u) << 2 | regen << 4 | comp << 14;
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  } else if (regen < 16384 && comp < 16384 && four) {
    const std::uint64_t v = type | 2u << 2 | regen << 4 | comp << 18;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  } else {
    const std::uint64_t v = type | 3u << 2 | regen << 4 | comp << 22;
    for (int i = 0; i < 5; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Sizes take 5, 12 or 20 bits in one, two or three bytes. For raw literals, 5000 = 0x1388 gives 8C
// 38 01.
static Bytes small_literals_header(unsigned type, std::uint32_t n) {
  if (n < 32) return {static_cast<std::uint8_t>(type | n << 3)};
  if (n < 4096) return {static_cast<std::uint8_t>(type | 1u << 2 | (n & 15) << 4), static_cast<std::uint8_t>(n >> 4)};
  return {static_cast<std::uint8_t>(type | 3u << 2 | (n & 15) << 4), static_cast<std::uint8_t>(n >> 4),
          static_cast<std::uint8_t>(n >> 12)};
}

Bytes raw_literals(const Bytes& literals) {
  Bytes out = small_literals_header(0, static_cast<std::uint32_t>(literals.size()));
  out.insert(out.end(), literals.begin(), literals.end());
  return out;
}

Bytes rle_literals(std::uint8_t value, std::uint32_t count) {
  Bytes out = small_literals_header(1, count);
  out.push_back(value);
  return out;
}

// Counts may add up to less than 2^log, which gives a malformed table on purpose, but must not
// exceed it. For {511, 1} at log 9 the fields are 4 in 4 bits, 1022 in 10 and 3 in 2.
Bytes fse_description(const std::vector<std::int16_t>& counts, unsigned log) {
  BitWriter w;
  w.put(log - 5, 4);
  int remaining = (1 << log) + 1;
  int threshold = 1 << log;
  unsigned nbits = log + 1;
  std::size_t s = 0;
  while (remaining > 1 && s < counts.size()) {
    const int x = counts[s] + 1;
    // Values run from 0 to remaining, fewer than nbits can express; the spare patterns let this
    // many small values go one bit shorter. Values from threshold up are shifted by the same
    // amount, so their low bits cannot be taken for a short value.
    const int small = 2 * threshold - 1 - remaining;
    if (x < small)
      w.put(static_cast<std::uint64_t>(x), nbits - 1);
    else if (x < threshold)
      w.put(static_cast<std::uint64_t>(x), nbits);
    else
      w.put(static_cast<std::uint64_t>(x + small), nbits);
    // A count of -1 (low probability) still occupies one cell.
    remaining -= counts[s] < 0 ? -counts[s] : counts[s];
    ++s;
    // After a zero count, two-bit fields tell how many more zeros follow, and a 3 means another
    // field comes: seven more zeros are written as 3, 3, 1.
    if (counts[s - 1] == 0) {
      std::size_t zeros = 0;
      while (s + zeros < counts.size() && counts[s + zeros] == 0) ++zeros;
      s += zeros;
      while (zeros >= 3) {
        w.put(3, 2);
        zeros -= 3;
      }
      w.put(zeros, 2);
    }
    // Keeps threshold <= remaining < 2 * threshold, on which the field widths above depend.
    while (remaining < threshold) {
      --nbits;
      threshold >>= 1;
    }
  }
  return w.flush();
}

// 300 becomes 129, 44, and 0x7F00 + 10 becomes 255, 10, 0.
Bytes sequence_count(std::uint32_t n) {
  if (n < 128) return {static_cast<std::uint8_t>(n)};
  if (n < 0x7F00) return {static_cast<std::uint8_t>((n >> 8) + 128), static_cast<std::uint8_t>(n)};
  n -= 0x7F00;
  return {255, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
}

static unsigned ll_extra_bits(unsigned code) {
  static const unsigned bits[36] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  1,  1,
                                    1, 1, 2, 2, 3, 3, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return bits[code];
}

static unsigned ml_extra_bits(unsigned code) {
  static const unsigned bits[53] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1,
                                    2, 2, 3, 3, 4, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  return bits[code];
}

static Bytes sequences_body(unsigned ll_code, unsigned of_code, unsigned ml_code, const std::vector<Seq>& seqs) {
  // Fields go in reverse of the order the decoder reads them: the states
  // (no bits with one-state tables), then per sequence offset, match length,
  // literal length.
  BitWriter w;
  for (std::size_t i = seqs.size(); i-- > 0;) {
    w.put(seqs[i].ll_extra, ll_extra_bits(ll_code));
    w.put(seqs[i].ml_extra, ml_extra_bits(ml_code));
    // An offset code is also its own number of extra bits: code 3 with extra 3 is offset value 8 +
    // 3 = 11.
    w.put(seqs[i].of_extra, of_code);
  }
  return w.finish();
}

// The list must not be empty, since a zero count allows no bytes after it. Each table is described
// by one byte, its only symbol.
Bytes rle_sequences(unsigned ll_code, unsigned of_code, unsigned ml_code, const std::vector<Seq>& seqs) {
  Bytes out = sequence_count(static_cast<std::uint32_t>(seqs.size()));
  out.push_back(0x54);  // RLE for all three codes
  out.push_back(static_cast<std::uint8_t>(ll_code));
  out.push_back(static_cast<std::uint8_t>(of_code));
  out.push_back(static_cast<std::uint8_t>(ml_code));
  const Bytes body = sequences_body(ll_code, of_code, ml_code, seqs);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The codes are not written; they only size the extra bits, so they must match the tables left by
// an earlier block.
Bytes repeat_sequences(unsigned ll_code, unsigned of_code, unsigned ml_code, const std::vector<Seq>& seqs) {
  Bytes out = sequence_count(static_cast<std::uint32_t>(seqs.size()));
  out.push_back(0xFC);  // repeat for all three codes
  const Bytes body = sequences_body(ll_code, of_code, ml_code, seqs);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Gives the internal codes, with 0 for success, and tolerates bytes after the frame, reporting the
// frame's own length in consumed. On failure out and consumed keep their old values.
int probe(const Bytes& frame, std::uint64_t capacity, Bytes* out, std::uint64_t* consumed) {
  Bytes dst(capacity + 1);
  std::uint64_t decoded = 0, used = 0;
  const int rc = kzstd_probe_frame(frame.data(), frame.size(), dst.data(), capacity, &decoded, &used);
  if (rc == 0) {
    dst.resize(decoded);
    if (out) *out = dst;
    if (consumed) *consumed = used;
  }
  return rc;
}

}  // namespace kzstd_test
