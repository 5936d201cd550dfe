// The built-in hunk codecs, and the decoder objects a handle keeps for them.
#include "kchd_internal.h"

namespace kchd_detail {

struct CodecState {};

void codec_state_free(CodecState* state) { delete state; }

std::int32_t builtin_decompress(kchd*, std::uint32_t, const std::uint8_t*, std::uint32_t, std::uint8_t*,
                                std::uint32_t) {
  return KCHD_ERR_UNSUPPORTED;
}

}  // namespace kchd_detail
