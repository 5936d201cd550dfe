// The two CRC-32 implementations behind encoding_crc32. Both update a raw CRC
// register (the caller has already inverted it) and give identical results;
// encoding_crc32 picks one per call. Tests and benchmarks call them directly.
#pragma once

#include <cstdint>

namespace crc_internal {

// Portable: eight table lookups per eight bytes. Any length, any alignment.
uint32_t crc32_slice_by_8(uint32_t reg, const uint8_t* data, uint64_t length);

// Carry-less multiplication folding. Needs PCLMULQDQ (and SSE2); spans under
// 64 bytes and the last 1-15 bytes go through crc32_slice_by_8.
uint32_t crc32_pclmul(uint32_t reg, const uint8_t* data, uint64_t length);

// Spans shorter than this never take the folding path.
constexpr uint64_t kPclmulMinLength = 64;

}  // namespace crc_internal
