// The implementations behind encoding_crc32 and encoding_crc16_ccitt. Each
// updates a raw CRC register (for CRC-32 the caller has already inverted it)
// and all of one CRC give identical results. The public entries pick one once
// per process from the CPU feature mask; tests and benchmarks call each
// directly, on processors that have its instructions.
#pragma once

#include <cstdint>

#include "features_cpu.h"

namespace crc_internal {

using Crc32Fn = uint32_t (*)(uint32_t reg, const uint8_t* data, uint64_t length);
using Crc16Fn = uint16_t (*)(uint16_t reg, const uint8_t* data, uint64_t length);

// Portable: eight table lookups per eight bytes. Any length, any alignment.
uint32_t crc32_slice_by_8(uint32_t reg, const uint8_t* data, uint64_t length);

// Carry-less multiplication folding. Needs PCLMULQDQ (and SSE2); spans under
// 64 bytes and the last 1-15 bytes go through crc32_slice_by_8.
uint32_t crc32_pclmul(uint32_t reg, const uint8_t* data, uint64_t length);

// The same over 256-bit vectors (AVX2, VPCLMULQDQ, PCLMULQDQ, SSE4.1) and over
// 512-bit vectors (AVX-512 F/BW/VL, VPCLMULQDQ). Any length; spans under 16
// bytes go through crc32_slice_by_8.
uint32_t crc32_vpclmul_avx2(uint32_t reg, const uint8_t* data, uint64_t length);
uint32_t crc32_vpclmul_avx512(uint32_t reg, const uint8_t* data, uint64_t length);

// What the wide paths of either CRC need: the 512-bit ones the whole AVX-512
// state (F for the registers, VL and BW for the 128/256-bit forms the shared
// 128-bit steps are compiled into, BW for the byte shuffles), the 256-bit ones
// AVX with OS support (the AVX2 bit alone does not check XCR0).
constexpr uint64_t kVpclmulAvx2Features =
    CPU_FEATURE_AVX | CPU_FEATURE_AVX2 | CPU_FEATURE_VPCLMULQDQ | CPU_FEATURE_PCLMUL | CPU_FEATURE_SSE41;
constexpr uint64_t kVpclmulAvx512Features =
    kVpclmulAvx2Features | CPU_FEATURE_AVX512F | CPU_FEATURE_AVX512BW | CPU_FEATURE_AVX512VL;

// Spans shorter than this never take a folding path, nor the feature query.
constexpr uint64_t kPclmulMinLength = 64;

// The fastest CRC-32 path the feature mask allows.
Crc32Fn crc32_select(uint64_t features);

// CRC-16/CCITT (MSB first, polynomial 0x1021, no inversion): slice-by-8, and
// folding with PCLMULQDQ and SSSE3 (spans under 64 bytes and the last 1-15
// bytes go through the tables).
uint16_t crc16_ccitt_slice_by_8(uint16_t reg, const uint8_t* data, uint64_t length);
uint16_t crc16_ccitt_pclmul(uint16_t reg, const uint8_t* data, uint64_t length);

// The same over 256-bit and 512-bit vectors, needing what the CRC-32 paths of
// that width need. Any length; spans under 16 bytes and the last 1-15 bytes go
// through the tables.
uint16_t crc16_ccitt_vpclmul_avx2(uint16_t reg, const uint8_t* data, uint64_t length);
uint16_t crc16_ccitt_vpclmul_avx512(uint16_t reg, const uint8_t* data, uint64_t length);

Crc16Fn crc16_ccitt_select(uint64_t features);

}  // namespace crc_internal
