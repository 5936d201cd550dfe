// Portable instantiations of the residual decoder: narrow samples, and the
// 64-bit samples of the 33-bit side channel.
#include "flac_residual.h"

kflac_status kflac__residual_portable(kflac_bits& b, std::uint32_t block_size, std::uint32_t order,
                                      std::int32_t* out) {
  return kflac__residual_body<kflac_clz_portable>(b, block_size, order, out);
}

kflac_status kflac__residual_wide(kflac_bits& b, std::uint32_t block_size, std::uint32_t order,
                                  std::int64_t* out) {
  return kflac__residual_body<kflac_clz_portable>(b, block_size, order, out);
}

#if !defined(__x86_64__) && !defined(__i386__)
kflac_status kflac__residual_lzcnt(kflac_bits& b, std::uint32_t block_size, std::uint32_t order,
                                   std::int32_t* out) {
  return kflac__residual_portable(b, block_size, order, out);
}
#endif
