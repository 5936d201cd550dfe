// The public MSB-first bit reader: null-tolerant wrappers over the inline
// operations, and the flush that hands byte-aligned data back to the caller.
#include <algorithm>

#include "khuff_internal.h"

namespace {

int32_t clamp_field(int32_t n) { return std::min(n, khuff::kMaxField); }

}  // namespace

extern "C" {

void khuff_bits_init(khuff_bits* reader, const uint8_t* data, uint64_t length) {
  if (reader == nullptr) return;
  reader->data = data;
  reader->length = data != nullptr ? length : 0;
  reader->position = 0;
  reader->consumed = 0;
  reader->accumulator = 0;
  reader->available = 0;
  reader->overflow = 0;
}

uint32_t khuff_bits_peek(khuff_bits* reader, int32_t n) {
  if (reader == nullptr || n <= 0) return 0;
  return khuff::peek(*reader, clamp_field(n));
}

void khuff_bits_remove(khuff_bits* reader, int32_t n) {
  if (reader == nullptr || n <= 0) return;
  khuff::remove(*reader, clamp_field(n));
}

uint32_t khuff_bits_read(khuff_bits* reader, int32_t n) {
  if (reader == nullptr || n <= 0) return 0;
  return khuff::read(*reader, clamp_field(n));
}

// Whole bytes still in the accumulator were loaded but not consumed: give
// them back. The 0 to 7 bits left belong to a partly consumed byte and are
// dropped, so the result is the first byte after the last consumed bit.
uint64_t khuff_bits_flush(khuff_bits* reader) {
  if (reader == nullptr) return 0;
  while (reader->available >= 8) {
    --reader->position;
    reader->available -= 8;
  }
  reader->accumulator = 0;
  reader->available = 0;
  if (reader->position > reader->length) reader->position = reader->length;
  return reader->position;
}

int32_t khuff_bits_overflow(const khuff_bits* reader) { return reader == nullptr ? 1 : reader->overflow; }

}  // extern "C"
