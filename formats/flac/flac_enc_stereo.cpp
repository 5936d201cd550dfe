// Stereo decorrelation (RFC 9639, section 4.2): besides left and right, a
// frame may code side = left - right, which has one bit more, with either
// channel, or with mid = (left + right) >> 1 (the decoder restores the bit that
// the shift drops from side's lowest bit). Correlated channels make side, or
// mid and side, much cheaper than the pair they replace.
#include "flac_enc.h"

namespace flacenc {

std::uint32_t search_stereo(kflac_enc& e, std::uint32_t n, Slot* coded[2]) {
  Slot& left = e.slots[0];
  Slot& right = e.slots[1];
  Slot& side = e.slots[2];
  Slot& mid = e.slots[3];
  for (std::uint32_t i = 0; i < n; ++i) {
    side.x[i] = left.x[i] - right.x[i];
    mid.x[i] = (left.x[i] + right.x[i]) >> 1;
  }
  Slot* all[4] = {&left, &right, &side, &mid};
  const StereoSearch how = e.level->stereo;
  for (Slot* s : all) {
    prepare_slot(*s, n);
    if (how == StereoSearch::encoded) {
      search_slot(e, *s, n);
      s->estimate = s->best.bits;
    } else if (how == StereoSearch::first_window) {
      search_windows(e, *s, n, 0, 1);
      s->estimate = s->best.bits;
    } else {
      estimate_slot(e, *s, n, how == StereoSearch::lpc_estimate);
    }
  }
  // Channel assignments 1 (independent), 8 (left/side), 9 (side/right) and
  // 10 (mid/side), with their channels in coded order; ties keep the first.
  struct Pair {
    std::uint32_t assignment;
    Slot* first;
    Slot* second;
  };
  const Pair pairs[4] = {{1, &left, &right}, {8, &left, &side}, {9, &side, &right}, {10, &mid, &side}};
  const Pair* best = &pairs[0];
  for (const Pair& p : pairs) {
    if (p.first->estimate + p.second->estimate < best->first->estimate + best->second->estimate) best = &p;
  }
  if (how == StereoSearch::first_window) {
    for (Slot* s : {best->first, best->second}) {
      search_windows(e, *s, n, 1, e.level->windows);
      refine_precision(e, *s, n);
    }
  } else if (how != StereoSearch::encoded) {
    search_slot(e, *best->first, n);
    search_slot(e, *best->second, n);
  }
  coded[0] = best->first;
  coded[1] = best->second;
  return best->assignment;
}

}  // namespace flacenc
