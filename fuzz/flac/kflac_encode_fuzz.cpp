// Fuzzes the FLAC encoder with a round trip: the first bytes choose the
// channels, bit depth, level, block size, sample rate and how the rest of the
// input becomes samples (as they are, or summed once or twice into smooth
// signals that the predictors can follow, or with one sample pushed out of
// range); the frames are written into a window of exactly the bound, decoded
// by our raw-mode decoder and compared with the input. A room of one byte
// less than the output must give KFLAC_ENC_NO_ROOM. On the inputs whose shape
// byte has its top bit set, a second encoder with the portable kernels must
// write the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_window.h"
#include "kflac.h"
#include "kflac_enc.h"
#include "kflac_test_hooks.h"

namespace {

constexpr std::uint32_t kRates[8] = {44100, 48000, 8000, 11025, 384000, 700001, 22050, 96000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 6) return 0;
  const std::uint32_t channels = 1 + (data[0] & 7);
  const std::uint32_t bits = 4 + data[1] % 13;
  const int level = data[2] % (KFLAC_ENC_LEVEL_MAX + 1);
  const std::uint32_t block = KFLAC_ENC_BLOCK_MIN + ((data[3] | (data[4] & 0x3F) << 8) % (4096 - 15));
  const std::uint32_t rate = kRates[data[4] >> 5];
  const std::uint8_t shape = data[5];
  data += 6;
  size -= 6;

  // Samples from pairs of bytes, wrapped into the bit depth.
  const std::size_t frames = size / 2 / channels;
  std::vector<std::int16_t> pcm(frames * channels);
  const std::int32_t half = 1 << (bits - 1);
  std::int32_t acc[8] = {}, acc2[8] = {};
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    std::int32_t v = static_cast<std::int16_t>(data[2 * i] | data[2 * i + 1] << 8);
    const std::size_t c = i % channels;
    if ((shape & 3) >= 1) v = acc[c] += v >> 6;
    if ((shape & 3) >= 2) v = acc2[c] += v >> 6;
    if ((shape & 3) == 3 && c > 0) v = acc2[0] + (v >> 8);  // channels that follow the first
    v = ((v + half) & (2 * half - 1)) - half;
    pcm[i] = static_cast<std::int16_t>(v);
  }
  const bool out_of_range = (shape & 0x40) && bits < 16 && !pcm.empty();
  if (out_of_range) pcm[pcm.size() / 2] = static_cast<std::int16_t>(half);

  kflac_enc* enc = kflac_enc_new(channels, bits, rate, level);
  if (!enc) std::abort();
  const std::uint64_t bound = kflac_enc_bound(enc, frames, block);
  static fuzzwin::Window window(1 << 22);
  std::uint8_t* out = window.get(bound);
  if (!out) {  // inputs above a megabyte or so
    kflac_enc_free(enc);
    return 0;
  }
  std::uint64_t n = 7;
  const std::int32_t rc = kflac_encode(enc, pcm.data(), frames, block, out, bound, &n);
  if (out_of_range) {
    if (rc != KFLAC_ENC_BAD_ARGUMENT || n != 0) std::abort();
    kflac_enc_free(enc);
    return 0;
  }
  if (rc != KFLAC_ENC_OK || n > bound || (frames == 0 && n != 0)) std::abort();
  const std::vector<std::uint8_t> frames_out(out, out + n);

  if (n > 0) {
    std::uint64_t m = 0;
    if (kflac_encode(enc, pcm.data(), frames, block, window.get(n - 1), n - 1, &m) != KFLAC_ENC_NO_ROOM || m != 0)
      std::abort();
  }
  if (shape & 0x80) {
    kflac_enc* again = kflac_enc_new(channels, bits, rate, level);
    kflac_enc__use_portable_kernels_for_testing(again, 1);
    std::uint64_t m = 0;
    if (kflac_encode(again, pcm.data(), frames, block, window.get(bound), bound, &m) != KFLAC_ENC_OK || m != n ||
        (n > 0 && std::memcmp(window.get(bound), frames_out.data(), n) != 0))
      std::abort();
    kflac_enc_free(again);
  }
  kflac_enc_free(enc);

  // Our decoder, with room for exactly the input's PCM frames.
  const kflac_params p{rate, channels, bits, block};
  kflac* dec = kflac_new_raw(&p);
  std::vector<std::int16_t> back(pcm.size() + 1);
  kflac_set_out_s16(dec, back.data(), frames);
  kflac_set_in(dec, frames_out.data(), frames_out.size());
  std::uint64_t total = 0, consumed = 0;
  for (;;) {
    std::uint64_t used = 0, got = 0;
    const std::int32_t r = kflac_process(dec, &used, &got);
    total += got;
    consumed += used;
    if (r != 0 || got == 0) break;
  }
  kflac_free(dec);
  if (total != frames || consumed != n) std::abort();
  for (std::size_t i = 0; i < pcm.size(); ++i)
    if (back[i] != static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[i]) << (16 - bits))) std::abort();
  return 0;
}
