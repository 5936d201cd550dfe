// Test-only controls of the FLAC decoder's process-wide CPU flags, so that the
// suite can run the portable and the fast paths on the same input.
#pragma once

#include <cstdint>

// Marks the flags initialised with the given values (1 selects the SSE2
// output routines / the LZCNT zero-run counter).
void kflac__set_cpu_caps_for_testing(std::int32_t sse2, std::int32_t lzcnt);
