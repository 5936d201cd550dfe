// The FLAC encoder's levels as plain data: what each level searches. Every
// level tries constant and verbatim subframes and the fixed predictors; the
// rows below say how much LPC and stereo search comes on top.
#pragma once

#include <array>
#include <cstdint>

namespace flacenc {

// How a stereo frame picks among left/right, left/side, side/right and
// mid/side (RFC 9639, section 4.2). The estimates choose a pair of channels
// before the full search runs on those two only; `first_window` encodes all
// four channels with the fixed predictor and the first window, keeps the pair
// of smallest coded size and searches on in those two; `encoded` searches all
// four channels and keeps the pair of smallest coded size.
enum class StereoSearch : std::uint8_t { fixed_estimate, lpc_estimate, first_window, encoded };

// A window over the block, for the autocorrelation behind LPC: a Tukey window
// (cosine tapers of `taper` of the covered length in all, flat between) over
// [start, end) of the block, zero elsewhere; or, for `punchout`, the same over
// the two parts outside [start, end), leaving that middle part out. Partial
// windows fit the predictor to the part of a block where the music changes.
struct WindowShape {
  enum Kind : std::uint8_t { tukey, punchout } kind;
  float taper;
  float start, end;  // fractions of the block
};

// In the order levels take them: a level with `windows` = k uses the first k.
inline constexpr std::array<WindowShape, 6> kWindowShapes{{
    {WindowShape::tukey, 0.5f, 0.0f, 1.0f},
    {WindowShape::tukey, 0.5f, 0.0f, 0.5f},
    {WindowShape::tukey, 0.5f, 0.5f, 1.0f},
    {WindowShape::punchout, 0.5f, 0.25f, 0.75f},
    {WindowShape::tukey, 0.1f, 0.0f, 1.0f},
    {WindowShape::tukey, 0.5f, 0.25f, 0.75f},
}};

struct Level {
  std::uint8_t max_fixed_order;      // 0..4
  std::uint8_t max_lpc_order;        // 0 (no LPC) .. 12
  std::uint8_t max_partition_order;  // 0..8
  StereoSearch stereo;
  std::uint8_t windows;  // how many of kWindowShapes
  std::uint8_t orders;   // orders of smallest estimate per window, screened by their residuals' partition sums
  std::uint8_t exact;    // of the screened predictors, how many are encoded exactly
  std::uint8_t precision_steps;  // precisions tried on each side of the default, for the best predictor
};

inline constexpr std::array<Level, 9> kLevels{{
    {4, 0, 4, StereoSearch::fixed_estimate, 0, 0, 0, 0},
    {4, 4, 5, StereoSearch::fixed_estimate, 1, 1, 1, 0},
    {4, 8, 6, StereoSearch::lpc_estimate, 1, 1, 1, 0},
    {4, 12, 6, StereoSearch::lpc_estimate, 1, 1, 1, 0},
    {4, 12, 8, StereoSearch::lpc_estimate, 2, 1, 1, 0},
    {4, 12, 8, StereoSearch::first_window, 5, 1, 2, 1},
    {4, 12, 8, StereoSearch::first_window, 6, 2, 3, 2},
    {4, 12, 8, StereoSearch::encoded, 6, 2, 4, 2},
    {4, 12, 8, StereoSearch::encoded, 6, 3, 6, 3},
}};

// Every level that uses LPC has a window and encodes at least one order, and
// no field goes past what the encoder (and the streamable subset) allows.
constexpr bool levels_consistent() {
  for (const Level& l : kLevels) {
    if (l.max_fixed_order > 4 || l.max_lpc_order > 12 || l.max_partition_order > 8 ||
        l.windows > kWindowShapes.size())
      return false;
    if (l.max_lpc_order > 0 && (l.windows == 0 || l.orders == 0 || l.exact == 0)) return false;
  }
  return true;
}
static_assert(levels_consistent());

}  // namespace flacenc
