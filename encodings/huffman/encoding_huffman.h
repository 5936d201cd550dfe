/* Canonical Huffman decoding as CHD images use it: an MSB-first bit reader,
 * a single-probe table decoder and the two CHD code-length table formats.
 *
 * Usage (every object is a plain record placed by the caller; nothing is
 * allocated that outlives a call, and there is no global state):
 *
 *   khuff_bits br;
 *   khuff_dec dec;                         // ~2 KiB; keep it with its table
 *   uint16_t* table = ...;                 // caller's, >= 1 << max_bits entries
 *   khuff_bits_init(&br, data, size);
 *   if (khuff_dec_init(&dec, 256, 16, table, 1u << 16) != 0) ...;
 *   if (khuff_read_tree_rle(&dec, &br) != 0) ...;   // or _packed
 *   for (...) sym = khuff_dec_decode_one(&dec, &br);
 *   if (khuff_bits_overflow(&br)) ...;     // truncated stream or bad code
 *   next_byte_aligned = khuff_bits_flush(&br);
 *
 *   Shapes CHD uses: 16 symbols / 8 bits / 256 entries with the run-length
 *   table (version 5 map); 256 or 272 symbols / 16 bits / 65536 entries
 *   (A/V audio and video, run-length tables, khuff_bits_flush after each).
 *
 *   Whole-buffer form ("huff" hunks): khuff_dec_init, khuff_bits_init, then
 *   khuff_decode_block(&dec, &br, out, out_len), which reads a packed table
 *   and decodes out_len bytes; 0 means every byte decoded within the span.
 *
 * A decoder and its table may be reused for any number of tables: reading a
 * table resets every code length first. A failed build leaves the table
 * partly written; rebuild before decoding again.
 *
 * Results: 0 success, -1 invalid data, -2 invalid argument, -3 out of memory
 * (kept for the interface; the current implementation never allocates).
 * Objects are not thread-safe; distinct objects are independent. */
#ifndef ENCODING_HUFFMAN_H
#define ENCODING_HUFFMAN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { KHUFF_OK = 0, KHUFF_ERR_DATA = -1, KHUFF_ERR_ARG = -2, KHUFF_ERR_MEMORY = -3 };
enum { KHUFF_MAX_CODES = 2048, KHUFF_MAX_BITS = 16 };

/* MSB-first bit reader over a borrowed span. Bytes at or past `length` read
 * as zero bits; over-reading never touches memory outside the span and is
 * reported by the sticky `overflow` flag instead.
 *
 * accumulator: pending bits, left-aligned (the next bit is bit 31)
 *   | bit 31 ... bit (32 - available) | zeros |
 * position * 8 - available == consumed, until a flush past the end clips
 * position to length. */
typedef struct khuff_bits {
  const uint8_t* data;
  uint64_t length;     /* 0 when data is null */
  uint64_t position;   /* next byte to load; may run past length */
  uint64_t consumed;   /* bits removed since init */
  uint32_t accumulator;
  int32_t available;   /* valid bits in accumulator, 0..32 */
  int32_t overflow;    /* 1 once more bits were removed than the span holds, or a bad code was met */
} khuff_bits;

/* Lookup entry (16 bits), indexed by the next max_bits bits of the stream:
 *   | 15 ........ 5 | 4 .... 0 |
 *   |    symbol     |  length  |   length 0: no code starts with these bits */
typedef struct khuff_dec {
  uint16_t* lookup;    /* borrowed, at least 1 << max_bits entries */
  uint64_t lookup_len;
  uint32_t num_codes;  /* 1..2048 */
  uint32_t max_bits;   /* 1..16 */
  uint8_t bits[KHUFF_MAX_CODES]; /* code length per symbol, 0 = unused */
} khuff_dec;

/* Bit reader. Every function tolerates a null reader (peek/read/flush give 0). */
void khuff_bits_init(khuff_bits* reader, const uint8_t* data, uint64_t length);
/* Next n bits (n capped at 24; n <= 0 gives 0), first bit most significant. */
uint32_t khuff_bits_peek(khuff_bits* reader, int32_t n);
/* Consumes n bits (ignored for n <= 0; capped at 24). */
void khuff_bits_remove(khuff_bits* reader, int32_t n);
uint32_t khuff_bits_read(khuff_bits* reader, int32_t n);
/* Drops the bits of a partly read byte and returns the offset of the first
 * byte after the bit stream (at most length); the reader continues there. */
uint64_t khuff_bits_flush(khuff_bits* reader);
/* 1 when the reader over-read or met a bad code (a null reader counts as 1). */
int32_t khuff_bits_overflow(const khuff_bits* reader);

/* Checks the parameters (-2), stores them and clears every code length. */
int32_t khuff_dec_init(khuff_dec* dec, uint32_t num_codes, uint32_t max_bits,
                       uint16_t* lookup, uint64_t lookup_len);
/* Assigns canonical codes to dec->bits (longer codes take the numerically
 * smaller values) and fills the lookup table. -1 for an invalid code. */
int32_t khuff_dec_build(khuff_dec* dec);
/* One symbol. A bad code sets the reader's overflow flag, consumes one bit
 * and returns 0, so test khuff_bits_overflow to tell it from symbol 0. */
uint32_t khuff_dec_decode_one(const khuff_dec* dec, khuff_bits* reader);
/* Reads a code-length table in run-length form and builds the decoder. */
int32_t khuff_read_tree_rle(khuff_dec* dec, khuff_bits* reader);
/* Reads a code-length table in packed (itself Huffman-coded) form and builds. */
int32_t khuff_read_tree_packed(khuff_dec* dec, khuff_bits* reader);
/* Reads a packed table, then decodes out_len symbols into out (low 8 bits
 * each). -1 when the table is bad, a code is bad or the span was over-read. */
int32_t khuff_decode_block(khuff_dec* dec, khuff_bits* reader, uint8_t* out, uint64_t out_len);
/* The two halves of khuff_decode_block, for a caller that sizes the lookup
 * table by the longest code it reads: the packed table's num_codes lengths
 * (0 to 22 each) into lengths, without building (-1 when the reader
 * overflowed or the table's own code is bad); then, once the caller has built
 * a decoder from them, out_len symbols as khuff_decode_block decodes them. A
 * decoder built with max_bits equal to the longest length decodes exactly
 * what one built with any larger max_bits does. */
int32_t khuff_read_lengths_packed(khuff_bits* reader, uint32_t num_codes, uint8_t* lengths);
int32_t khuff_decode_symbols(const khuff_dec* dec, khuff_bits* reader, uint8_t* out, uint64_t out_len);

/* ---- Encoder -------------------------------------------------------------
 *
 * The writing side of the same codes: an MSB-first bit writer over a
 * caller-owned span, length-limited code lengths from symbol counts, the
 * canonical codes of those lengths (longer codes take the numerically smaller
 * values), both code-length table forms, and khuff_encode_block, the whole
 * "huff" payload (packed table, then one code per byte).
 */

/* Bit writer, placed by the caller. Bits past the span are dropped and set
 * `overflow`; `bits` still counts them. */
typedef struct khuff_bitw {
  uint8_t* data;
  uint64_t capacity; /* bytes */
  uint64_t bits;     /* bits written so far */
  int32_t overflow;
} khuff_bitw;

void khuff_bitw_init(khuff_bitw* writer, uint8_t* data, uint64_t capacity);
/* Appends the low n bits of value (n from 0 to 32), most significant first. */
void khuff_bitw_put(khuff_bitw* writer, uint32_t value, int32_t n);
/* Bytes the bits written so far take (the last byte padded with zero bits). */
uint64_t khuff_bitw_bytes(const khuff_bitw* writer);

/* Code lengths (at most max_bits, 1 to 16) for num_codes symbols (1 to 2048)
 * with the given counts: 0 for unused symbols, 1 for a lone used symbol,
 * otherwise a complete prefix code. Returns 0, or -2 for bad arguments. */
int32_t khuff_lengths_from_counts(const uint64_t* counts, uint32_t num_codes, uint32_t max_bits, uint8_t* lengths);
/* Canonical code of every symbol from its length (0 for unused symbols). */
void khuff_codes_from_lengths(const uint8_t* lengths, uint32_t num_codes, uint32_t* codes);
/* The two table forms, as khuff_read_tree_rle and khuff_read_tree_packed read them. */
void khuff_write_tree_rle(khuff_bitw* writer, const uint8_t* lengths, uint32_t num_codes, uint32_t max_bits);
int32_t khuff_write_tree_packed(khuff_bitw* writer, const uint8_t* lengths, uint32_t num_codes);
/* A "huff" payload for src: 256 symbols, codes of at most 16 bits. Returns 0
 * and the payload's size, -1 when it does not fit dst_capacity, -2 for bad
 * arguments. */
int32_t khuff_encode_block(const uint8_t* src, uint64_t src_len, uint8_t* dst, uint64_t dst_capacity,
                           uint64_t* written);

#ifdef __cplusplus
}
#endif

#endif
