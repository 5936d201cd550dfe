/* One-shot Zstandard decoder and encoder (RFC 8878). The decoder turns one
 * whole frame in memory into one caller buffer, which is also the history
 * that matches refer to; the encoder makes one frame from one buffer.
 * No dictionaries, no streaming. */
#ifndef ENCODING_KZSTD_H
#define ENCODING_KZSTD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes the single frame that fills src exactly into dst.
 * Returns 1 on success (the decoded size is stored through decoded_size when
 * it is not NULL) and -2 on any failure, including bytes after the frame. */
int kzstd_decode(void* dst, uint64_t dst_capacity, const void* src, uint64_t src_size,
                 uint64_t* decoded_size);

/* Size of the frame header at src (6 to 14 bytes), or -2 when src is NULL or
 * the header does not parse or is not supported. */
int kzstd_frame_header_size(const void* src, uint64_t src_size);

/* Frame_Content_Size of the frame at src; KZSTD_CONTENT_SIZE_UNKNOWN when the
 * header carries none, KZSTD_CONTENT_SIZE_ERROR when src is NULL or the header
 * does not parse. */
#define KZSTD_CONTENT_SIZE_UNKNOWN UINT64_MAX
#define KZSTD_CONTENT_SIZE_ERROR (UINT64_MAX - 1)
uint64_t kzstd_frame_content_size(const void* src, uint64_t src_size);

/* Static text for a result code: 1 "no error", 0 "more input or output
 * needed", anything else "frame does not decode". */
const char* kzstd_error_name(int code);

/* Internal codes of the frame decoder, as returned by kzstd_probe_frame. */
enum {
  KZSTD_OK = 0,
  KZSTD_NEED_INPUT = -1,  /* a header, block or section runs past the input */
  KZSTD_CORRUPT = -2,     /* does not decode, or the output does not fit */
  KZSTD_UNSUPPORTED = -3  /* reserved header bit, window above 2^27, dictionary */
};

/* Runs the frame decoder on a process-wide static workspace (not reentrant).
 * Decodes the frame at the start of src (bytes after it are not looked at) and
 * returns one of the internal codes above; on success stores the decoded size
 * and the number of source bytes the frame occupies (each pointer may be NULL). */
int kzstd_probe_frame(const void* src, uint64_t src_size, void* dst, uint64_t dst_capacity,
                      uint64_t* decoded_size, uint64_t* consumed_size);

/* Builds the FSE decoding table for normalized counts (-1 meaning "less than
 * one") of symbol_count symbols (at most 256) and an accuracy log of at most 9
 * on a process-wide static table (not reentrant), and copies for each of the
 * 2^accuracy_log states its bit count, baseline and symbol. Returns 0, or -2
 * when the counts do not fill the table. */
int kzstd_probe_fse(const int16_t* normalized_counts, uint32_t symbol_count, uint32_t accuracy_log,
                    uint8_t* bit_counts, uint16_t* baselines, uint8_t* symbols);

/* Encoder. Destination size kzstd_encode needs for src_size bytes: the
 * source, 3 bytes per 128 KiB block and 25 bytes of frame overhead. */
uint64_t kzstd_compress_bound(uint64_t src_size);

/* Compresses src into one single-segment frame that records the content size
 * (no checksum). `level` trades speed for size: below 3 greedy, from 3 lazy,
 * from 5 matches may reach into earlier blocks and sequence tables are fitted
 * to the data. Needs dst_capacity >= kzstd_compress_bound(src_size); src may
 * be NULL only when src_size is 0, and must be below 4 GiB. Returns 1 and
 * stores the frame's size through encoded_size (when not NULL), or -2 for bad
 * arguments. Never fails for lack of memory: blocks are then stored raw.
 * Reentrant; allocates one working area per call. */
int kzstd_encode(void* dst, uint64_t dst_capacity, const void* src, uint64_t src_size, int level,
                 uint64_t* encoded_size);

#ifdef __cplusplus
}
#endif

#endif
