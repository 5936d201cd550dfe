/* FLAC frame encoder: interleaved signed 16-bit PCM (4 to 16 bits per sample,
 * 1 to 8 channels) into bare FLAC frames (RFC 9639, no "fLaC" marker and no
 * metadata) of a fixed block size, within the streamable subset: LPC orders up
 * to 12, Rice partition orders up to 8, blocks of at most 16384 samples. The
 * frames decode with kflac_new_raw given the same channels, bits per sample and
 * a max_block_size of at least the block size. */
#ifndef KFLAC_ENC_H
#define KFLAC_ENC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One encoder. Not thread-safe: one thread at a time per handle; separate
 * handles share nothing but constant tables. */
typedef struct kflac_enc kflac_enc;

/* Levels trade speed for size; every level tries constant and verbatim
 * subframes, the fixed predictor of smallest estimate (at the LPC levels when
 * that estimate comes near LPC's size), wasted bits and escaped partitions.
 * 0: fixed predictors only,
 * partition orders up to 4, the stereo mode chosen on the fixed predictors'
 * estimates. 1: LPC up to order 4 as well. 2, 3: LPC up to order 8, 12, the
 * stereo mode chosen on LPC estimates. 4: two windows, partition orders up to
 * 8. 5 (default): all four stereo channels encoded with the first window and
 * the best pair kept; five windows, whose best orders are screened on their
 * residuals and the best two encoded; the best predictor also tried one bit
 * of coefficient precision coarser and finer. 6: two orders per window, three
 * encoded, two bits either way, six windows. 7: every window on all four
 * stereo channels, four encoded. 8: three orders per window, six encoded,
 * three bits either way. */
enum { KFLAC_ENC_LEVEL_MIN = 0, KFLAC_ENC_LEVEL_MAX = 8, KFLAC_ENC_LEVEL_DEFAULT = 5 };

/* Block sizes kflac_encode accepts (the last block of a call may be shorter). */
enum { KFLAC_ENC_BLOCK_MIN = 16, KFLAC_ENC_BLOCK_MAX = 16384 };

/* Results of kflac_encode. */
enum { KFLAC_ENC_OK = 0, KFLAC_ENC_NO_ROOM = 1, KFLAC_ENC_BAD_ARGUMENT = -2 };

/* channels 1..8, bits_per_sample 4..16 (samples are given as int16_t within
 * that range), sample_rate as the frame headers give it (rates that no header
 * code expresses are left to the stream's STREAMINFO). Allocates everything the
 * encoder needs for blocks of up to KFLAC_ENC_BLOCK_MAX samples at once.
 * Returns NULL for an argument out of range or when memory runs out. */
kflac_enc* kflac_enc_new(uint32_t channels, uint32_t bits_per_sample, uint32_t sample_rate, int level);

/* Frees the encoder; NULL is a no-op. */
void kflac_enc_free(kflac_enc* enc);

/* The most bytes kflac_encode can write for `frames` PCM frames cut into
 * blocks of block_size: the frames stored verbatim, with their headers and
 * CRCs. 0 for a NULL encoder or a block size out of range. */
uint64_t kflac_enc_bound(const kflac_enc* enc, uint64_t frames, uint32_t block_size);

/* Encodes `frames` PCM frames of interleaved native-endian samples (frames x
 * channels values) as bare FLAC frames of block_size PCM frames each (the last
 * one may be shorter), numbered from 0 within this call.
 * Returns KFLAC_ENC_OK with *out_size bytes written to out;
 * KFLAC_ENC_NO_ROOM when the frames would not fit in out_capacity bytes (the
 * encoder stops at the first frame that does not fit; out holds a partial
 * result and *out_size is 0); KFLAC_ENC_BAD_ARGUMENT for a NULL encoder or
 * out_size, NULL samples with frames above 0, a block size out of range, more
 * than 2^31 blocks, or a sample outside bits_per_sample (*out_size is 0).
 * frames = 0 writes nothing and succeeds. Allocates nothing. The same input and
 * level always give the same bytes, on any processor. */
int32_t kflac_encode(kflac_enc* enc, const int16_t* samples, uint64_t frames, uint32_t block_size, uint8_t* out,
                     uint64_t out_capacity, uint64_t* out_size);

#ifdef __cplusplus
}
#endif

#endif
