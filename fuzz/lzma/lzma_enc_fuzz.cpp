// libFuzzer target for the raw LZMA encoder: arbitrary data at a level and
// dictionary size chosen by the first two bytes must come back through our
// decoder, the public entry point must agree with the unchecked one on
// whether the stream gains and give the same bytes, and (for half of the
// inputs, chosen by a bit of byte 0) a second encoding must repeat the first.
//   byte 0   level = byte mod 10; bit 7: repeat the encoding
//   byte 1   dictionary size: 1, 2, 3, 4096, 5000 or 2^(11..16), by byte mod 11
//   rest     the data, 1 to 128 KiB
// One encoder per level lives for the whole run, as a writer keeps one: a
// fresh object per input would mostly measure allocation, and reuse is part
// of what must not change the output. Outputs go to windows of exactly the
// capacity given (fuzz_window.h), so a write past it is caught.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_window.h"
#include "k7z_lzma.h"
#include "k7z_lzma_enc.h"
#include "lzma_encoder_internal.h"

namespace {

constexpr uint32_t kMaxInput = 1u << 17;

klzma_enc* encoder_for(int level) {
  static klzma_enc* encoders[KLZMA_ENC_LEVEL_MAX + 1] = {};
  if (encoders[level] == nullptr) encoders[level] = klzma_enc_new(level, kMaxInput);
  if (encoders[level] == nullptr) std::abort();
  return encoders[level];
}

uint32_t dictionary_for(uint8_t b) {
  static const uint32_t sizes[] = {1, 2, 3, 4096, 5000, 2048, 4096 * 2, 1u << 14, 1u << 15, 1u << 16, 3000};
  return sizes[b % 11];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size - 2 > kMaxInput) return 0;
  const int level = data[0] % 10;
  const bool repeat = (data[0] & 0x80) != 0;
  const uint32_t dict = dictionary_for(data[1]);
  const uint8_t* in = data + 2;
  const size_t n = size - 2;
  klzma_enc* enc = encoder_for(level);

  // Unchecked: the stream whatever its size. Twice the input and a little
  // more is far beyond any stream (about 1.02 times at worst).
  static fuzzwin::Window stream_window(2 * kMaxInput + 64), public_window(kMaxInput), back_window(kMaxInput);
  const uint64_t room = 2 * n + 64;
  uint8_t* stream = stream_window.get(room);
  uint64_t len = 0;
  if (k7z::lzma::encode_unchecked(enc, in, n, dict, stream, room, &len) != 0 || len < 5 || len > room) std::abort();

  klzma_dec dec;
  const uint8_t props[5] = {0x5D, static_cast<uint8_t>(dict), static_cast<uint8_t>(dict >> 8),
                            static_cast<uint8_t>(dict >> 16), static_cast<uint8_t>(dict >> 24)};
  uint8_t* back = back_window.get(n);
  if (klzma_dec_init(&dec, props) != 0 || klzma_dec_decode(&dec, back, n, stream, len) != 0 ||
      std::memcmp(back, in, n) != 0)
    std::abort();

  // The public entry point with exactly the bound as room: a stream only
  // when it is smaller than the input, and then the same one.
  const uint64_t bound = klzma_enc_bound(n);
  uint8_t* out = public_window.get(bound);
  uint64_t out_len = 7;
  const int r = klzma_encode(enc, in, n, dict, out, bound, &out_len);
  if (len < n) {
    if (r != KLZMA_ENC_OK || out_len != len || std::memcmp(out, stream, len) != 0) std::abort();
  } else if (r != KLZMA_ENC_NO_GAIN || out_len != 0) {
    std::abort();
  }

  if (repeat) {
    uint64_t again = 0;
    if (k7z::lzma::encode_unchecked(enc, in, n, dict, back, n, &again) == 0) {
      if (again != len || std::memcmp(back, stream, len) != 0) std::abort();
    } else if (len <= n) {
      std::abort();  // it fitted before
    }
  }
  return 0;
}
