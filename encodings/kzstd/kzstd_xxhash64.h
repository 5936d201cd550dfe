// XXH64, the content checksum of Zstandard frames (RFC 8878 section 3.1.1:
// the low 32 bits of XXH64 with seed 0 over the decoded content). Streaming,
// so that each block is hashed while it is still in cache.
#pragma once

#include <cstdint>

struct kzstd_xxh64 {
  uint64_t v[4];
  uint64_t total;
  uint8_t buffer[32];
  uint32_t buffered;
};

void kzstd_xxh64_init(kzstd_xxh64* state, uint64_t seed);
void kzstd_xxh64_update(kzstd_xxh64* state, const uint8_t* data, uint64_t size);
uint64_t kzstd_xxh64_digest(const kzstd_xxh64* state);
