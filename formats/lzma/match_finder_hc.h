// Hash-chain match finder for the fast levels: a head table indexed by a hash
// of the next four bytes and, for each position, a link to the previous
// position with the same hash. A search walks the chain, newest first, for a
// bounded number of candidates.
//
// Positions are 32-bit and stored plus one, so 0 means "none"; the tables are
// sized once for the largest input and only the part an input needs is
// cleared per call.
#pragma once

#include <cstdint>
#include <memory>

#include "match_length.h"

namespace k7z::lzma {

class HashChainFinder {
 public:
  // Allocates the tables for inputs of up to `max_input` bytes; false when
  // memory runs out.
  bool allocate(uint32_t max_input);
  // Starts on a new input.
  void reset(const SearchSetup& setup);

  // Adds `pos` to the tables and returns the longest earlier match there of
  // at least 4 bytes (length 0 when none). Every position must be added
  // exactly once, in order, by find() or insert().
  Match find(uint32_t pos);
  void insert(uint32_t pos);

 private:
  uint32_t hash(uint32_t pos) const { return (load32(s_.data + pos) * 0x9E3779B1u) >> hash_shift_; }

  std::unique_ptr<uint32_t[]> head_;
  std::unique_ptr<uint32_t[]> chain_;
  uint32_t max_hash_bits_ = 0;
  SearchSetup s_{};
  uint32_t hash_shift_ = 32;
};

// The number of hash bits for an input: about one head per input byte,
// between 2^10 and 2^max_bits heads.
uint32_t hash_bits_for(uint32_t size, uint32_t max_bits);

}  // namespace k7z::lzma
