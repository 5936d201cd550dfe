// Test-only controls of the FLAC decoder's process-wide CPU flags, so that the
// suite can run the portable and the fast paths on the same input.
#pragma once

#include <cstdint>

// Marks the flags initialised with the given values (1 selects the SSE2
// output routines / the LZCNT zero-run counter / the frame CRC-16 by
// carry-less multiplication). Only set a flag the processor has.
void kflac__set_cpu_caps_for_testing(std::int32_t sse2, std::int32_t lzcnt, std::int32_t clmul = 0);
// Sets the flags from the processor again, as the first handle does.
void kflac__detect_cpu_caps_for_testing();

struct kflac_enc;
// Makes the encoder use its portable kernels (1) or those chosen for this
// processor (0), so that the suite can compare their output bytes.
void kflac_enc__use_portable_kernels_for_testing(kflac_enc* enc, std::int32_t portable);
