// Greedy and lazy parsing over the hash-chain match finder, for the fast
// levels: no prices, only a few rules of thumb about what a packet costs.
#pragma once

#include <cstdint>

#include "lzma_enc_levels.h"
#include "lzma_enc_model.h"
#include "match_finder_hc.h"

namespace k7z::lzma {

// Codes the whole input with `model` and `rc` (both freshly reset); returns
// false as soon as the stream grows past in.limit.
bool encode_fast(const EncodeInput& in, const LevelParams& level, HashChainFinder& mf, Model& model, RangeEncoder& rc);

}  // namespace k7z::lzma
