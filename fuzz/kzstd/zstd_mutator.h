// Structure-aware mutation of one Zstandard frame: the frame header fields,
// one block's header or content, or the block sequence is changed; block
// sizes follow their contents, and the content checksum is sealed again
// (from the frame as decoded) so that mutations get past it.
#pragma once

#include <cstdint>

#include "fuzz_mutate.h"

namespace fuzzmut {

// Mutates the frame in `frame`; false when it does not start with a frame
// header (the caller then mutates bytes). `decoded` receives the size the
// mutated frame decodes to, when it does.
bool mutate_zstd_frame(Bytes& frame, std::size_t max_size, Rng& rng, std::uint64_t* decoded = nullptr);

}  // namespace fuzzmut
