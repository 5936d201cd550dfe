// Reads back the structure of a Zstandard frame for the encoder tests: block
// types and sizes, the literals section header, the table modes and every
// sequence of each compressed block, decoded with the decoder's own table and
// bit-reader routines but without executing anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace kzstd_test {

struct WalkedSeq {
  std::uint32_t lit_len, match_len, offset_value;
};

struct WalkedBlock {
  unsigned type = 0;          // 0 raw, 1 RLE, 2 compressed
  bool last = false;
  std::uint32_t size = 0;     // the header's size field
  std::uint32_t content = 0;  // bytes the block stands for
  unsigned literals_type = 0, literals_format = 0;  // compressed blocks
  std::uint32_t literal_count = 0;
  unsigned modes = 0;  // the sequences section's mode byte
  std::vector<WalkedSeq> seqs;
};

// Walks every block of `frame`; on a malformed frame returns false and says
// why in `error`.
bool walk_frame(const testsupport::Bytes& frame, std::vector<WalkedBlock>& blocks, std::string& error);

// Decodes the sequences section at the start of `section` (its whole rest of
// the block) into `seqs`; false when it does not parse.
bool walk_sequences(const std::uint8_t* section, std::size_t size, unsigned& modes, std::vector<WalkedSeq>& seqs);

// Distances of the sequences of one frame's blocks, resolved with the repeat
// history as a decoder does (carried across blocks), one vector per block.
std::vector<std::vector<std::uint32_t>> resolve_distances(const std::vector<WalkedBlock>& blocks);

}  // namespace kzstd_test
