// Near-optimal parsing over the binary-tree match finder (see
// lzma_parser_opt.h).
//
// The search visits the window's positions in order. Reaching position `cur`,
// its cheapest path is final (every step goes forward), so the model state
// and repeat distances after that path are known and the steps from `cur`
// can be priced exactly: a literal, a short repeat, each repeat distance at
// every length it matches, and every length of the new matches the finder
// reports. A window ends at a position no step found so far jumps over (only
// a literal leads on from there), at a match long enough to take as it is,
// or when it grows too long.
#include "lzma_parser_opt.h"

#include <algorithm>
#include <new>

#include "match_length.h"

namespace k7z::lzma {
namespace {

// Positions a window may visit; steps from the last one reach at most two
// maximal matches and a literal further.
constexpr uint32_t kWindowMax = 1u << 12;
constexpr uint32_t kNodeCount = kWindowMax + 2 * kMatchMaxLen + 2;
static_assert(kNodeCount <= 0x10000, "node indices and lengths are kept in 16 bits");

using Node = OptimalParser::Node;

uint32_t rep0_long_price(const Model& m, uint32_t st, uint32_t pos_state) {
  return price1(m.is_match(st, pos_state)) + price1(m.probs[kIsRep + st]) + price0(m.probs[kIsRepG0 + st]) +
         price1(m.is_rep0_long(st, pos_state));
}

// The decisions that select repeat `index` (length two or more), after the
// is-match and is-rep decisions.
uint32_t rep_choice_price(const Model& m, uint32_t index, uint32_t st, uint32_t pos_state) {
  if (index == 0) return price0(m.probs[kIsRepG0 + st]) + price1(m.is_rep0_long(st, pos_state));
  uint32_t price = price1(m.probs[kIsRepG0 + st]);
  if (index == 1) return price + price0(m.probs[kIsRepG1 + st]);
  return price + price1(m.probs[kIsRepG1 + st]) + price_bit(m.probs[kIsRepG2 + st], index - 2);
}

[[gnu::always_inline]] inline uint32_t literal_price(const Model& m, uint32_t st, const uint8_t* p, uint32_t pos,
                                                     uint32_t match_dist) {
  const uint16_t* coder = m.literal_coder(pos ? p[-1] : 0);
  const uint32_t head = price0(m.is_match(st, pos & kEncPosMask));
  if (st < kLiteralStates) return head + tree_price<8>(coder, p[0]);
  return head + matched_literal_price(coder, p[0], p[-static_cast<ptrdiff_t>(match_dist)]);
}

// How far each repeat distance matches at `pos`, up to `cap` (0 when not
// even two bytes do).
void rep_lengths(const uint8_t* data, uint32_t pos, const uint32_t* reps, uint32_t cap, uint32_t* lens) {
  const uint8_t* cur = data + pos;
  const uint16_t head = cap >= 2 ? load16(cur) : 0;
  for (uint32_t i = 0; i < kRepCount; ++i) {
    lens[i] = 0;
    if (reps[i] > pos || cap < 2 || load16(cur - reps[i]) != head) continue;
    lens[i] = extend_match(cur, cur - reps[i], 2, cap);
  }
}

// Makes nodes up to `to` exist (unreached so far).
[[gnu::always_inline]] inline void reach(Node* nodes, uint32_t& end, uint32_t to) {
  while (end < to) nodes[++end].price = kInfinitePrice;
}

// Offers node `to` (which exists) a cheaper way in.
[[gnu::always_inline]] inline void offer(Node& n, uint32_t price, uint32_t from, uint32_t code, uint32_t len,
                                         uint32_t mid_literal, uint32_t len2) {
  if (price < n.price) {
    n.price = price;
    n.prev = static_cast<uint16_t>(from);
    n.code = code;
    n.len = static_cast<uint16_t>(len);
    n.mid_literal = static_cast<uint8_t>(mid_literal);
    n.len2 = static_cast<uint16_t>(len2);
  }
}

}  // namespace

struct OptimalParser::Window {
  const EncodeInput& in;
  const LevelParams& level;
  Model& model;
  PacketEncoder& enc;
  uint32_t start;    // input position of node 0
  uint32_t end;      // last node initialised
  uint32_t pending;  // matches of the next window's first position, already found
  bool has_pending;
};

bool OptimalParser::allocate(uint32_t max_input) {
  nodes_.reset(new (std::nothrow) Node[kNodeCount]);
  matches_.reset(new (std::nothrow) Match[BinaryTreeFinder::kMaxMatches]);
  return nodes_ && matches_ && mf_.allocate(max_input);
}

bool OptimalParser::encode(const EncodeInput& in, const LevelParams& level, Model& model, RangeEncoder& rc) {
  mf_.reset({in.data, in.size, in.window, level.depth, level.nice_len});
  prices_.reset(model, level.nice_len, in.window);
  PacketEncoder enc(model, rc, in.data, &prices_);
  Window w{in, level, model, enc, 0, 0, 0, false};
  uint32_t pos = 0;
  while (pos < in.size) {
    if (rc.projected_size() > in.limit) return false;
    const uint32_t count = w.has_pending ? w.pending : mf_.find(pos, matches_.get());
    w.has_pending = false;
    pos = parse_window(w, pos, count);
  }
  return rc.projected_size() <= in.limit;
}

uint32_t OptimalParser::parse_window(Window& w, uint32_t start, uint32_t match_count) {
  const uint8_t* data = w.in.data;
  const uint32_t nice = w.level.nice_len;
  Node* nodes = nodes_.get();
  Match* matches = matches_.get();

  w.start = start;
  nodes[0].price = 0;
  nodes[0].prev = 0;
  nodes[0].state = static_cast<uint8_t>(w.model.state);
  std::copy(w.model.reps.begin(), w.model.reps.end(), nodes[0].reps);
  nodes[1].price = kInfinitePrice;
  w.end = 1;

  for (uint32_t cur = 0;; ++cur) {
    const uint32_t pos = start + cur;
    Node& node = nodes[cur];
    if (cur > 0) {
      if (cur == w.end) {
        commit(w, cur);
        return pos;
      }
      // The path to `cur` is final: follow its step from the node before.
      const Node& from = nodes[node.prev];
      uint32_t st = from.state;
      std::copy(from.reps, from.reps + kRepCount, node.reps);
      if (node.code == kLiteral) {
        st = next_after_literal(st);
      } else if (node.code < kRepCount) {
        if (node.len == 1) {
          st = next_after_short_rep(st);
        } else {
          st = next_after_rep(st);
          std::rotate(node.reps, node.reps + node.code, node.reps + node.code + 1);
        }
      } else {
        st = next_after_match(st);
        std::copy_backward(node.reps, node.reps + kRepCount - 1, node.reps + kRepCount);
        node.reps[0] = node.code - 3;
      }
      if (node.mid_literal) st = next_after_literal(st);
      if (node.len2 != 0) st = next_after_rep(st);
      node.state = static_cast<uint8_t>(st);
      match_count = mf_.find(pos, matches);
    }

    const uint32_t avail = w.in.size - pos;
    uint32_t rep_lens[kRepCount];
    rep_lengths(data, pos, node.reps, std::min(avail, nice), rep_lens);
    const uint32_t best_rep = static_cast<uint32_t>(std::max_element(rep_lens, rep_lens + kRepCount) - rep_lens);
    const uint32_t main_len = match_count ? matches[match_count - 1].len : 0;
    const bool long_rep = rep_lens[best_rep] >= nice;
    if (long_rep || main_len >= nice || cur >= kWindowMax) {
      if (cur > 0) {
        // Take the path to here; the next window starts with these matches.
        commit(w, cur);
        w.pending = match_count;
        w.has_pending = true;
        return pos;
      }
      // A match this long is taken as it is, extended as far as it goes,
      // and the positions it covers are only added to the finder.
      const uint32_t cap = std::min(avail, kMatchMaxLen);
      uint32_t len;
      if (long_rep) {
        len = extend_match(data + pos, data + pos - node.reps[best_rep], nice, cap);
        w.enc.rep(pos, best_rep, len);
      } else {
        const uint32_t dist = matches[match_count - 1].dist;
        len = extend_match(data + pos, data + pos - dist, main_len, cap);
        w.enc.match(pos, dist, len);
      }
      for (uint32_t i = 1; i < len; ++i) mf_.skip(pos + i);
      return pos + len;
    }
    if (cur == 0 && match_count == 0 && rep_lens[best_rep] < 2 &&
        (node.reps[0] > pos || data[pos] != data[pos - node.reps[0]])) {
      // Nothing but a literal can start here: no need to price it.
      w.enc.literal(pos);
      return pos + 1;
    }
    relax(w, cur, match_count, rep_lens);
  }
}

void OptimalParser::relax(Window& w, uint32_t cur, uint32_t match_count, const uint32_t* rep_lens) {
  const Model& m = w.model;
  const uint8_t* data = w.in.data;
  Node* nodes = nodes_.get();
  const Match* matches = matches_.get();
  const Node& node = nodes[cur];
  const uint32_t pos = w.start + cur;
  const uint8_t* p = data + pos;
  const uint32_t st = node.state;
  const uint32_t pos_state = pos & kEncPosMask;
  const uint32_t avail = w.in.size - pos;
  const uint32_t nice = w.level.nice_len;
  const bool two_step = w.level.two_step;
  const uint32_t rep0 = node.reps[0];
  const bool has_rep0 = rep0 <= pos;

  // A literal, or a short repeat when the byte equals the one at rep0.
  const uint32_t lit = node.price + literal_price(m, st, p, pos, rep0);
  offer(nodes[cur + 1], lit, cur, kLiteral, 1, 0, 0);
  const uint32_t match_head = node.price + price1(m.is_match(st, pos_state));
  const uint32_t rep_head = match_head + price1(m.probs[kIsRep + st]);
  const bool byte_repeats = has_rep0 && p[0] == p[-static_cast<ptrdiff_t>(rep0)];
  if (byte_repeats) {
    const uint32_t short_rep = rep_head + price0(m.probs[kIsRepG0 + st]) + price0(m.is_rep0_long(st, pos_state));
    offer(nodes[cur + 1], short_rep, cur, 0, 1, 0, 0);
  }
  if (avail < 2) return;

  // Two steps: the literal, then rep0 from the next byte on.
  if (two_step && has_rep0 && !byte_repeats && avail >= 3) {
    const uint32_t len2 = extend_match(p + 1, p + 1 - rep0, 0, std::min(avail - 1, nice));
    if (len2 >= 2) {
      const uint32_t st2 = next_after_literal(st);
      const uint32_t ps2 = (pos + 1) & kEncPosMask;
      const uint32_t price = lit + rep0_long_price(m, st2, ps2) + prices_.rep_len(len2, ps2);
      reach(nodes, w.end, cur + 1 + len2);
      offer(nodes[cur + 1 + len2], price, cur, kLiteral, 1, 0, len2);
    }
  }

  // After a packet of `len` bytes at distance `dist` that left state
  // `st1`: a literal (coded against the byte at that distance), then that
  // distance again as rep0.
  auto offer_two_step = [&](uint32_t base_price, uint32_t st1, uint32_t code, uint32_t len, uint32_t dist) {
    if (len + 3 > avail) return;
    const uint8_t* q = p + len;
    if (q[0] == q[-static_cast<ptrdiff_t>(dist)]) return;
    const uint32_t len2 = extend_match(q + 1, q + 1 - dist, 0, std::min(avail - len - 1, nice));
    if (len2 < 2) return;
    const uint32_t qpos = pos + len;
    const uint32_t st2 = next_after_literal(st1);
    const uint32_t ps2 = (qpos + 1) & kEncPosMask;
    const uint32_t price =
        base_price + literal_price(m, st1, q, qpos, dist) + rep0_long_price(m, st2, ps2) + prices_.rep_len(len2, ps2);
    reach(nodes, w.end, cur + len + 1 + len2);
    offer(nodes[cur + len + 1 + len2], price, cur, code, len, 1, len2);
  };

  // Repeated matches, at every length they reach.
  Node* const ahead = nodes + cur;
  uint32_t covered = 1;  // lengths a lower-numbered repeat offered
  for (uint32_t i = 0; i < kRepCount; ++i) {
    const uint32_t len = std::min(rep_lens[i], nice);
    if (len < 2) continue;
    const uint32_t base = rep_head + rep_choice_price(m, i, st, pos_state);
    const uint32_t* len_prices = prices_.rep_len_row(pos_state);
    reach(nodes, w.end, cur + len);
    // Lengths a lower-numbered repeat reaches too are nearly always cheaper
    // that way; offering them again would only cost time.
    for (uint32_t l = std::max(2u, covered + 1); l <= len; ++l)
      offer(ahead[l], base + len_prices[l - kMatchMinLen], cur, i, l, 0, 0);
    covered = std::max(covered, len);
    if (two_step) offer_two_step(base + len_prices[len - kMatchMinLen], next_after_rep(st), i, len, node.reps[i]);
  }

  // New matches: each length from just past rep0's with the nearest
  // distance the finder found for it.
  if (match_count == 0) return;
  const uint32_t normal = match_head + price0(m.probs[kIsRep + st]);
  const uint32_t* len_prices = prices_.match_len_row(pos_state);
  uint32_t len = std::max(2u, rep_lens[0] + 1);
  uint32_t i = 0;
  while (i < match_count && matches[i].len < len) ++i;
  if (i == match_count) return;
  reach(nodes, w.end, cur + matches[match_count - 1].len);
  for (; i < match_count; ++i) {
    const Match mt = matches[i];
    uint32_t dist_prices[kLenToDistStates];
    prices_.distance_by_len_state(mt.dist, dist_prices);
    for (; len <= mt.len; ++len) {
      const uint32_t len_state = std::min(len - kMatchMinLen, kLenToDistStates - 1);
      offer(ahead[len], normal + len_prices[len - kMatchMinLen] + dist_prices[len_state], cur, mt.dist + 3, len, 0, 0);
    }
    if (two_step && i + 1 == match_count) {
      const uint32_t last = mt.len;
      const uint32_t len_state = std::min(last - kMatchMinLen, kLenToDistStates - 1);
      const uint32_t price = normal + len_prices[last - kMatchMinLen] + dist_prices[len_state];
      offer_two_step(price, next_after_match(st), mt.dist + 3, last, mt.dist);
    }
  }
}

// Codes the packets of the cheapest path to node `to`, first to last.
void OptimalParser::commit(Window& w, uint32_t to) {
  Node* nodes = nodes_.get();
  // Reverse the back links so each node's `prev` names the next step's end.
  uint32_t next = to;
  uint32_t at = nodes[to].prev;
  while (true) {
    const uint32_t before = nodes[at].prev;
    nodes[at].prev = static_cast<uint16_t>(next);
    if (at == 0) break;
    next = at;
    at = before;
  }
  uint32_t pos = w.start;
  for (uint32_t from = 0; from != to;) {
    const uint32_t step_end = nodes[from].prev;
    const Node& n = nodes[step_end];
    if (n.code == kLiteral)
      w.enc.literal(pos);
    else if (n.code < kRepCount)
      w.enc.rep(pos, n.code, n.len);
    else
      w.enc.match(pos, n.code - 3, n.len);
    pos += n.len;
    if (n.mid_literal) w.enc.literal(pos++);
    if (n.len2 != 0) {
      w.enc.rep(pos, 0, n.len2);
      pos += n.len2;
    }
    from = step_end;
  }
}

}  // namespace k7z::lzma
