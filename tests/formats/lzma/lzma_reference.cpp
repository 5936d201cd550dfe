// liblzma's raw encoder with the LZMA1 filter, with or without an end marker.
#include "lzma_reference.h"

#include <lzma.h>

#include <stdexcept>
#include <string>

namespace lzmatest {
namespace {

// Both functions below get their options here, so the property bytes carry the same lc, lp, pb and
// dictionary size the encoder ran with.
lzma_options_lzma options_for(const EncodeParams& p) {
  lzma_options_lzma opt{};
  // A nonzero return means an unsupported preset. The call fills in the whole struct, so the
  // overrides have to follow it.
  if (lzma_lzma_preset(&opt, p.preset)) throw std::runtime_error("bad preset");
  opt.lc = p.lc;
  opt.lp = p.lp;
  opt.pb = p.pb;
  if (p.dict_size != 0) opt.dict_size = p.dict_size;
  return opt;
}

}  // namespace

std::vector<std::uint8_t> reference_encode(const std::vector<std::uint8_t>& data, const EncodeParams& p) {
  lzma_options_lzma opt = options_for(p);
  // LZMA1 always ends with the marker; LZMA1EXT without the ALLOW_EOPM flag
  // never writes it.
  opt.ext_flags = 0;
  lzma_filter filters[2] = {{p.end_marker ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA1EXT, &opt},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_ret ret = lzma_raw_encoder(&strm, filters);
  if (ret != LZMA_OK) throw std::runtime_error("lzma_raw_encoder: " + std::to_string(ret));
  // A single lzma_code call has to finish the stream, so the buffer must hold all of it; the
  // constant leaves room even for empty input.
  std::vector<std::uint8_t> out(data.size() + data.size() / 2 + 1024);
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  ret = lzma_code(&strm, LZMA_FINISH);
  const std::size_t produced = out.size() - strm.avail_out;
  // Runs before ret is checked, so the throw below does not leak the encoder.
  lzma_end(&strm);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma_code: " + std::to_string(ret));
  out.resize(produced);
  return out;
}

std::vector<std::uint8_t> properties_of(const EncodeParams& p) {
  const lzma_options_lzma opt = options_for(p);
  const std::uint32_t d = opt.dict_size;
  // The defaults give 3 + 9 * 0 + 45 * 2 = 93, then 1 << 20 in little-endian order: 0, 0, 16, 0.
  return {static_cast<std::uint8_t>(p.lc + 9 * p.lp + 45 * p.pb), static_cast<std::uint8_t>(d),
          static_cast<std::uint8_t>(d >> 8), static_cast<std::uint8_t>(d >> 16), static_cast<std::uint8_t>(d >> 24)};
}

}  // namespace lzmatest
