// libFuzzer target for the raw LZMA decoder. The first five bytes choose the
// decoding setup, the rest is the stream:
//   byte 0      property byte (lc + 9 lp + 45 pb; invalid values included)
//   bytes 1..3  output size, little-endian, below 256 KiB: over ten times a CD
//               usual hunk, and every path of the decoder is reached well
//               below it, while inputs that expand to a megabyte (a few
//               hundred bytes can) slowed the whole run down
//   byte 4      dictionary size: 2^(byte mod 32)
// Each input is decoded with the default and the portable decision code into
// exactly sized buffers; both must agree on the result and on every byte, and
// a second decode with the same record must repeat the first. The output
// buffers are windows on storage kept for the whole run (fuzz_window.h): a
// megabyte allocated, faulted in and unmapped per input would cost more than
// the decoding being fuzzed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_window.h"
#include "k7z_lzma.h"
#include "lzma_decoder_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5) return 0;
  const uint32_t out_size = (data[1] | data[2] << 8 | (data[3] & 0x03) << 16);
  const uint32_t dict = 1u << (data[4] % 32);
  const uint8_t props[5] = {data[0], static_cast<uint8_t>(dict), static_cast<uint8_t>(dict >> 8),
                            static_cast<uint8_t>(dict >> 16), static_cast<uint8_t>(dict >> 24)};
  auto* dec = static_cast<klzma_dec*>(std::malloc(sizeof(klzma_dec)));
  if (klzma_dec_init(dec, props) != 0) {
    std::free(dec);
    return 0;
  }
  // Exactly sized, so that a sanitizer reports any access past them.
  const size_t in_size = size - 5;
  auto* in = static_cast<uint8_t*>(std::malloc(in_size ? in_size : 1));
  if (in_size) std::memcpy(in, data + 5, in_size);
  static fuzzwin::Window out_a(1u << 18), out_b(1u << 18);
  uint8_t* a = out_a.get(out_size);
  uint8_t* b = out_b.get(out_size);
  std::memset(a, 0, out_size);
  std::memset(b, 0, out_size);

  const int ra = klzma_dec_decode(dec, a, out_size, in, in_size);
  const int rb = k7z::lzma::decode_portable(dec, b, out_size, in, in_size);
  if (ra != rb || ra < -2 || ra > 0 || std::memcmp(a, b, out_size) != 0) std::abort();
  if (ra == 0) {
    std::memset(b, 0, out_size);
    if (klzma_dec_decode(dec, b, out_size, in, in_size) != 0 || std::memcmp(a, b, out_size) != 0) std::abort();
  }
  std::free(in);
  std::free(dec);
  return 0;
}
