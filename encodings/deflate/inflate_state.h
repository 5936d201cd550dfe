// The decoder handle: every partial state of a DEFLATE/zlib/gzip stream, so
// that decoding can stop after any input byte or output byte and resume.
#pragma once

#include <cstdint>

#include "deflate_constants.h"
#include "inflate_huffman.h"

namespace flate {

enum class Wrapper : std::uint8_t { kRaw = 0, kZlib = 1, kGzip = 2, kDetect = 3 };

enum class StreamState : std::uint8_t {
  kDetect,
  kZlibHeader,
  kGzipHeader,
  kGzipExtra,
  kGzipName,
  kGzipComment,
  kGzipHeaderCrc,
  kBlockHeader,
  kStoredLength,
  kStoredCopy,
  kDynamicHeader,
  kHuffmanData,
  kZlibTrailer,
  kGzipTrailer,
  kEnd,
};

// Progress inside a Huffman-coded block when a symbol could not be finished.
enum class SymbolStep : std::uint8_t {
  kLitLen = 0,     // next: a literal/length symbol
  kLengthBits,     // length symbol read (length_entry), its extra bits are due
  kDistance,       // length known, the distance symbol is due
  kDistanceBits,   // distance symbol read (distance_entry), its extra bits are due
};

// Everything that starts afresh with each stream (kinflate_reset).
struct Stream {
  // Spans lent by the caller.
  const std::uint8_t* in = nullptr;
  std::uint64_t in_length = 0;
  std::uint64_t in_pos = 0;
  std::uint8_t* out = nullptr;
  std::uint64_t out_capacity = 0;
  std::uint64_t out_pos = 0;

  // Input bits, least significant first; the bits above `bit_count` are zero
  // whenever the state machine (not the fast loop) runs.
  std::uint64_t bit_buffer = 0;
  std::uint32_t bit_count = 0;

  // Window ring: `window_fill` valid bytes ending before `window_write`;
  // `history` window bytes precede out[0]; out[0 .. saved_pos) is already in it.
  std::uint32_t window_fill = 0;
  std::uint32_t window_write = 0;
  std::uint64_t history = 0;
  std::uint64_t saved_pos = 0;

  Wrapper wrapper = Wrapper::kRaw;
  StreamState state = StreamState::kBlockHeader;
  bool stop_pending = false;
  bool error = false;

  // Current block.
  bool final_block = false;
  std::uint32_t stored_left = 0;
  const BlockTables* tables = nullptr;

  // Dynamic block header (RFC 1951 section 3.2.7).
  std::int32_t hlit = -1;  // -1 until the three counts are read
  std::uint32_t hdist = 0;
  std::uint32_t hclen = 0;
  std::uint32_t lengths_read = 0;
  std::int32_t pending_repeat = -1;  // code-length symbol 16..18 whose extra bits are due
  bool codelen_code_built = false;
  std::uint8_t codelen_lengths[kNumCodeLenSymbols] = {};
  std::uint8_t lengths[kNumLitLenSymbols + kNumDistSymbols] = {};

  // Symbol progress.
  bool literal_pending = false;
  std::uint8_t literal = 0;
  bool match_pending = false;
  std::uint32_t match_length = 0;  // bytes of the pending match still to copy
  std::uint32_t match_distance = 0;
  SymbolStep step = SymbolStep::kLitLen;
  std::uint32_t length_entry = 0;
  std::uint32_t length = 0;
  std::uint32_t distance_entry = 0;

  // Checks over the output: out[0 .. check_pos) has entered them.
  std::uint32_t adler = 1;
  std::uint32_t crc = 0;
  std::uint32_t byte_count = 0;
  std::uint64_t check_pos = 0;
  std::uint8_t trailer_step = 0;  // gzip trailer: 0 CRC-32, 1 ISIZE

  // gzip member header progress.
  std::uint8_t gzip_flags = 0;
  bool gzip_fixed_done = false;  // ID1..FLG checked, MTIME/XFL/OS skipped
  bool extra_length_read = false;
  std::uint32_t extra_left = 0;
};

}  // namespace flate

struct kinflate {
  flate::Stream s;
  // Options, kept across kinflate_reset.
  bool stop_at_block = false;
  bool first_stop_done = false;
  std::uint8_t start_bit = 0;  // bits to discard before the next call, 0 when none
  flate::BlockTables tables;
  flate::HuffmanTable codelen_table;
  // Not zeroed by kinflate_new: only the window_fill bytes before
  // window_write are ever read.
  std::uint8_t window[flate::kWindowSize];
};
