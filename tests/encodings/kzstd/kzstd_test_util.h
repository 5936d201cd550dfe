// Helpers for the Zstandard decoder tests: frames made by libzstd, a decode
// wrapper that runs every build of the hot routines, and a bit writer for
// hand-made frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kzstd_internal.h"
#include "test_support.h"

namespace kzstd_test {

using testsupport::Bytes;

// Compresses with libzstd. `level` may be negative; `checksum` and
// `content_size` set the frame header flags.
Bytes zstd_compress(const Bytes& src, int level, bool checksum = false, bool content_size = true);

// The builds of the hot routines this processor can run: 0 (baseline) and,
// when it has BMI2, 1.
std::vector<int> builds();

// Runs kzstd_decode with the given build forced, into a buffer of `capacity`
// bytes. Returns the result code; `out` holds the decoded bytes on success.
int decode_with(int build, const Bytes& frame, std::uint64_t capacity, Bytes& out);

// Decodes `frame` with every build into exactly `expected.size()` bytes and
// reports the first disagreement with `expected`, or an empty string.
std::string check_all_builds(const Bytes& frame, const Bytes& expected);

// Least-significant-bit-first bit writer, the order in which Zstandard's
// backward streams are produced: fields appended last are read first.
struct BitWriter {
  Bytes bytes;
  std::uint64_t acc = 0;
  unsigned count = 0;
  void put(std::uint64_t value, unsigned bits);
  // Appends the end mark (a 1 bit) and pads to a whole byte.
  Bytes finish();
  // Pads to a whole byte without an end mark (forward bit fields).
  Bytes flush();
};

// Frame with a single-segment header carrying the content size when
// `content_size` is not negative, else a window descriptor of 2^20.
Bytes frame_header(std::int64_t content_size, bool checksum = false);
// Appends a block header (last flag, type, size) to `out`.
void block_header(Bytes& out, bool last, unsigned type, std::uint32_t size);
// A frame of one compressed block with the given body.
Bytes compressed_frame(const Bytes& block, std::int64_t content_size = -1);

// Huffman literals. `weights` holds one weight per symbol, the last one
// included (the description leaves it implied); they must form a complete
// code. huf_codes gives each symbol's code and length as the decoder assigns
// them; huf_stream encodes symbols into one backward stream.
struct HufCode {
  std::vector<std::uint32_t> code;
  std::vector<std::uint32_t> length;
};
HufCode huf_codes(const std::vector<std::uint8_t>& weights);
// Tree description with the weights as 4-bit fields (at most 129 symbols).
Bytes huf_direct_description(const std::vector<std::uint8_t>& weights);
Bytes huf_stream(const HufCode& code, const std::uint8_t* symbols, std::size_t count);
// A Huffman literals section (type 2 with `description`, or 3 when it is
// empty) in four streams, or one when `four` is false.
Bytes huf_literals(const Bytes& description, const HufCode& code, const Bytes& literals, bool four = true);
// Raw and RLE literals sections with the smallest fitting header.
Bytes raw_literals(const Bytes& literals);
Bytes rle_literals(std::uint8_t value, std::uint32_t count);

// FSE table description (RFC 8878 4.1.1) of normalized counts.
Bytes fse_description(const std::vector<std::int16_t>& counts, unsigned log);

// A sequences section whose three tables are RLE (one code each); every
// sequence gives the extra bits of its offset, match-length and
// literal-length codes. `modes` overrides the mode byte (0 keeps RLE).
struct Seq {
  std::uint64_t of_extra, ml_extra, ll_extra;
};
Bytes rle_sequences(unsigned ll_code, unsigned of_code, unsigned ml_code, const std::vector<Seq>& seqs);
// The same with tables repeated from the previous block.
Bytes repeat_sequences(unsigned ll_code, unsigned of_code, unsigned ml_code, const std::vector<Seq>& seqs);
// Sequence-count field of a section.
Bytes sequence_count(std::uint32_t n);

// A decoder workspace with room for the largest literals section, for tests
// that call the block stages directly.
struct Workspace {
  std::unique_ptr<kzstd_workspace> ws = std::make_unique<kzstd_workspace>();
  std::vector<std::uint8_t> literals = std::vector<std::uint8_t>(kzstd_block_max + kzstd_literal_slack);
  Workspace() {
    ws->literals = literals.data();
    ws->literal_room = kzstd_block_max;
  }
  kzstd_workspace* get() { return ws.get(); }
  kzstd_workspace* operator->() { return ws.get(); }
};

// Runs the frame decoder on the probe workspace; returns its internal code.
int probe(const Bytes& frame, std::uint64_t capacity, Bytes* out = nullptr,
          std::uint64_t* consumed = nullptr);

}  // namespace kzstd_test
