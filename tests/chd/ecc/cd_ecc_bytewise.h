// The plainest CD sector parity regeneration, for tests and benchmarks to
// compare against: ECMA-130 annex A walked one byte at a time with the
// shortcut tables (a = fwd[a ^ x], b ^= x over each P column and Q diagonal,
// then a = bwd[fwd[a] ^ b], b ^= a).
#pragma once

#include <cstdint>
#include <cstring>

#include "cd_ecc.h"

namespace cd_ecc_test {

// One vector: `count` bytes of the area (from byte 12), starting at `index`
// and stepping by `step` modulo `wrap`.
inline void vector_pair(std::uint8_t* frame, std::uint32_t index, std::uint32_t step, std::uint32_t count,
                        std::uint32_t wrap, std::uint8_t* out_a, std::uint8_t* out_b) {
  std::uint8_t a = 0, b = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t x = frame[12 + index];
    a = kchd_ecc_fwd[a ^ x];
    b ^= x;
    index = (index + step) % wrap;
  }
  a = kchd_ecc_bwd[kchd_ecc_fwd[a] ^ b];
  *out_a = a;
  *out_b = b ^ a;
}

inline void bytewise(std::uint8_t* frame) {
  static const std::uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::memcpy(frame, sync, 12);
  std::uint8_t header[4] = {};
  const bool mode2 = frame[15] == 2;
  if (mode2) {
    std::memcpy(header, frame + 12, 4);
    std::memset(frame + 12, 0, 4);
  }
  for (std::uint32_t j = 0; j < 86; ++j) vector_pair(frame, j, 86, 24, 2064, frame + 2076 + j, frame + 2162 + j);
  for (std::uint32_t d = 0; d < 52; ++d)
    vector_pair(frame, d / 2 * 86 + d % 2, 88, 43, 2236, frame + 2248 + d, frame + 2300 + d);
  if (mode2) std::memcpy(frame + 12, header, 4);
}

}  // namespace cd_ecc_test
