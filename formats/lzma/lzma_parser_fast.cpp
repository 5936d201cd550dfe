// Greedy and lazy parsing (see lzma_parser_fast.h).
//
// At each position the longest repeat-distance match and the longest new
// match are measured. A repeat costs a few bits plus its length, a new match
// also its distance (about twice the distance's bit count), so a repeat wins
// unless the new match is longer by more than its distance costs. A new
// match of 4 bytes far away barely pays for itself and is left as literals.
// The lazy levels look one byte ahead before taking a new match: if a
// clearly longer one starts there, the current byte goes out as a literal.
#include "lzma_parser_fast.h"

#include <algorithm>

#include "match_length.h"

namespace k7z::lzma {
namespace {

// The longest repeat-distance match at `pos` (length 0 when none reaches
// two bytes).
struct RepMatch {
  uint32_t len;
  uint32_t index;
};

RepMatch longest_rep(const uint8_t* data, uint32_t pos, const Model& m, uint32_t cap) {
  RepMatch best{0, 0};
  if (cap < 2) return best;
  const uint8_t* cur = data + pos;
  for (uint32_t i = 0; i < kRepCount; ++i) {
    const uint32_t d = m.reps[i];
    if (d > pos) continue;
    const uint8_t* src = cur - d;
    if (src[0] != cur[0] || src[1] != cur[1]) continue;
    const uint32_t len = extend_match(cur, src, 2, cap);
    if (len > best.len) best = {len, i};
  }
  return best;
}

// Whether a repeat of `rep_len` is the better choice than a new match.
bool rep_wins(uint32_t rep_len, Match mt) {
  if (rep_len < 2) return false;
  if (rep_len + 1 >= mt.len) return true;
  if (rep_len + 2 >= mt.len && mt.dist >= (1u << 9)) return true;
  return rep_len + 3 >= mt.len && mt.dist >= (1u << 15);
}

// Whether a new match pays for itself.
bool match_pays(Match mt) {
  if (mt.len < 4) return false;
  return mt.len > 4 || mt.dist < (1u << 16);
}

// Whether the match one byte on is worth a literal first.
bool next_is_better(Match cur, Match next) {
  if (next.len > cur.len + 1) return true;
  return next.len == cur.len + 1 && next.dist <= cur.dist * 4;
}

}  // namespace

bool encode_fast(const EncodeInput& in, const LevelParams& level, HashChainFinder& mf, Model& model, RangeEncoder& rc) {
  mf.reset({in.data, in.size, in.window, level.depth, level.nice_len});
  PacketEncoder enc(model, rc, in.data, nullptr);
  const uint8_t* data = in.data;
  const bool lazy = level.parser == Parser::kLazy;
  uint32_t pos = 0;
  uint32_t inserted = 0;  // positions below this are in the finder
  Match ahead{0, 0};      // the match at `pos`, when the lazy check found it
  bool have_ahead = false;
  while (pos < in.size) {
    if (rc.projected_size() > in.limit) return false;
    const uint32_t cap = std::min(in.size - pos, kMatchMaxLen);
    Match mt = have_ahead ? ahead : mf.find(pos);
    have_ahead = false;
    inserted = pos + 1;
    const RepMatch rep = longest_rep(data, pos, model, cap);

    uint32_t len = 1;
    if (rep_wins(rep.len, mt)) {
      len = rep.len;
      enc.rep(pos, rep.index, len);
    } else if (match_pays(mt)) {
      if (lazy && mt.len < level.nice_len && pos + 1 < in.size) {
        ahead = mf.find(pos + 1);
        have_ahead = true;
        inserted = pos + 2;
        if (next_is_better(mt, ahead)) {
          enc.literal(pos);
          ++pos;
          continue;
        }
      }
      len = mt.len;
      enc.match(pos, mt.dist, len);
      have_ahead = false;
    } else if (model.reps[0] <= pos && data[pos] == data[pos - model.reps[0]]) {
      enc.rep(pos, 0, 1);
    } else {
      enc.literal(pos);
    }
    pos += len;
    for (; inserted < pos; ++inserted) mf.insert(inserted);
  }
  return rc.projected_size() <= in.limit;
}

}  // namespace k7z::lzma
