// Binary-tree match finder for the optimal parser. Every position is a node
// of a binary search tree of the positions whose next four bytes share a
// hash; the tree is ordered by the bytes that follow each position (compared
// up to the nice length). Inserting a position walks down from the root: the
// candidates met on the way are exactly the ones that share the longest
// prefixes with it, so the walk both reports the matches and re-links the
// tree with the new position at its root. Two small tables add the nearest
// match of 2 and of 3 bytes, which the tree (keyed by four bytes) misses.
//
// Positions are 32-bit and stored plus one (0 is "none"). The tree links are
// indexed by position, not by position modulo the window: an input is at
// most a few megabytes, and a node older than the window simply ends a walk.
#pragma once

#include <cstdint>
#include <memory>

#include "match_length.h"

namespace k7z::lzma {

class BinaryTreeFinder {
 public:
  // Room for the largest match list find() returns.
  static constexpr uint32_t kMaxMatches = 2 + 273;

  bool allocate(uint32_t max_input);
  // Starts on a new input. Lengths are measured up to the nice length (a
  // match that long is taken as it is by the parser).
  void reset(const SearchSetup& setup);

  // Adds `pos` and writes its matches to `out`, shortest first, each longer
  // than the one before and with the smallest distance found for its
  // length; returns their number. Lengths stop at min(nice, bytes left).
  // Every position must be added exactly once, in order, by find() or skip().
  uint32_t find(uint32_t pos, Match* out);
  void skip(uint32_t pos);

 private:
  template <bool kReport>
  uint32_t insert(uint32_t pos, Match* out);
  uint32_t hash4(uint32_t four_bytes) const { return (four_bytes * 0x85EBCA77u) >> shift4_; }

  std::unique_ptr<uint32_t[]> head2_;
  std::unique_ptr<uint32_t[]> head3_;
  std::unique_ptr<uint32_t[]> head4_;  // tree roots
  std::unique_ptr<uint32_t[]> son_;    // per position: smaller, greater subtree
  uint32_t max_hash_bits_ = 0;
  SearchSetup s_{};
  uint32_t shift3_ = 32;
  uint32_t shift4_ = 32;
};

}  // namespace k7z::lzma
