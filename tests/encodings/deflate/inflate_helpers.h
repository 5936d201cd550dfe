// Helpers for the DEFLATE decoder tests: a driver that feeds a stream in
// spans of chosen sizes, zlib as the reference encoder, and a bit writer for
// hand-made streams.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "encoding_deflate.h"
#include "test_support.h"

namespace inflate_test {

using testsupport::Bytes;

// Window-bits values for each wrapper, as kinflate_new and zlib take them.
enum class Wrap { kRaw, kZlib, kGzip };
inline int window_bits_for(Wrap w, int bits = 15) {
  return w == Wrap::kRaw ? -bits : w == Wrap::kZlib ? bits : bits + 16;
}

struct Decoded {
  int result = 0;  // last kinflate_process result
  Bytes out;
  std::uint64_t consumed = 0;  // input bytes taken over all calls
  std::int64_t end_bit = 0;    // bit position in the whole input after the last call
};

// Span sizes: 0 means "everything at once". With `rng` set, each span size is
// drawn from 1..max(1, size) instead.
struct Spans {
  std::size_t in = 0;
  std::size_t out = 0;
  testsupport::Rng* rng = nullptr;
};

// Decodes `in` with spans of the given sizes until the decoder returns
// non-zero or can make no progress. Every span is its own exact-size heap
// block, released before the next one is lent, so a read outside a span or
// from an old output span is caught by the address sanitizer.
Decoded inflate_spans(const Bytes& in, int window_bits, Spans spans, std::size_t max_out,
                      const Bytes* dictionary = nullptr);

inline Decoded inflate_whole(const Bytes& in, int window_bits, std::size_t max_out,
                             const Bytes* dictionary = nullptr) {
  return inflate_spans(in, window_bits, Spans{}, max_out, dictionary);
}

// zlib's deflate with every parameter exposed.
Bytes zlib_compress(const Bytes& data, int level, int window_bits, int strategy, int mem_level = 8,
                    const Bytes* dictionary = nullptr);

// Writes DEFLATE fields LSB first (RFC 1951 section 3.1.1); Huffman codes
// are given as in the RFC (most significant bit first) and reversed here.
class BitWriter {
 public:
  void bits(std::uint32_t value, unsigned count);
  void code(std::uint32_t code, unsigned length);
  void align();
  void bytes(const Bytes& b);
  Bytes finish();

 private:
  Bytes out_;
  std::uint64_t acc_ = 0;
  unsigned n_ = 0;
};

// Canonical codes (RFC 1951 section 3.2.2) for a list of code lengths.
std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t>& lengths);

// Writes a dynamic block header for the given literal/length and distance
// code lengths, each length sent as a literal code-length symbol (the
// code-length code gives 0..15 four bits each and leaves 16..18 unused).
void write_dynamic_header(BitWriter& w, bool final_block, const std::vector<std::uint8_t>& litlen,
                          const std::vector<std::uint8_t>& dist);

}  // namespace inflate_test
