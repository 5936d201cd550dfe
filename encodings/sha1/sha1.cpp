// SHA-1 (FIPS 180-4): the streaming wrapper (padding, partial blocks), the
// per-call choice of compression function, and the portable compression.
#include <cstring>

#include "encoding_sha1.h"
#include "features_cpu.h"
#include "sha1_internal.h"

namespace sha1_internal {
namespace {

// n must lie between 1 and 31, since 0 would shift right by the full 32 bits, which is undefined.
constexpr uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Each byte is widened before its shift, because a byte of 0x80 or more moved up 24 places would
// not fit a signed int. Bytes 01 02 03 04 give 0x01020304 on any host.
uint32_t load_be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

}  // namespace

void sha1_blocks_portable(uint32_t h[5], const uint8_t* data, uint64_t blocks) {
  for (; blocks > 0; --blocks, data += 64) {
    // W[t] for t >= 16 only needs W[t-3], W[t-8], W[t-14] and W[t-16]: a ring of 16.
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = load_be32(data + 4 * t);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      // At t = 16 this reads slots 13, 8, 2 and 0 and overwrites slot 0. W[0] is not needed again,
      // as no later word reaches back more than 16.
      if (t >= 16) w[t & 15] = rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
      uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);  // Ch
        k = 0x5A827999;
      } else if (t < 40) {
        f = b ^ c ^ d;  // Parity
        k = 0x6ED9EBA1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);  // Maj
        k = 0x8F1BBCDC;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6;
      }
      // The sum needs the old a and e, so it is formed before the shift below, which runs from e
      // up to a so that no value is overwritten before it is copied.
      const uint32_t temp = rotl(a, 5) + f + e + k + w[t & 15];
      e = d;
      d = c;
      c = rotl(b, 30);
      b = a;
      a = temp;
    }
    // The working variables are added to the state from before the block, and the next block
    // starts from the sum.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
}

}  // namespace sha1_internal

namespace {

// Both branches give the same state, so the choice may differ between calls within one message.
void compress(uint32_t h[5], const uint8_t* data, uint64_t blocks) {
  if ((cpu_features_get() & CPU_FEATURE_SHA1) != 0) {
    sha1_internal::sha1_blocks_shani(h, data, blocks);
  } else {
    sha1_internal::sha1_blocks_portable(h, data, blocks);
  }
}

}  // namespace

extern "C" {

void encoding_sha1_init(encoding_sha1_ctx* ctx) {
  static constexpr uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::memcpy(ctx->h, kInitial, sizeof kInitial);
  ctx->length = 0;
  ctx->used = 0;
}

void encoding_sha1_update(encoding_sha1_ctx* ctx, const void* data, uint64_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  ctx->length += length;
  if (ctx->used > 0) {
    // With 60 bytes held and 100 arriving, 4 complete the block, 64 are compressed in place and 32
    // are kept.
    const uint64_t take = length < 64 - ctx->used ? length : 64 - ctx->used;
    std::memcpy(ctx->block + ctx->used, p, take);
    ctx->used += static_cast<uint32_t>(take);
    p += take;
    length -= take;
    // The block is still partial, and falling through would compress it too early.
    if (ctx->used < 64) return;
    compress(ctx->h, ctx->block, 1);
    ctx->used = 0;
  }
  // Whole blocks straight from the caller's memory.
  if (length >= 64) {
    compress(ctx->h, p, length / 64);
    p += length & ~uint64_t{63};
    length &= 63;
  }
  if (length > 0) std::memcpy(ctx->block, p, length);
  ctx->used = static_cast<uint32_t>(length);
}

// Padding (FIPS 180-4 section 5.1.1): a 1 bit, zeros up to 56 bytes mod 64,
// then the message length in bits as a big-endian 64-bit number.
void encoding_sha1_final(encoding_sha1_ctx* ctx, uint8_t digest[20]) {
  const uint64_t bits = ctx->length * 8;
  uint8_t* b = ctx->block;
  // There is always room for this byte, because used is at most 63 between calls.
  b[ctx->used++] = 0x80;
  // The length needs the last 8 bytes. A message of 55 bytes reaches 56 here and fits in one
  // block, while 56 bytes reach 57 and need a second.
  if (ctx->used > 56) {
    std::memset(b + ctx->used, 0, 64 - ctx->used);
    compress(ctx->h, b, 1);
    ctx->used = 0;
  }
  std::memset(b + ctx->used, 0, 56 - ctx->used);
  // For a 3-byte message bits is 24, so b[63] becomes 0x18 and the seven bytes before it 0.
  for (int i = 0; i < 8; ++i) b[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  compress(ctx->h, b, 1);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j) digest[4 * i + j] = static_cast<uint8_t>(ctx->h[i] >> (24 - 8 * j));
  // The context is back at its starting values and can take a new message without another init.
  encoding_sha1_init(ctx);
}

// The digest is written only after all the data has been read, so the two may overlap.
void encoding_sha1(const void* data, uint64_t length, uint8_t digest[20]) {
  encoding_sha1_ctx ctx;
  encoding_sha1_init(&ctx);
  encoding_sha1_update(&ctx, data, length);
  encoding_sha1_final(&ctx, digest);
}

}  // extern "C"
