/* One-shot decoder for raw LZMA streams (the range-coded LZMA1 payload without
 * any file header) into an output buffer of known size.
 *
 * The output buffer is the whole dictionary: the decoder allocates nothing and
 * keeps its adaptive model in a plain record that the caller places (about
 * 28.5 KiB). A record may be reused for any number of streams; every decode
 * starts from a fresh model and only the properties carry over.
 *
 * Typical use, one record per open image, once per hunk:
 *
 *     klzma_dec* dec = malloc(sizeof *dec);         // once, on first use
 *     uint8_t props[5] = {0x5D,                      // lc 3, lp 0, pb 2
 *                         d & 0xFF, (d >> 8) & 0xFF, // d: dictionary size,
 *                         (d >> 16) & 0xFF, d >> 24};//    little-endian
 *     if (klzma_dec_init(dec, props) != 0) fail;
 *     if (klzma_dec_decode(dec, hunk, hunk_bytes, stored, stored_len) != 0) fail;
 *
 * Thread safety: a record is used by one thread at a time; distinct records are
 * independent. There is no global state. */
#ifndef K7Z_LZMA_H
#define K7Z_LZMA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define KLZMA_OK 0           /* every requested output byte was produced */
#define KLZMA_BAD_DATA (-1)  /* corrupt or truncated stream */
#define KLZMA_BAD_ARG (-2)   /* null pointer, unusable size or invalid properties */

/* Probability slots: 1984 for the match, repeat, length and distance models,
 * then 0x300 per literal coder, up to 2^(lc + lp) = 16 literal coders. */
#define KLZMA_PROBS_COUNT (1984 + 0x300 * 16)

/* The decoder record. The caller owns it; it holds no pointers and no heap
 * memory, so it needs no release call. Fill it with klzma_dec_init. */
typedef struct klzma_dec {
  uint16_t probs[KLZMA_PROBS_COUNT]; /* 11-bit adaptive bit probabilities */
  uint32_t lc;                       /* literal context bits, 0..4 */
  uint32_t lp;                       /* literal position bits, 0..4, lc + lp <= 4 */
  uint32_t pb;                       /* position bits, 0..4 */
  uint32_t dict_size;                /* dictionary size in bytes, at least 4096 */
} klzma_dec;

/* Reads the five LZMA property bytes at `props`: byte 0 is lc + 9 * lp + 45 * pb
 * (at most 224, with lc + lp <= 4), bytes 1..4 the little-endian dictionary size
 * (values below 4096 are raised to 4096).
 * Returns 0, or -2 for a null pointer or invalid properties; on failure the
 * record is left as it was. */
int klzma_dec_init(klzma_dec* dec, const uint8_t* props);

/* Decodes exactly `out_size` bytes of the raw stream `in` (`in_size` bytes) into
 * `out`, using the properties of the last klzma_dec_init.
 * Returns 0 when every output byte was produced; input after that point (an end
 * marker included) is not read.
 * Returns -1 for corrupt data, an input that ends too early (4 bytes or fewer
 * always do), a first byte other than 0, a match reaching before the start of
 * the output or beyond the dictionary size, or an end marker before `out_size`
 * bytes. Returns -2 for a null pointer, `out_size` >= 2^32, or a record whose
 * properties are invalid. `out_size` 0 returns 0 without reading the input.
 * On failure `out` may hold partly decoded data; the record stays usable. */
int klzma_dec_decode(klzma_dec* dec, uint8_t* out, uint64_t out_size, const uint8_t* in,
                     uint64_t in_size);

#ifdef __cplusplus
}
#endif

#endif
