/* SHA-1 (FIPS 180-4), as CHD images use it for their data and metadata checksums. */
#ifndef ENCODING_SHA1_H
#define ENCODING_SHA1_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Running state, placed by the caller. Start it with encoding_sha1_init; any
 * number of updates; encoding_sha1_final writes the digest and leaves the
 * state to be initialised again. Not shared between threads. */
typedef struct encoding_sha1_ctx {
  uint32_t h[5];
  uint64_t length;      /* bytes taken so far */
  uint8_t block[64];    /* a partial block */
  uint32_t used;        /* bytes of it in use, 0 to 63 */
} encoding_sha1_ctx;

void encoding_sha1_init(encoding_sha1_ctx* ctx);
void encoding_sha1_update(encoding_sha1_ctx* ctx, const void* data, uint64_t length);
void encoding_sha1_final(encoding_sha1_ctx* ctx, uint8_t digest[20]);

/* One-shot form of the three above. */
void encoding_sha1(const void* data, uint64_t length, uint8_t digest[20]);

#ifdef __cplusplus
}
#endif

#endif
