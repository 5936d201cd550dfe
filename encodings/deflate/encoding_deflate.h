/* DEFLATE streams (RFC 1951), raw or wrapped as zlib (RFC 1950) or gzip
 * (RFC 1952): the push decoder `kinflate` and the Adler-32 checksum. */
#ifndef ENCODING_DEFLATE_H
#define ENCODING_DEFLATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Decoder ------------------------------------------------------------
 *
 * A push decoder over caller-owned spans. The caller lends an input span
 * (kinflate_set_in) and an output span (kinflate_set_out) and calls
 * kinflate_process, which reports how much of each it used; every partial
 * state lives in the handle, so input may arrive, and output may be taken, in
 * pieces of any size (even one byte) with identical results. The spans are
 * borrowed, never owned. A handle is used by one thread at a time.
 */
typedef struct kinflate kinflate;

/* Results of kinflate_process. */
enum {
  KINFLATE_NEED_MORE = 0,   /* more input or more output room is needed */
  KINFLATE_END = 1,         /* end of stream (trailer verified); repeated on later calls */
  KINFLATE_BLOCK_STOP = 2,  /* stopped at a block boundary (stop-at-block mode) */
  KINFLATE_DATA_ERROR = -2  /* malformed stream */
};

/* window_bits below 0: raw DEFLATE; 0..15: zlib; 16..31: gzip; 32 and above:
 * zlib or gzip, chosen by the first byte. Only the sign and range matter: the
 * window is always 32 KiB. Returns NULL when memory runs out. */
kinflate* kinflate_new(int32_t window_bits);
/* Releases the handle; NULL is allowed. */
void kinflate_free(kinflate* inflater);
/* Starts a new stream in the mode chosen by window_bits. The stop-at-block
 * setting survives, and so does the record that the stop before the first
 * block was made. NULL is ignored. */
void kinflate_reset(kinflate* inflater, int32_t window_bits);
/* Makes data[0..length) the current input. Bits already taken into the bit
 * buffer stay; untaken bytes of an earlier span are forgotten, so the caller
 * passes them again. */
void kinflate_set_in(kinflate* inflater, const void* data, uint64_t length);
/* Makes buffer[0..capacity) the current output. A pending literal or match
 * continues into it; earlier output stays reachable through the 32 KiB window. */
void kinflate_set_out(kinflate* inflater, void* buffer, uint64_t capacity);
/* Preset dictionary (its last 32 KiB), set before any output of the stream.
 * A NULL handle or data does nothing. */
void kinflate_set_dictionary(kinflate* inflater, const void* data, uint64_t length);
/* Non-zero: kinflate_process returns KINFLATE_BLOCK_STOP before the first
 * block header and after every non-final block. */
void kinflate_set_stop_at_block(kinflate* inflater, int32_t flag);
/* Bits of the current input span consumed so far (8 x bytes taken minus the
 * bits still buffered); may be negative right after kinflate_set_in. NULL: 0. */
int64_t kinflate_tell_bits(const kinflate* inflater);
/* The next kinflate_process call first discards (bit AND 7) bits of input. */
void kinflate_set_start_bit(kinflate* inflater, int32_t bit);
/* Decodes as far as the spans allow. Stores the input bytes taken and the
 * output bytes written by this call when the pointers are not NULL; bytes
 * taken into the bit buffer count as taken. Returns a KINFLATE_ result. After
 * KINFLATE_DATA_ERROR the caller resets or frees the handle. */
int32_t kinflate_process(kinflate* inflater, uint64_t* consumed, uint64_t* produced);

/* ---- Encoder ------------------------------------------------------------
 *
 * A push encoder over caller-owned spans, the mirror of kinflate: the caller
 * lends input (kdeflate_set_in) and output room (kdeflate_set_out), calls
 * kdeflate_process, and learns how much of each was used. Input may be given
 * in pieces and output taken in pieces of any size (even one byte): the bytes
 * produced are the same as with one large span. kdeflate_finish announces the
 * end of input; the following kdeflate_process calls complete the stream. A
 * handle is used by one thread at a time.
 */
typedef struct kdeflate kdeflate;

/* Compression level 0 (stored blocks only) to 9 (smallest); levels above 9
 * count as 9, negative levels code literals only (no matches). window_bits
 * below 0: raw DEFLATE; 0..15: zlib; 16 and above: gzip. The window is always
 * 32 KiB. Returns NULL when memory runs out. */
kdeflate* kdeflate_new(int32_t level, int32_t window_bits);
/* Releases the encoder; NULL is allowed. */
void kdeflate_free(kdeflate* deflater);
/* Starts a new stream with the given level and wrapper, reusing the
 * encoder's memory (no allocation). The spans are cleared. NULL is ignored. */
void kdeflate_reset(kdeflate* deflater, int32_t level, int32_t window_bits);
/* Makes data[0..length) the current input, from its start. Bytes already
 * taken from earlier spans stay in the encoder. */
void kdeflate_set_in(kdeflate* deflater, const void* data, uint64_t length);
/* Makes buffer[0..capacity) the current output, from its start. The encoder
 * may write anywhere inside the span; only the bytes reported as produced
 * are part of the stream. */
void kdeflate_set_out(kdeflate* deflater, void* buffer, uint64_t capacity);
/* No input beyond the current span will come. */
void kdeflate_finish(kdeflate* deflater);
/* Compresses as far as the spans allow. Stores the input bytes taken and the
 * output bytes written by this call when the pointers are not NULL. Returns 1
 * once the whole stream, trailer included, has been written (and again on
 * every later call, which does nothing), else 0. */
int32_t kdeflate_process(kdeflate* deflater, uint64_t* consumed, uint64_t* produced);

/* ---- Adler-32 (RFC 1950 section 8.2) ------------------------------------
 * Continues `adler` over data[0..length); start from 1. Empty input returns
 * `adler` unchanged. kd_probe_adler32 is the same function. */
uint32_t kd_adler32_update(uint32_t adler, const void* data, uint64_t length);
uint32_t kd_probe_adler32(uint32_t adler, const void* data, uint64_t length);

#ifdef __cplusplus
}
#endif

#endif
