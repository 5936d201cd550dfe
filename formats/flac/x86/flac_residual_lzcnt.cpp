// The residual decoder built for processors with LZCNT: the zero run of each
// Rice code is one lzcnt on the 64-bit word.
#if defined(__x86_64__) || defined(__i386__)
#include "../flac_residual.h"

[[gnu::target("lzcnt")]] kflac_status kflac__residual_lzcnt(kflac_bits& b, std::uint32_t block_size,
                                                            std::uint32_t order, std::int32_t* out) {
  return kflac__residual_body<kflac_clz_lzcnt>(b, block_size, order, out);
}
#endif
