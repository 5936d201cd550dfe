// Raw LZMA1 streams made by the system's liblzma, the reference encoder of the
// differential tests.
#pragma once

#include <cstdint>
#include <vector>

namespace lzmatest {

struct EncodeParams {
  std::uint32_t preset = 6;     // 0..9, optionally | LZMA_PRESET_EXTREME
  std::uint32_t lc = 3, lp = 0, pb = 2;
  // 0: the preset's own. Streams shorter than the dictionary do not depend
  // on its size, and a small one keeps the encoder quick to set up.
  std::uint32_t dict_size = 1u << 20;
  bool end_marker = false;
};

// The raw stream (no header) for `data`; throws when liblzma refuses.
std::vector<std::uint8_t> reference_encode(const std::vector<std::uint8_t>& data, const EncodeParams& p);

// The five property bytes describing `p` (dictionary size as used).
std::vector<std::uint8_t> properties_of(const EncodeParams& p);

}  // namespace lzmatest
