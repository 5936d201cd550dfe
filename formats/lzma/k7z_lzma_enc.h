/* One-shot encoder for raw LZMA streams: the range-coded LZMA1 payload with
 * properties lc 3, lp 0, pb 2 (property byte 0x5D), without any file header
 * and without an end marker, so the decoder must be told the uncompressed
 * size (klzma_dec_decode does exactly that).
 *
 * Made for CHD "lzma" hunks and the sector-data stream of "cdlz" hunks: one
 * encoder object per writer, made once for the largest hunk and reused for
 * every hunk. Every call starts from a fresh model, so a stream depends only
 * on its input, the dictionary size and the level, never on earlier calls.
 *
 *     klzma_enc* enc = klzma_enc_new(KLZMA_ENC_LEVEL_DEFAULT, hunk_bytes);
 *     uint32_t d = 2048;                                // the decoder's dictionary size
 *     while (d < hunk_bytes && d < (1u << 30)) d *= 2;
 *     uint64_t n = 0;
 *     int r = klzma_encode(enc, hunk, hunk_bytes, d, out, best_so_far - 1, &n);
 *     // r == 0: out[0..n) is the payload; r == KLZMA_ENC_NO_GAIN: keep the other
 *     klzma_enc_free(enc);
 *
 * Levels 0..3 use a hash-chain match finder with greedy (0) or lazy (1..3)
 * parsing; levels 4..9 a binary-tree match finder and price-based optimal
 * parsing, searching deeper and further as the level rises (from 6 on it
 * also weighs "packet, literal, repeat" sequences). The default, 7, is the
 * one for images: the smallest hunks at a reasonable speed; 8 and 9 gain
 * little more.
 *
 * Thread safety: an encoder object is used by one thread at a time; distinct
 * objects are independent. There is no global state. */
#ifndef K7Z_LZMA_ENC_H
#define K7Z_LZMA_ENC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct klzma_enc klzma_enc;

enum { KLZMA_ENC_LEVEL_MIN = 0, KLZMA_ENC_LEVEL_MAX = 9, KLZMA_ENC_LEVEL_DEFAULT = 7 };

/* Result codes of klzma_encode. */
enum {
  KLZMA_ENC_OK = 0,      /* *out_size bytes of stream were written */
  KLZMA_ENC_NO_GAIN = 1, /* the stream would not be smaller than the input, or not fit */
  KLZMA_ENC_BAD_ARG = -2 /* null pointer, size out of range, bad level or dictionary */
};

/* The largest input an encoder object can be made for: 1 MiB. */
enum { KLZMA_ENC_MAX_INPUT = 1 << 20 };

/* Allocates everything needed to encode inputs of up to `max_input` bytes
 * (1..KLZMA_ENC_MAX_INPUT) at `level` (KLZMA_ENC_LEVEL_MIN..MAX). Returns
 * null for an argument out of range or when memory runs out. Memory use is
 * about 12 bytes per byte of max_input at levels 4..9 (a binary tree of two
 * links per position and up to four bytes of hash heads) and up to 5 at
 * levels 0..3 (a chain link per position and the heads), plus under 0.5 MiB.
 * The streams do not depend on max_input. */
klzma_enc* klzma_enc_new(int level, uint32_t max_input);

/* Releases an encoder; null is allowed and does nothing. */
void klzma_enc_free(klzma_enc* enc);

/* The largest stream klzma_encode returns for `in_size` bytes. A stream is
 * returned only when it is smaller than its input, so this is `in_size`; an
 * output buffer of that size never makes a call fail for lack of room. */
uint64_t klzma_enc_bound(uint64_t in_size);

/* Encodes in[0..in_size) as one raw LZMA1 stream (lc 3, lp 0, pb 2, no header,
 * no end marker) whose match distances stay within `dict_size` bytes, so that
 * any decoder given a dictionary of at least `dict_size` bytes decodes it.
 *
 * Returns 0 with the stream in out[0..*out_size). Returns KLZMA_ENC_NO_GAIN
 * (1) when the stream would not be smaller than the input or would not fit in
 * `out_capacity` bytes; the encoder stops as soon as it knows, out[] is then
 * unspecified (but nothing past out_capacity is written) and *out_size is 0.
 * Returns KLZMA_ENC_BAD_ARG (-2) for a null pointer, in_size 0 or above the
 * object's max_input, or dict_size 0; nothing is written then.
 * Allocates nothing. Two calls with the same arguments give the same bytes. */
int klzma_encode(klzma_enc* enc, const uint8_t* in, uint64_t in_size, uint32_t dict_size, uint8_t* out,
                 uint64_t out_capacity, uint64_t* out_size);

#ifdef __cplusplus
}
#endif

#endif
