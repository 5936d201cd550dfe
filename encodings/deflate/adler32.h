// Internal entry points of Adler-32, so tests can run each implementation on
// the same input, and the choice among them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flate {

// One byte at a time, reduced every kAdlerChunk bytes.
std::uint32_t adler32_portable(std::uint32_t adler, const std::uint8_t* data, std::size_t length);

#if defined(__x86_64__) || defined(__i386__)
// 16 bytes per step with SSE2 (x86/adler32_sse2.cpp).
std::uint32_t adler32_sse2(std::uint32_t adler, const std::uint8_t* data, std::size_t length);
// 32 bytes per block with AVX2, 64 with AVX-512 F and BW (x86/adler32_wide.h).
std::uint32_t adler32_avx2(std::uint32_t adler, const std::uint8_t* data, std::size_t length);
std::uint32_t adler32_avx512(std::uint32_t adler, const std::uint8_t* data, std::size_t length);
#endif

using Adler32Fn = std::uint32_t (*)(std::uint32_t adler, const std::uint8_t* data, std::size_t length);

// The fastest implementation the CPU feature mask allows.
Adler32Fn adler32_select(std::uint64_t features);

}  // namespace flate
