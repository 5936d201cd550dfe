// Hunk decompression dispatch: a decoder the caller registered for a codec tag
// comes first, then the built-in codecs; tag 0 means stored as it is.
#include <cstring>

#include "kchd_internal.h"

using namespace kchd_detail;

namespace kchd_detail {

std::int32_t kchd_decompress(kchd* h, std::uint32_t codec, const std::uint8_t* stored, std::uint32_t stored_length,
                             std::uint8_t* destination, std::uint32_t destination_length) {
  // Every call goes through the table, including the inner calls of the CD
  // codecs, so a registered "zlib" decoder also serves the streams in "cdzl".
  for (std::uint64_t i = 0; i < h->codec_table.size(); ++i) {
    const CodecEntry& e = h->codec_table[i];
    if (e.tag == codec && e.decoder) return e.decoder(e.context, stored, stored_length, destination, destination_length);
  }
  if (codec == 0) {
    if (stored_length != destination_length) return KCHD_ERR_DATA;
    if (stored_length) std::memcpy(destination, stored, stored_length);
    return KCHD_OK;
  }
  return builtin_decompress(h, codec, stored, stored_length, destination, destination_length);
}

}  // namespace kchd_detail

extern "C" int32_t kchd_register_codec(kchd* handle, uint32_t codec, kchd_codec_fn decoder, void* context) {
  if (!handle) return KCHD_ERR_ARG;
  for (std::uint64_t i = 0; i < handle->codec_table.size(); ++i) {
    CodecEntry& e = handle->codec_table[i];
    if (e.tag == codec) {
      e.decoder = decoder;
      e.context = context;
      return KCHD_OK;
    }
  }
  if (!decoder) return KCHD_OK;
  return handle->codec_table.push(CodecEntry{codec, decoder, context}) ? KCHD_OK : KCHD_ERR_NOMEM;
}
