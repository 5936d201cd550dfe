// The two compression-function implementations behind encoding_sha1. Both
// take whole 64-byte blocks and update the five state words identically;
// encoding_sha1_update picks one per call. Tests and benchmarks call them directly.
#pragma once

#include <cstdint>

namespace sha1_internal {

// Portable: the 80 rounds of FIPS 180-4 section 6.1.2, schedule kept in 16 words.
void sha1_blocks_portable(uint32_t h[5], const uint8_t* data, uint64_t blocks);

// The SHA extensions (SHA1RNDS4, SHA1NEXTE, SHA1MSG1/2) with SSSE3 shuffles and
// SSE4.1 inserts. Needs CPU_FEATURE_SHA1 (CPUID leaf 7, EBX bit 29).
void sha1_blocks_shani(uint32_t h[5], const uint8_t* data, uint64_t blocks);

}  // namespace sha1_internal
