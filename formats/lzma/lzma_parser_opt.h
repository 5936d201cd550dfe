// Near-optimal parsing: the input is cut into windows of up to a few thousand
// bytes, and within a window the cheapest way to code it (literals, matches,
// repeated matches, short repeats) is found as a shortest path over the
// positions, each step priced with the model as it stands when the window
// starts. The path's packets are then coded, which adapts the model, and the
// next window starts where the path ended.
#pragma once

#include <cstdint>
#include <memory>

#include "lzma_enc_levels.h"
#include "lzma_enc_model.h"
#include "lzma_price_tables.h"
#include "match_finder_bt.h"

namespace k7z::lzma {

class OptimalParser {
 public:
  bool allocate(uint32_t max_input);
  // Codes the whole input with `model` and `rc` (both freshly reset).
  // Returns false as soon as the stream grows past in.limit.
  bool encode(const EncodeInput& in, const LevelParams& level, Model& model, RangeEncoder& rc);

  // A node of the shortest-path search: the cheapest way found so far to
  // reach a position of the window, as the packets of the last step. A step
  // is one packet, or (two_step levels) a literal then a rep0 match, or a
  // match or repeat, a literal and a rep0 match.
  struct Node {
    uint32_t price;
    uint16_t prev;        // where the step starts
    uint16_t len;         // length of the first packet (1 for a literal or short repeat)
    uint16_t len2;        // 0, or the length of the rep0 match that ends the step
    uint8_t mid_literal;  // 1 when a literal follows the first packet
    // Filled when the search reaches the node: the model's state and
    // repeat distances after the path to it.
    uint8_t state;
    uint32_t code;  // the step's first packet: kLiteral, repeat index 0..3, or distance + 3
    uint32_t reps[kRepCount];
  };
  static constexpr uint32_t kLiteral = 0xFFFFFFFFu;

 private:
  struct Window;
  uint32_t parse_window(Window& w, uint32_t start, uint32_t match_count);
  void relax(Window& w, uint32_t cur, uint32_t match_count, const uint32_t* rep_lens);
  void commit(Window& w, uint32_t to);

  BinaryTreeFinder mf_;
  PriceTables prices_;
  std::unique_ptr<Node[]> nodes_;
  std::unique_ptr<Match[]> matches_;
};

}  // namespace k7z::lzma
