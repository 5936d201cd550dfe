// libFLAC wrappers for the tests and the benchmark (see flac_peer.h).
#include "flac_peer.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>

namespace flacpeer {

namespace {

// Receives what libFLAC emits during init, process and finish. The marker and metadata are
// dropped, so `frames` begins at the first frame's sync code and a caller can put its own header
// in front.
FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                        uint32_t samples, uint32_t, void* client) {
  auto* out = static_cast<Encoded*>(client);
  // Metadata is written with samples == 0; every frame comes in one call.
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  out->frames.insert(out->frames.end(), buffer, buffer + bytes);
  // Taken after the insert, so the offset is exclusive: frame k starts at frame_ends[k - 1], and
  // frame 0 at 0.
  out->frame_ends.push_back(out->frames.size());
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

}  // namespace

bool encode(const std::vector<std::int32_t>& interleaved, const EncodeOptions& o, Encoded& out) {
  // Drops the result of an earlier call, since on_write only appends.
  out = {};
  FLAC__StreamEncoder* enc = FLAC__stream_encoder_new();
  if (!enc) return false;
  // The setters only store values; a combination libFLAC cannot encode is refused by the init call
  // below. With the streamable subset off, block sizes outside that subset pass too.
  bool ok = FLAC__stream_encoder_set_channels(enc, o.channels) &&
            FLAC__stream_encoder_set_bits_per_sample(enc, o.bits) &&
            FLAC__stream_encoder_set_sample_rate(enc, o.sample_rate) &&
            FLAC__stream_encoder_set_streamable_subset(enc, false) &&
            FLAC__stream_encoder_set_compression_level(enc, o.level) &&
            FLAC__stream_encoder_set_blocksize(enc, o.block_size);
  // With no seek callback libFLAC cannot go back and rewrite STREAMINFO, so the output is purely
  // appended.
  ok = ok && FLAC__stream_encoder_init_stream(enc, on_write, nullptr, nullptr, nullptr, &out) ==
                 FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  const std::size_t frames = interleaved.size() / o.channels;
  for (std::size_t done = 0; ok && done < frames;) {
    // Counts here are PCM frames, not samples, hence the factor `channels` in the offset. 8364
    // stereo frames go in as 8192 and then 172; FLAC frame boundaries follow the block size, not
    // these chunks.
    const std::size_t n = std::min<std::size_t>(frames - done, 8192);
    ok = FLAC__stream_encoder_process_interleaved(enc, interleaved.data() + done * o.channels,
                                                  static_cast<uint32_t>(n));
    done += n;
  }
  // Finish stands left of && so that it runs even after a failure. It also flushes the last,
  // shorter block through on_write, so `out` is complete only after it.
  ok = FLAC__stream_encoder_finish(enc) && ok;
  FLAC__stream_encoder_delete(enc);
  return ok;
}

namespace {

// Cursor over the caller's bytes, which are borrowed; pos never passes size.
struct DecodeState {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos = 0;
  Decoded* out;
  bool error = false;
};

FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
  auto* s = static_cast<DecodeState*>(client);
  const std::size_t n = std::min(*bytes, s->size - s->pos);
  std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  *bytes = n;
  // Zero bytes left is reported as the end of the stream, which decode() needs to see in the final
  // state.
  return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus on_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const channels[], void* client) {
  auto* s = static_cast<DecodeState*>(client);
  Decoded& d = *s->out;
  d.channels = frame->header.channels;
  d.bits = frame->header.bits_per_sample;
  // libFLAC hands over one array per channel; this interleaves them as L0 R0 L1 R1 for stereo.
  for (unsigned i = 0; i < frame->header.blocksize; ++i)
    for (unsigned c = 0; c < frame->header.channels; ++c) d.samples.push_back(channels[c][i]);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
  if (m->type == FLAC__METADATA_TYPE_STREAMINFO)
    static_cast<DecodeState*>(client)->out->sample_rate = m->data.stream_info.sample_rate;
}

// libFLAC resynchronizes and goes on after a bad frame, so this flag is what keeps decode() from
// reporting success.
void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
  static_cast<DecodeState*>(client)->error = true;
}

}  // namespace

Decoded decode(const std::uint8_t* data, std::size_t size) {
  Decoded out;
  DecodeState state{data, size, 0, &out};
  FLAC__StreamDecoder* dec = FLAC__stream_decoder_new();
  if (!dec) return out;
  if (FLAC__stream_decoder_init_stream(dec, on_read, nullptr, nullptr, nullptr, nullptr, on_frame, on_metadata,
                                       on_error, &state) == FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    const bool ok = FLAC__stream_decoder_process_until_end_of_stream(dec);
    // Reaching the end is not enough: a stream with a damaged frame can still get there. Samples
    // decoded before or after an error stay in the result with ok false.
    out.ok = ok && !state.error &&
             FLAC__stream_decoder_get_state(dec) == FLAC__STREAM_DECODER_END_OF_STREAM;
  }
  FLAC__stream_decoder_delete(dec);
  return out;
}

}  // namespace flacpeer
