// Fuzzes the raw-mode FLAC decoder: the first bytes choose the stream
// parameters, the output kind and size, the portable or the processor's fast
// paths, and how the rest of the input is split into spans (zero-length spans
// included); decoding goes on after errors.
// The custom mutator changes frames field by field and seals their CRCs again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flac_mutator.h"
#include "fuzz_window.h"
#include "kflac.h"
#include "kflac_test_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  kflac_params p;
  p.sample_rate = 44100;
  p.channels = 1 + (data[0] & 7);
  p.bits_per_sample = 1 + (data[1] & 31);
  // Mostly small maximum block sizes, sometimes the largest.
  p.max_block_size = (data[2] & 0x80) ? 65535 : 1 + ((data[2] & 0x7F) << 8 | data[3]);
  const bool as_float = data[4] & 1;
  const bool one_span = data[4] & 2;
  const bool reset_midway = data[4] & 4;
  // The portable paths, or those chosen for this processor (LZCNT zero runs,
  // SSE2 output, carry-less multiply CRC-16).
  if (data[4] & 8)
    kflac__set_cpu_caps_for_testing(0, 0, 0);
  else
    kflac__detect_cpu_caps_for_testing();
  const std::uint64_t capacity = 1 + (data[5] | (data[6] & 0x1F) << 8);
  fuzzmut::SpanRng rng(data[7]);
  data += 8;
  size -= 8;

  kflac* f = kflac_new_raw(&p);
  if (!f) std::abort();
  // Exactly the capacity, so that any write past it is caught; left
  // uninitialised, since zeroing up to 256 KiB per input costs more than most decodes.
  static fuzzwin::Window out(8192 * 8 * sizeof(float));
  const auto samples = static_cast<std::size_t>(capacity * p.channels);
  std::int16_t* s16 = as_float ? nullptr : out.get_as<std::int16_t>(samples);
  float* f32 = as_float ? out.get_as<float>(samples) : nullptr;
  std::uint64_t written = 0;  // PCM frames in the current output buffer
  auto new_output = [&] {
    if (as_float)
      kflac_set_out_f32(f, f32, capacity);
    else
      kflac_set_out_s16(f, s16, capacity);
    written = 0;
  };
  new_output();

  std::size_t at = 0, len = 0;
  auto next_span = [&] {
    at += len;
    len = one_span ? size - at : std::min<std::size_t>(size - at, rng.next() % 97 == 0 ? 0 : rng.next() % 600);
    kflac_set_in(f, data + at, len);
  };
  next_span();
  bool eof = false, was_reset = false;
  for (int steps = 0; steps < 100000; ++steps) {
    std::uint64_t consumed = 0, frames = 0;
    const int rc = kflac_process(f, &consumed, &frames);
    written += frames;
    if (written > capacity) std::abort();
    if (rc == 1) break;
    if (rc == -2) continue;  // the next step searches on
    if (rc != 0) std::abort();
    if (frames) continue;
    if (written == capacity) {
      new_output();
      continue;
    }
    if (kflac_span_taken(f) != len) std::abort();  // no progress: the span must have been taken
    if (reset_midway && !was_reset && at > size / 2) {
      kflac_reset(f);
      written = 0;
      was_reset = true;
    }
    if (at + len < size) {
      next_span();
    } else if (!eof) {
      kflac_set_eof(f);
      eof = true;
    } else {
      std::abort();  // with end of input set, running out must end the stream
    }
  }
  kflac_free(f);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned seed) {
  fuzzmut::Rng rng(seed);
  // A share of plain byte mutations keeps the checks themselves fuzzed.
  if (fuzzmut::plain_only() || size < 8 || max_size < 8 || rng.one_in(4)) return LLVMFuzzerMutate(data, size, max_size);
  fuzzmut::Bytes frames(data + 8, data + size);
  if (!fuzzmut::mutate_flac_frames(frames, max_size - 8, rng)) return LLVMFuzzerMutate(data, size, max_size);
  // Mostly keep the stream parameters in step with the first frame, which
  // the decoder requires of every frame.
  fuzzmut::FlacFormat format;
  if (!rng.one_in(4) && fuzzmut::first_flac_format(frames, format)) {
    data[0] = static_cast<std::uint8_t>((data[0] & ~7u) | ((format.channels - 1) & 7));
    if (format.bits_per_sample) data[1] = static_cast<std::uint8_t>((data[1] & ~31u) | ((format.bits_per_sample - 1) & 31));
    if (format.block_size > 0 && format.block_size <= 0x8000) {
      const std::uint32_t m = format.block_size - 1 + static_cast<std::uint32_t>(rng.one_in(2) ? 0 : rng.below(64));
      data[2] = static_cast<std::uint8_t>((m >> 8) & 0x7F);
      data[3] = static_cast<std::uint8_t>(m);
    } else {
      data[2] |= 0x80;
    }
  }
  std::memcpy(data + 8, frames.data(), frames.size());
  return frames.size() + 8;
}
