// Structure-aware mutation of CHD images for the image-open target. A
// compressed version 5 image is taken apart into header fields, map entries,
// metadata entries and hunk payloads; one of them is changed, and the image
// is laid out again with what the open checks sealed (header offsets, the
// coded map and its CRC-16, every stored range inside the file). Codec
// payloads are mutated with the FLAC and Zstandard frame mutators where the
// codec holds such frames. Other images get header-field and byte mutations.
#pragma once

#include <cstdint>

#include "fuzz_mutate.h"

namespace fuzzmut {

// Mutates the image file in `file`; false when no structured mutation was
// made (the caller then mutates bytes).
bool mutate_chd_image(Bytes& file, std::size_t max_size, Rng& rng);

}  // namespace fuzzmut
