// Binary-tree match finder (see match_finder_bt.h).
#include "match_finder_bt.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "match_finder_hc.h"

namespace k7z::lzma {
namespace {

// The two- and three-byte tables only serve the nearest short match; a few
// thousand heads are plenty.
constexpr uint32_t kHash2Bits = 12;
constexpr uint32_t kHash3MaxBits = 16;

}  // namespace

bool BinaryTreeFinder::allocate(uint32_t max_input) {
  max_hash_bits_ = hash_bits_for(max_input, 20);
  head2_.reset(new (std::nothrow) uint32_t[size_t{1} << kHash2Bits]);
  head3_.reset(new (std::nothrow) uint32_t[size_t{1} << std::min(max_hash_bits_, kHash3MaxBits)]);
  head4_.reset(new (std::nothrow) uint32_t[size_t{1} << max_hash_bits_]);
  son_.reset(new (std::nothrow) uint32_t[2 * (size_t{max_input} + 1)]);
  return head2_ && head3_ && head4_ && son_;
}

void BinaryTreeFinder::reset(const SearchSetup& setup) {
  const uint32_t bits4 = hash_bits_for(setup.size, max_hash_bits_);
  const uint32_t bits3 = std::min(bits4, kHash3MaxBits);
  std::memset(head2_.get(), 0, sizeof(uint32_t) << kHash2Bits);
  std::memset(head3_.get(), 0, sizeof(uint32_t) << bits3);
  std::memset(head4_.get(), 0, sizeof(uint32_t) << bits4);
  shift3_ = 32 - bits3;
  shift4_ = 32 - bits4;
  s_ = setup;
}

uint32_t BinaryTreeFinder::find(uint32_t pos, Match* out) { return insert<true>(pos, out); }
void BinaryTreeFinder::skip(uint32_t pos) { insert<false>(pos, nullptr); }

template <bool kReport>
uint32_t BinaryTreeFinder::insert(uint32_t pos, Match* out) {
  const uint32_t avail = s_.size - pos;
  // The last three positions are never inserted: nothing can be hashed
  // there, and no node refers to a position that was not inserted.
  if (avail < 4) return 0;
  const uint8_t* cur = s_.data + pos;
  const uint32_t limit = std::min(s_.nice, avail);
  const uint32_t here = pos + 1;

  const uint32_t v = load32(cur);
  uint32_t& slot2 = head2_[((v & 0xFFFF) * 0x9E3779B1u) >> (32 - kHash2Bits)];
  uint32_t& slot3 = head3_[((v & 0xFFFFFF) * 0x9E3779B1u) >> shift3_];
  uint32_t& slot4 = head4_[hash4(v)];
  // Positions are added one after the other: start loading the next one's
  // tree root now, a likely cache miss that would otherwise stall the walk.
  if (avail > 4) __builtin_prefetch(&head4_[hash4(load32(cur + 1))]);
  const uint32_t cand2 = slot2, cand3 = slot3;
  uint32_t node = slot4;
  slot2 = slot3 = slot4 = here;

  uint32_t count = 0;
  uint32_t best = 1;
  if constexpr (kReport) {
    // The nearest two-byte match, then the nearest three-byte one when it
    // is a different position (the tables are hashed: check the bytes).
    if (cand2 != 0 && here - cand2 <= s_.window) {
      const uint8_t* prev = cur - (here - cand2);
      if (prev[0] == cur[0] && prev[1] == cur[1]) {
        const uint32_t len = extend_match(cur, prev, 2, limit);
        out[count++] = {len, here - cand2};
        best = len;
      }
    }
    if (cand3 != 0 && cand3 != cand2 && here - cand3 <= s_.window) {
      const uint8_t* prev = cur - (here - cand3);
      if (prev[0] == cur[0] && prev[1] == cur[1] && prev[2] == cur[2]) {
        const uint32_t len = extend_match(cur, prev, 3, limit);
        if (len > best) {
          out[count++] = {len, here - cand3};
          best = len;
        }
      }
    }
  }

  // The walk. `smaller` is where the next node found to sort before the new
  // position is linked (first the new node's own smaller-subtree link), and
  // `greater` likewise; len_smaller and len_greater are how many bytes the
  // new position is known to share with everything still below those links.
  uint32_t* smaller = &son_[2 * here];
  uint32_t* greater = &son_[2 * here + 1];
  uint32_t len_smaller = 0, len_greater = 0;
  for (uint32_t left = s_.depth;; --left) {
    const uint32_t dist = here - node;
    if (node == 0 || dist > s_.window || left == 0) {
      *smaller = 0;
      *greater = 0;
      break;
    }
    const uint8_t* prev = cur - dist;
    uint32_t len = std::min(len_smaller, len_greater);
    if (prev[len] == cur[len]) {
      len = extend_match(cur, prev, len + 1, limit);
      if constexpr (kReport) {
        if (len > best) {
          out[count++] = {len, dist};
          best = len;
        }
      }
      if (len == limit) {
        // Equal as far as the tree compares: the new node takes this one's
        // place and its subtrees.
        *smaller = son_[2 * node];
        *greater = son_[2 * node + 1];
        break;
      }
    }
    if (prev[len] < cur[len]) {
      *smaller = node;
      smaller = &son_[2 * node + 1];
      node = *smaller;
      len_smaller = len;
    } else {
      *greater = node;
      greater = &son_[2 * node];
      node = *greater;
      len_greater = len;
    }
  }
  return count;
}

}  // namespace k7z::lzma
