// Internal entry points of the LZMA encoder, for tests.
#pragma once

#include <cstdint>

#include "k7z_lzma_enc.h"

namespace k7z::lzma {

// klzma_encode without the rule that a stream must be smaller than its
// input: the stream is returned whenever it fits in out_capacity, which lets
// tests decode what the encoder makes of inputs too small to gain anything.
int encode_unchecked(klzma_enc* enc, const uint8_t* in, uint64_t in_size, uint32_t dict_size, uint8_t* out,
                     uint64_t out_capacity, uint64_t* out_size);

}  // namespace k7z::lzma
