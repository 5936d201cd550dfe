/* FLAC decoder: push-driven decoding of FLAC streams and of bare FLAC frames
 * (RFC 9639) into interleaved signed 16-bit or 32-bit float PCM, with rollback
 * when input runs short. */
#ifndef KFLAC_H
#define KFLAC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One decoder. Not thread-safe: one thread at a time per handle. */
typedef struct kflac kflac;

/* Stream parameters. Raw mode accepts channels 1..8, bits_per_sample 1..32 and
 * max_block_size 1..65535; sample_rate is only reported. */
typedef struct kflac_params {
  uint32_t sample_rate;
  uint32_t channels;
  uint32_t bits_per_sample;
  uint32_t max_block_size;
} kflac_params;

/* A decoder for a native FLAC stream: optional ID3v2 tags, "fLaC", the
 * metadata blocks, then frames. The stream header is parsed by the first steps
 * (kflac_process) from the input handed over; the stream parameters come from
 * STREAMINFO. Returns NULL on allocation failure. */
kflac* kflac_new(void);

/* A decoder for bare FLAC frames (no "fLaC" marker, no metadata) with the given
 * parameters. Returns NULL for a NULL pointer, a parameter out of range or an
 * allocation failure. */
kflac* kflac_new_raw(const kflac_params* params);

/* Frees the handle and everything it allocated; NULL is a no-op. */
void kflac_free(kflac* f);

/* Borrows the next input span (kept until replaced). Call it first, and then
 * only after kflac_process has taken the whole previous span (kflac_span_taken
 * equals its length): bytes the decoder holds are read before the new span. */
void kflac_set_in(kflac* f, const uint8_t* data, uint64_t length);

/* Borrows an output buffer of `capacity` PCM frames (capacity x channels
 * samples, interleaved) and restarts writing at its beginning. Setting one
 * output kind clears the other. */
void kflac_set_out_s16(kflac* f, int16_t* out, uint64_t capacity);
void kflac_set_out_f32(kflac* f, float* out, uint64_t capacity);

/* No more input will come: the step that runs out of input ends the stream. */
void kflac_set_eof(kflac* f);

/* One decoding step. Returns 1 at the end of the stream, 0 for progress or when
 * more input or a new output buffer is needed, -2 on error (the handle stays
 * usable: the next step searches on from where this one stopped).
 * *consumed: input bytes of FLAC frames used by this step (the whole span when
 * the step took it into the hold buffer to wait for more input);
 * *frames: PCM frames written to the output buffer. Both pointers may be NULL. */
int32_t kflac_process(kflac* f, uint64_t* consumed, uint64_t* frames);

/* Bytes of the current span taken by the last step. */
uint64_t kflac_span_taken(const kflac* f);

/* A span size that always lets a step make progress, or 0 before the stream
 * parameters are known. */
uint64_t kflac_min_input(const kflac* f);

/* The stream parameters, or NULL while unknown. */
const kflac_params* kflac_format(const kflac* f);

/* PCM frame position of the next frame to be delivered. */
uint64_t kflac_tell(const kflac* f);

/* Total PCM frames of the stream as STREAMINFO gives them; 0 when unknown, in
 * raw mode, and before the stream header is parsed. */
uint64_t kflac_total_frames(const kflac* f);

/* Looks up the seek table for the last seek point at or before PCM frame
 * `target` and stores the byte offset of its frame from the start of the input
 * (ID3v2 tags and metadata included) in *offset. Returns 0, or -2 without a
 * seek table or without such a point. The point's own PCM frame number is not
 * reported. To resume, hand the input over from that offset after calling
 * kflac_seek_resumed. */
int32_t kflac_seek(const kflac* f, uint64_t target, uint64_t* offset);

/* The caller moved its input to a new place: drop held input, the end-of-input
 * mark and any partly delivered frame, and resume decoding at PCM frame
 * `position`. */
void kflac_seek_resumed(kflac* f, uint64_t position);

/* Start over: drop all input, the end-of-input mark and the current frame. A
 * stream-mode handle then expects a new stream from its stream header on. */
void kflac_reset(kflac* f);

#ifdef __cplusplus
}
#endif

#endif
