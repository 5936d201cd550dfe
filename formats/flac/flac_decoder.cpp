// The kflac handle: creation in raw mode, the push input and output buffers,
// the decoding step with its snapshot and rollback, resume and reset. Stream
// mode's header and seek table are in flac_stream.cpp.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "features_cpu.h"
#include "flac_bits.h"
#include "flac_internal.h"
#include "kflac_test_hooks.h"

std::atomic<std::int32_t> isCPUCapsInitialized{0};
std::atomic<std::int32_t> kflac__gIsSSE2Supported{0};
std::atomic<std::int32_t> kflac__gIsLZCNTSupported{0};
std::atomic<std::int32_t> kflac__gIsCLMULSupported{0};

namespace {

void detect_cpu_caps() {
  const std::uint64_t mask = cpu_features_get();
  kflac__gIsSSE2Supported.store(1, std::memory_order_relaxed);  // part of x86-64
  kflac__gIsLZCNTSupported.store((mask & CPU_FEATURE_LZCNT) ? 1 : 0, std::memory_order_relaxed);
  // The frame CRC-16 by carry-less multiplication needs PCLMULQDQ and SSSE3.
  const std::uint64_t clmul = CPU_FEATURE_PCLMUL | CPU_FEATURE_SSSE3;
  kflac__gIsCLMULSupported.store((mask & clmul) == clmul ? 1 : 0, std::memory_order_relaxed);
  isCPUCapsInitialized.store(1, std::memory_order_release);
}

}  // namespace

// Every thread computes the same values, so a racing first use is harmless.
void kflac__init_cpu_caps() {
  if (!isCPUCapsInitialized.load(std::memory_order_acquire)) detect_cpu_caps();
}

void kflac__set_cpu_caps_for_testing(std::int32_t sse2, std::int32_t lzcnt, std::int32_t clmul) {
  kflac__gIsSSE2Supported.store(sse2, std::memory_order_relaxed);
  kflac__gIsLZCNTSupported.store(lzcnt, std::memory_order_relaxed);
  kflac__gIsCLMULSupported.store(clmul, std::memory_order_relaxed);
  isCPUCapsInitialized.store(1, std::memory_order_release);
}

void kflac__detect_cpu_caps_for_testing() { detect_cpu_caps(); }

// One allocation: the state block, then (64-byte aligned) the sample buffers of
// every channel, the 64-bit side-channel buffer for 32-bit stereo, and the seek
// table of stream mode.
kflac_decoder* kflac__create_decoder(kflac_source* source, const kflac_params& p, std::uint32_t seekpoint_count) {
  const std::size_t per_channel = (static_cast<std::size_t>(p.max_block_size) + 15) / 16 * 16;
  const std::size_t sample_bytes = p.channels * per_channel * sizeof(std::int32_t);
  const bool wide = p.channels == 2 && p.bits_per_sample == 32;
  const std::size_t side_bytes = wide ? (static_cast<std::size_t>(p.max_block_size) + 1) * sizeof(std::int64_t) : 0;
  const std::size_t seek_bytes = static_cast<std::size_t>(seekpoint_count) * sizeof(kflac_seekpoint);
  // Only the state block up to the first bytes of the bit reader's line starts
  // zeroed: every sample a frame delivers is written by its subframes first,
  // the seek table is filled before use, and the line is filled by reads, so
  // zeroing them (some 20 KiB for CD audio, once per hunk) would be wasted.
  static_assert(std::is_trivially_default_constructible_v<kflac_decoder>);
  void* mem = std::malloc(sizeof(kflac_decoder) + 64 + sample_bytes + side_bytes + seek_bytes);
  if (!mem) return nullptr;
  auto* d = new (mem) kflac_decoder;
  std::memset(static_cast<void*>(d), 0, offsetof(kflac_decoder, bits) + offsetof(kflac_bits, buf) + kflac_carry);
  auto* base = static_cast<std::uint8_t*>(mem);
  const std::uintptr_t after = reinterpret_cast<std::uintptr_t>(base + sizeof(kflac_decoder));
  std::uint8_t* samples = base + sizeof(kflac_decoder) + ((64 - after % 64) % 64);
  d->sample_rate = p.sample_rate;
  d->channels = static_cast<std::uint8_t>(p.channels);
  d->bits_per_sample = static_cast<std::uint8_t>(p.bits_per_sample);
  d->max_block_size = static_cast<std::uint16_t>(p.max_block_size);
  d->samples = reinterpret_cast<std::int32_t*>(samples);
  d->side64 = wide ? reinterpret_cast<std::int64_t*>(samples + sample_bytes) : nullptr;
  d->seekpoint_count = seekpoint_count;
  d->seekpoints = seekpoint_count ? reinterpret_cast<kflac_seekpoint*>(samples + sample_bytes + side_bytes) : nullptr;
  d->wide_channel = kflac_no_wide_channel;
  d->bits.read_fn = kflac__on_read_push;
  d->bits.seek_fn = kflac__on_seek_push;
  d->bits.ctx = source;
  kflac__reset_bits(d->bits);
  return d;
}

void kflac__free_decoder(kflac_decoder* d) {
  if (!d) return;
  d->~kflac_decoder();
  std::free(d);
}

bool kflac__wait_for_input(kflac* f, std::uint64_t keep_from) {
  kflac_source& src = f->source;
  const std::uint64_t span_len = src.span_len;
  if (!kflac__src_hold(&src, keep_from)) return false;
  src.span = nullptr;
  src.span_len = 0;
  src.cursor = 0;
  f->span_taken = span_len;
  return true;
}

namespace {

// Empties the bit reader and drops the current frame; the decoder resumes at
// `position`.
void restart_decoder(kflac_decoder& d, std::uint64_t position) {
  kflac__reset_bits(d.bits);
  d.frame.remaining = 0;
  d.frame.block_size = 0;
  d.position = position;
}

// Copies the decoder state for a snapshot or a rollback: everything before
// the bit reader's line, and of the line only the bytes a later read or CRC
// fold can still use, from the first byte not yet in the CRC-16 (or the next
// byte to load, if earlier) to the end of the valid bytes. Until the reader
// fetches a new line, which rewrites the whole line, the bytes before that
// are never read again; most of a 4 KiB line is then left uncopied.
void copy_state(kflac_decoder& to, const kflac_decoder& from) {
  constexpr std::size_t head = offsetof(kflac_decoder, bits) + offsetof(kflac_bits, buf);
  std::memcpy(static_cast<void*>(&to), &from, head);
  const kflac_bits& b = from.bits;
  const std::uint32_t lo = std::min(b.crc_pos, b.pos);
  if (b.end > lo) std::memcpy(to.bits.buf + lo, b.buf + lo, b.end - lo);
}

void clear_input(kflac* f) {
  f->source.held = 0;
  f->source.span = nullptr;
  f->source.span_len = 0;
  f->source.cursor = 0;
  f->source.short_read = 0;
}

}  // namespace

extern "C" {

kflac* kflac_new_raw(const kflac_params* params) {
  if (!params) return nullptr;
  const kflac_params& p = *params;
  if (p.channels < 1 || p.channels > 8 || p.bits_per_sample < 1 || p.bits_per_sample > 32 ||
      p.max_block_size < 1 || p.max_block_size > 65535)
    return nullptr;
  kflac__init_cpu_caps();
  auto* f = new (std::nothrow) kflac{};
  if (!f) return nullptr;
  f->format = p;
  f->raw = 1;
  f->decoder = kflac__create_decoder(&f->source, p, 0);
  if (!f->decoder) {
    delete f;
    return nullptr;
  }
  return f;
}

void kflac_free(kflac* f) {
  if (!f) return;
  kflac__free_decoder(f->decoder);
  std::free(f->snapshot);
  std::free(f->source.hold);
  delete f;
}

void kflac_set_in(kflac* f, const std::uint8_t* data, std::uint64_t length) {
  if (!f) return;
  f->source.span = data;
  f->source.span_len = data ? length : 0;
  f->source.cursor = 0;
  f->source.short_read = 0;
}

void kflac_set_out_s16(kflac* f, std::int16_t* out, std::uint64_t capacity) {
  if (!f) return;
  f->out_s16 = out;
  f->out_f32 = nullptr;
  f->out_capacity = capacity;
  f->out_written = 0;
}

void kflac_set_out_f32(kflac* f, float* out, std::uint64_t capacity) {
  if (!f) return;
  f->out_f32 = out;
  f->out_s16 = nullptr;
  f->out_capacity = capacity;
  f->out_written = 0;
}

void kflac_set_eof(kflac* f) {
  if (f) f->eof = 1;
}

std::int32_t kflac_process(kflac* f, std::uint64_t* consumed, std::uint64_t* frames) {
  if (consumed) *consumed = 0;
  if (frames) *frames = 0;
  if (!f) return -2;
  f->span_taken = 0;
  if (f->finished) return 1;
  if (f->header_pending) {
    const std::uint64_t span_len_at_entry = f->source.span_len;
    switch (kflac__read_stream_header(f)) {
      case kflac_header::done:
        break;
      case kflac_header::need_input:
        if (consumed) *consumed = span_len_at_entry;
        return 0;
      case kflac_header::bad:
        return -2;
    }
  }
  if (!f->decoder) return -2;
  if (!f->out_s16 && !f->out_f32) return 0;
  if (f->out_written >= f->out_capacity) return 0;

  kflac_decoder& d = *f->decoder;
  kflac_source& src = f->source;
  // Logical position of the next unconsumed byte; it may lie before the
  // current logical input when the reader still holds bytes of earlier spans.
  const std::int64_t start = static_cast<std::int64_t>(src.cursor) - static_cast<std::int64_t>(kflac__unconsumed(d.bits));
  const std::uint64_t room = f->out_capacity - f->out_written;
  const std::uint64_t want = std::min<std::uint64_t>(room, d.frame.remaining ? d.frame.remaining : d.max_block_size);

  if (!f->snapshot) {
    f->snapshot = static_cast<kflac_decoder*>(std::malloc(sizeof(kflac_decoder)));
    if (!f->snapshot) return -2;
  }
  copy_state(*f->snapshot, d);
  src.short_read = 0;
  f->saved_cursor = src.cursor;
  const std::uint64_t span_len_at_entry = src.span_len;

  const std::uint32_t channels = d.channels;
  std::uint64_t converted = 0;
  kflac_status status = kflac_status::ok;
  while (converted < want) {
    if (d.frame.remaining == 0) {
      status = kflac__read_and_decode_next_flac_frame(d);
      if (status != kflac_status::ok) break;
    }
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(want - converted, d.frame.remaining));
    const std::uint32_t first = d.frame.block_size - d.frame.remaining;
    const std::uint64_t at = (f->out_written + converted) * channels;
    if (f->out_s16)
      kflac__convert_s16(d, first, n, f->out_s16 + at);
    else
      kflac__convert_f32(d, first, n, f->out_f32 + at);
    converted += n;
    d.frame.remaining -= n;
    d.position += n;
  }

  if (status == kflac_status::need_input && converted < want) {
    if (f->eof) {
      f->finished = 1;
    } else {
      // Wait for more input: restore the decoder to the start of the step and
      // keep every byte it had not taken before the step.
      copy_state(d, *f->snapshot);
      if (!kflac__wait_for_input(f, f->saved_cursor)) return -2;
      if (consumed) *consumed = span_len_at_entry;
      return 0;
    }
  } else if (converted == 0) {
    return -2;  // a frame failed although input was left
  }

  f->out_written += converted;
  f->span_taken = src.cursor > src.held ? src.cursor - src.held : 0;
  const std::int64_t now = static_cast<std::int64_t>(src.cursor) - static_cast<std::int64_t>(kflac__unconsumed(d.bits));
  if (consumed) *consumed = now > start ? static_cast<std::uint64_t>(now - start) : 0;
  if (frames) *frames = converted;
  return f->finished ? 1 : 0;
}

std::uint64_t kflac_span_taken(const kflac* f) { return f ? f->span_taken : 0; }

std::uint64_t kflac_min_input(const kflac* f) {
  if (!f || f->header_pending || !f->decoder) return 0;
  const std::uint64_t bytes = (f->format.bits_per_sample + 7) / 8;
  const std::uint64_t need = 2ull * f->format.max_block_size * f->format.channels * bytes + 128;
  return need > 32768 ? need : 32768;
}

const kflac_params* kflac_format(const kflac* f) {
  if (!f || !f->decoder || f->header_pending) return nullptr;
  return &f->format;
}

std::uint64_t kflac_tell(const kflac* f) { return f && f->decoder ? f->decoder->position : 0; }

void kflac_seek_resumed(kflac* f, std::uint64_t position) {
  if (!f || !f->decoder) return;
  clear_input(f);
  f->out_written = 0;
  f->finished = 0;
  // The input now comes from a new place, so an end of input set for the old
  // one no longer holds: a step that runs short must wait for the next span.
  f->eof = 0;
  restart_decoder(*f->decoder, position);
}

void kflac_reset(kflac* f) {
  if (!f) return;
  clear_input(f);
  f->eof = 0;
  f->out_written = 0;
  f->span_taken = 0;
  f->finished = 0;
  if (!f->decoder) return;
  if (f->raw) {
    restart_decoder(*f->decoder, 0);
  } else {
    // A stream-mode handle starts over with a new stream header.
    kflac__free_decoder(f->decoder);
    f->decoder = nullptr;
    f->header_pending = 1;
  }
}

}  // extern "C"
