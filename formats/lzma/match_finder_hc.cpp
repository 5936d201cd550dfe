// Hash-chain match finder (see match_finder_hc.h).
#include "match_finder_hc.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "lzma_enc_model.h"

namespace k7z::lzma {
namespace {

// Heads for at most 2^18 hashes (1 MiB): beyond that a larger table only
// spreads the chains over more cache lines, fewer makes the chains of a
// megabyte long and mixed.
constexpr uint32_t kMaxBits = 18;

}  // namespace

uint32_t hash_bits_for(uint32_t size, uint32_t max_bits) {
  return std::clamp(static_cast<uint32_t>(std::bit_width(size)), 10u, max_bits);
}

bool HashChainFinder::allocate(uint32_t max_input) {
  max_hash_bits_ = hash_bits_for(max_input, kMaxBits);
  head_.reset(new (std::nothrow) uint32_t[size_t{1} << max_hash_bits_]);
  chain_.reset(new (std::nothrow) uint32_t[size_t{max_input} + 1]);
  return head_ && chain_;
}

void HashChainFinder::reset(const SearchSetup& setup) {
  const uint32_t bits = hash_bits_for(setup.size, max_hash_bits_);
  std::memset(head_.get(), 0, sizeof(uint32_t) << bits);
  hash_shift_ = 32 - bits;
  s_ = setup;
}

void HashChainFinder::insert(uint32_t pos) {
  if (s_.size - pos < 4) return;  // too close to the end to hash; never searched
  uint32_t& head = head_[hash(pos)];
  chain_[pos + 1] = head;
  head = pos + 1;
}

Match HashChainFinder::find(uint32_t pos) {
  const uint32_t avail = s_.size - pos;
  if (avail < 4) return {0, 0};
  uint32_t& head = head_[hash(pos)];
  uint32_t cand = head;
  chain_[pos + 1] = cand;
  head = pos + 1;
  // The next position's head is most likely needed next; on a megabyte the
  // table is far larger than the first-level cache.
  if (avail > 4) __builtin_prefetch(&head_[hash(pos + 1)]);

  const uint8_t* cur = s_.data + pos;
  const uint32_t limit = std::min(avail, kMatchMaxLen);
  const uint32_t nice = std::min(s_.nice, limit);
  Match best{2, 0};
  for (uint32_t left = s_.depth; cand != 0 && left != 0; --left) {
    const uint32_t dist = pos + 1 - cand;
    if (dist > s_.window) break;
    const uint8_t* prev = cur - dist;
    // Only a candidate that beats the best so far at its last byte can be
    // longer; checking that byte first skips most of them.
    if (prev[best.len] == cur[best.len] && load32(prev) == load32(cur)) {
      const uint32_t len = extend_match(cur, prev, 4, limit);
      if (len > best.len) {
        best = {len, dist};
        if (len >= nice) break;
      }
    }
    cand = chain_[cand];
  }
  return best.dist != 0 ? best : Match{0, 0};
}

}  // namespace k7z::lzma
