// Fuzzes the stream-mode FLAC decoder: the input is a FLAC stream (ID3v2 tags,
// marker, metadata, frames) preceded by one control byte for the output kind
// and size and one seed for the span sizes, from single bytes to a few KiB,
// zero-length spans included. After the stream header, the seek lookup is
// asked for a few targets; decoding goes on after errors.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_mutate.h"
#include "kflac.h"
#include "kflac_test_hooks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool as_float = data[0] & 1;
  const bool reset_midway = data[0] & 2;
  const bool resume_midway = data[0] & 4;
  const std::uint64_t capacity = (data[0] & 8) ? 1 : 1 + (data[0] >> 4) * 300;
  fuzzmut::SpanRng rng(data[1]);
  // The seed's low bit also picks the portable paths or those chosen for this
  // processor (LZCNT zero runs, SSE2 output, carry-less multiply CRC-16).
  if (data[1] & 1)
    kflac__set_cpu_caps_for_testing(0, 0, 0);
  else
    kflac__detect_cpu_caps_for_testing();
  data += 2;
  size -= 2;

  kflac* f = kflac_new();
  if (!f) std::abort();
  std::vector<std::int16_t> s16;
  std::vector<float> f32;
  std::uint64_t written = 0;  // PCM frames in the current output buffer
  std::uint32_t channels = 0;
  auto new_output = [&] {
    if (as_float) {
      f32.assign(capacity * channels, 0.0f);
      kflac_set_out_f32(f, f32.data(), capacity);
    } else {
      s16.assign(capacity * channels, 0);
      kflac_set_out_s16(f, s16.data(), capacity);
    }
    written = 0;
  };

  std::size_t at = 0, len = 0;
  auto next_span = [&] {
    at += len;
    const std::uint32_t r = rng.next();
    const std::size_t want = r % 13 == 0 ? 0 : r % 3 == 0 ? 1 + r % 7 : rng.next() % 5000;
    len = std::min(size - at, want);
    kflac_set_in(f, data + at, len);
  };
  next_span();
  bool eof = false, was_reset = false, was_resumed = false;
  for (int steps = 0; steps < 200000; ++steps) {
    std::uint64_t consumed = 0, frames = 0;
    const int rc = kflac_process(f, &consumed, &frames);
    const kflac_params* p = kflac_format(f);
    if (p && !channels) {
      channels = p->channels;
      if (channels < 1 || channels > 8) std::abort();
      std::uint64_t offset = 0;
      for (std::uint64_t target : {std::uint64_t{0}, std::uint64_t{4096}, kflac_total_frames(f), ~std::uint64_t{0}})
        (void)kflac_seek(f, target, &offset);
      new_output();
      continue;
    }
    written += frames;
    if (written > capacity) std::abort();
    if (rc == 1) break;
    if (rc == -2) {
      if (!channels) break;  // a malformed header fails again on the same bytes
      continue;              // the next step searches on
    }
    if (rc != 0) std::abort();
    if (frames) continue;
    if (channels && written == capacity) {
      new_output();
      continue;
    }
    if (kflac_span_taken(f) != len) std::abort();  // no progress: the span must have been taken
    if (reset_midway && !was_reset && at > size / 2) {
      kflac_reset(f);
      kflac_set_out_s16(f, nullptr, 0);
      channels = 0;
      was_reset = true;
      eof = false;  // reset drops the end-of-input mark
    } else if (resume_midway && !was_resumed && channels && at > size / 3) {
      kflac_seek_resumed(f, 12345);
      was_resumed = true;
      eof = false;  // and so does resuming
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
