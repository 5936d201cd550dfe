/* One-shot decoder for raw LZMA streams (the range-coded LZMA1 payload without
 * any file header) into an output buffer of known size.
 *
 * The output buffer is the whole dictionary: the decoder allocates nothing and
 * keeps its adaptive model in a plain record that the caller places (about
 * 28.5 KiB). A record may be reused for any number of streams; every decode
 * starts from a fresh model and only the properties carry over.
 *
 * Use for CHD "lzma" hunks (and the sector-data stream of "cdlz" hunks): one
 * record per open image, allocated on first use and reused for every hunk.
 *
 *     klzma_dec* dec = malloc(sizeof *dec);          // once; free(dec) at close
 *     uint32_t d = 2048;                             // dictionary size: smallest power
 *     while (d < hunk_bytes && d < (1u << 30)) d *= 2; //  of two >= hunk_bytes, >= 2048
 *     const uint8_t props[5] = {0x5D,                // lc 3, lp 0, pb 2
 *         (uint8_t)d, (uint8_t)(d >> 8), (uint8_t)(d >> 16), (uint8_t)(d >> 24)};
 *     if (klzma_dec_init(dec, props) != 0) return -1;
 *     if (klzma_dec_decode(dec, dest, dest_len, stored, stored_len) != 0) return -1;
 *
 * hunk_bytes is the image's hunk size, also for "cdlz", whose dest_len is the
 * sector-data part. (A hunk of 19,584 bytes gets d = 32,768; sizes below 4096 are raised to 4096
 * by klzma_dec_init, which changes nothing for hunks that small.)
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
enum {
  KLZMA_OK = 0,        /* every requested output byte was produced */
  KLZMA_BAD_DATA = -1, /* corrupt or truncated stream */
  KLZMA_BAD_ARG = -2   /* null pointer, unusable size or invalid properties */
};

/* Probability slots: 1984 for the match, repeat, length and distance models,
 * then 0x300 per literal coder, up to 2^(lc + lp) = 16 literal coders. */
enum { KLZMA_PROBS_COUNT = 1984 + 0x300 * 16 };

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
