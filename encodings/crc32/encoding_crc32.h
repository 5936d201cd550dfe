/* CRC-32 (ISO-HDLC, as in zlib and gzip), CRC-16/CCITT-FALSE and the Ogg CRC-32. */
#ifndef ENCODING_CRC32_H
#define ENCODING_CRC32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Chainable: pass 0 for a new message, or the CRC of the preceding bytes. */
uint32_t encoding_crc32(uint32_t crc, const void* data, uint64_t length);

/* MSB first, polynomial 0x1021, no inversion: the caller passes the initial value. */
uint16_t encoding_crc16_ccitt(uint16_t crc, const void* data, uint64_t length);

/* MSB first, polynomial 0x04C11DB7, no inversion: Ogg pages start from 0. */
uint32_t encoding_crc32_ogg(uint32_t crc, const void* data, uint64_t length);

#ifdef __cplusplus
}
#endif

#endif
