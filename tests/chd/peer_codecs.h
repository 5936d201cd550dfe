// Compressed hunk payloads made with the reference codec libraries (zlib,
// liblzma, libzstd, libFLAC) and the test's own CHD Huffman encoder, so the
// container's codecs are checked against independent encoders.
#pragma once

#include <FLAC/stream_encoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <stdexcept>

#include "huffman_test_encoder.h"
#include "test_support.h"

namespace testsupport::peers {

inline Bytes deflate_raw(const Bytes& in, int level = 9) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  Bytes out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Raw LZMA1 (lc 3, lp 0, pb 2) with the given dictionary size.
inline Bytes lzma_raw(const Bytes& in, std::uint32_t dictionary, std::uint32_t preset = 6) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, preset);
  opt.dict_size = dictionary < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dictionary;
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  Bytes out(in.size() + in.size() / 2 + 1024);
  std::size_t pos = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &pos, out.size()) != LZMA_OK)
    throw std::runtime_error("lzma_raw_buffer_encode");
  out.resize(pos);
  return out;
}

inline Bytes zstd_frame(const Bytes& in, int level = 3) {
  Bytes out(ZSTD_compressBound(in.size()));
  const std::size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
  if (ZSTD_isError(n)) throw std::runtime_error("ZSTD_compress");
  out.resize(n);
  return out;
}

inline Bytes huff(const Bytes& in) { return huffenc::encode_block(in); }

// Bare FLAC frames (no stream marker, no metadata) of 16-bit PCM at 44.1 kHz,
// stereo unless said otherwise; `samples` are interleaved, `frames` PCM frames.
inline Bytes flac_frames(const std::int16_t* samples, std::size_t frames, unsigned block_size, unsigned level = 5,
                         unsigned channels = 2) {
  struct Sink {
    Bytes out;
    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                unsigned pcm, unsigned, void* user) {
      // Metadata is written with no samples; frames carry theirs.
      if (pcm > 0) static_cast<Sink*>(user)->out.insert(static_cast<Sink*>(user)->out.end(), buffer, buffer + bytes);
      return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }
  } sink;
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  FLAC__stream_encoder_set_channels(e, channels);
  FLAC__stream_encoder_set_bits_per_sample(e, 16);
  FLAC__stream_encoder_set_sample_rate(e, 44100);
  FLAC__stream_encoder_set_compression_level(e, level);
  FLAC__stream_encoder_set_blocksize(e, block_size);
  FLAC__stream_encoder_set_streamable_subset(e, false);
  if (FLAC__stream_encoder_init_stream(e, Sink::write, nullptr, nullptr, nullptr, &sink) !=
      FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    throw std::runtime_error("FLAC init");
  std::vector<FLAC__int32> wide(samples, samples + channels * frames);
  FLAC__stream_encoder_process_interleaved(e, wide.data(), static_cast<unsigned>(frames));
  FLAC__stream_encoder_finish(e);
  FLAC__stream_encoder_delete(e);
  return sink.out;
}

}  // namespace testsupport::peers
