// Internal entry points of Adler-32, so tests can run each implementation on
// the same input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flate {

// One byte at a time, reduced every kAdlerChunk bytes.
std::uint32_t adler32_portable(std::uint32_t adler, const std::uint8_t* data, std::size_t length);

#if defined(__x86_64__) || defined(__i386__)
// 16 bytes per step with SSE2 (x86/adler32_sse2.cpp).
std::uint32_t adler32_sse2(std::uint32_t adler, const std::uint8_t* data, std::size_t length);
#endif

}  // namespace flate
