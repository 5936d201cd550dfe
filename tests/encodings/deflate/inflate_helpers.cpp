// Span-by-span decoding driver, zlib reference encoder and the bit writer.
#include "inflate_helpers.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace inflate_test {

// Feeds the decoder from separately allocated spans of exact size, so an access beyond a span
// leaves its allocation, where a memory checker can notice it. The dictionary is set before any
// input.
Decoded inflate_spans(const Bytes& in, int window_bits, Spans spans, std::size_t max_out,
                      const Bytes* dictionary) {
  Decoded r;
  kinflate* d = kinflate_new(window_bits);
  if (d == nullptr) throw std::runtime_error("kinflate_new failed");
  if (dictionary != nullptr) kinflate_set_dictionary(d, dictionary->data(), dictionary->size());

  // A size of 0 without a generator means everything left; with a generator the length is 1 to
  // size. Both are capped by what remains: size 5 with 3 left gives 3.
  const auto draw = [&](std::size_t size, std::size_t left) {
    std::size_t n = size;
    if (spans.rng != nullptr) n = 1 + spans.rng->below(static_cast<std::uint32_t>(std::max<std::size_t>(size, 1)));
    return (n == 0 || n > left) ? left : n;
  };
  std::unique_ptr<std::uint8_t[]> in_span, out_span;
  std::size_t in_off = 0, in_len = 0, in_used = 0, out_len = 0, out_used = 0;
  // Called in the loop only once the current span is used up, so in_off moves past the whole span.
  // Replacing in_span frees the old buffer, so kinflate_set_in must follow before the decoder runs
  // again.
  const auto next_in = [&] {
    in_off += in_used;
    in_len = draw(spans.in, in.size() - in_off);
    in_span = std::make_unique<std::uint8_t[]>(in_len);
    if (in_len > 0) std::memcpy(in_span.get(), in.data() + in_off, in_len);
    in_used = 0;
    kinflate_set_in(d, in_span.get(), in_len);
  };
  const auto next_out = [&] {
    out_len = draw(spans.out, max_out - r.out.size());
    out_span = std::make_unique<std::uint8_t[]>(out_len);
    out_used = 0;
    kinflate_set_out(d, out_span.get(), out_len);
  };
  next_in();
  next_out();
  for (;;) {
    std::uint64_t consumed = 0, produced = 0;
    r.result = kinflate_process(d, &consumed, &produced);
    // Checked before the insert below, which would otherwise read past out_span.
    if (consumed > in_len - in_used || produced > out_len - out_used) {
      kinflate_free(d);
      throw std::runtime_error("kinflate_process reported more than its spans");
    }
    r.out.insert(r.out.end(), out_span.get() + out_used, out_span.get() + out_used + produced);
    out_used += produced;
    in_used += consumed;
    r.consumed += consumed;
    // Turns a position within the current span into one within the whole input: a span at byte 10
    // and a position of 13 bits give bit 93.
    r.end_bit = static_cast<std::int64_t>(8 * in_off) + kinflate_tell_bits(d);
    if (r.result != 0) break;
    // Once max_out is reached no new output span is given.
    if (out_used == out_len && r.out.size() < max_out) {
      next_out();
      continue;
    }
    if (in_used == in_len && in_off + in_used < in.size()) {
      next_in();
      continue;
    }
    // With result 0, no progress and no span to renew, another call would loop forever; truncated
    // input or a full output ends here.
    if (consumed == 0 && produced == 0) break;
  }
  kinflate_free(d);
  return r;
}

Bytes zlib_compress(const Bytes& data, int level, int window_bits, int strategy, int mem_level,
                    const Bytes* dictionary) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, window_bits, mem_level, strategy) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  if (dictionary != nullptr &&
      deflateSetDictionary(&z, dictionary->data(), static_cast<uInt>(dictionary->size())) != Z_OK) {
    throw std::runtime_error("deflateSetDictionary failed");
  }
  // The bound leaves room to finish in the single deflate call below, and any result but
  // Z_STREAM_END throws.
  Bytes out(deflateBound(&z, data.size()) + 64);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Packs values from the lowest bit up: bits(1, 1) then bits(2, 2) leaves 0b101 pending. The value
// must fit in count bits, since excess bits are not masked and would spill into later fields.
// Fewer than 8 bits stay pending between calls.
void BitWriter::bits(std::uint32_t value, unsigned count) {
  acc_ |= std::uint64_t{value} << n_;
  n_ += count;
  while (n_ >= 8) {
    out_.push_back(static_cast<std::uint8_t>(acc_));
    acc_ >>= 8;
    n_ -= 8;
  }
}

// Deflate sends Huffman codes from their highest bit, the reverse of other fields, so 110 is
// handed to bits as 011.
void BitWriter::code(std::uint32_t code, unsigned length) {
  std::uint32_t reversed = 0;
  for (unsigned i = 0; i < length; ++i) reversed |= ((code >> i) & 1u) << (length - 1 - i);
  bits(reversed, length);
}

void BitWriter::align() {
  if (n_ % 8 != 0) bits(0, 8 - n_ % 8);
}

void BitWriter::bytes(const Bytes& b) {
  // Flushes pending bits first; otherwise the raw bytes would land ahead of them.
  align();
  out_.insert(out_.end(), b.begin(), b.end());
}

Bytes BitWriter::finish() {
  align();
  return out_;
}

// Lengths must be 0 to 15. Codes of one length are consecutive in symbol order: lengths {2, 1, 3,
// 3} give 10, 0, 110, 111. Unused symbols keep code 0 and are left out of the count.
std::vector<std::uint32_t> canonical_codes(const std::vector<std::uint8_t>& lengths) {
  unsigned count[16] = {};
  for (auto l : lengths) ++count[l];
  count[0] = 0;
  std::uint32_t next[16] = {};
  std::uint32_t code = 0;
  for (unsigned len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<std::uint32_t> codes(lengths.size());
  for (std::size_t s = 0; s < lengths.size(); ++s) {
    if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
  }
  return codes;
}

void write_dynamic_header(BitWriter& w, bool final_block, const std::vector<std::uint8_t>& litlen,
                          const std::vector<std::uint8_t>& dist) {
  w.bits(final_block ? 1 : 0, 1);
  w.bits(2, 2);
  // litlen needs at least 257 entries and dist at least one, or these subtractions wrap; five bits
  // allow up to 288 and 32.
  w.bits(static_cast<std::uint32_t>(litlen.size() - 257), 5);
  w.bits(static_cast<std::uint32_t>(dist.size() - 1), 5);
  w.bits(19 - 4, 4);
  static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  // Symbols 16 to 18, the repeat codes, get length 0, so every length is written out singly. The
  // sixteen 4-bit codes exactly fill the code space.
  for (unsigned s : kOrder) w.bits(s < 16 ? 4 : 0, 3);
  // Code-length code: symbols 0..15 all 4 bits long, so symbol s is code s.
  for (auto l : litlen) w.code(l, 4);
  for (auto l : dist) w.code(l, 4);
}

}  // namespace inflate_test
