// The frame CRC-16 of the FLAC decoder: slice-by-8 tables, and carry-less
// multiplication on processors with PCLMULQDQ (x86/flac_crc16_clmul.cpp),
// chosen once per process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flac_internal.h"
#include "flac_tables.h"

// The same value as kflac__crc16_bytes; only for processors with PCLMULQDQ
// and SSSE3.
std::uint16_t kflac__crc16_clmul(std::uint16_t crc, const std::uint8_t* p, std::size_t n);

inline std::uint16_t kflac__crc16(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
  if (n >= 64 && kflac__gIsCLMULSupported.load(std::memory_order_relaxed)) return kflac__crc16_clmul(crc, p, n);
  return kflac__crc16_bytes(crc, p, n);
}
