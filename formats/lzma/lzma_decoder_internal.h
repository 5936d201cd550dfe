// Internal entry points of the LZMA decoder, for tests.
#pragma once

#include <cstdint>

#include "k7z_lzma.h"

namespace k7z::lzma {

// klzma_dec_decode with the plain C++ decision code instead of the
// architecture's conditional-move path; results must be identical.
int decode_portable(klzma_dec* dec, uint8_t* out, uint64_t out_size, const uint8_t* in, uint64_t in_size);

}  // namespace k7z::lzma
