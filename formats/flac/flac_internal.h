// Internal state of the FLAC decoder: the push source, the bit reader, the
// decoder object whose state block is snapshotted per step, and the handle.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kflac.h"

// The push source: held bytes followed by the current span, read through one
// cursor over that logical input.
struct kflac_source {
  std::uint8_t* hold;
  std::uint64_t held;
  std::uint64_t hold_capacity;
  const std::uint8_t* span;
  std::uint64_t span_len;
  std::uint64_t cursor;
  std::int32_t short_read;
};

std::uint64_t kflac__on_read_push(kflac_source* src, std::uint8_t* dst, std::uint64_t n);
std::int32_t kflac__on_seek_push(kflac_source* src, std::int32_t offset, std::int32_t origin);
std::int32_t kflac__src_hold(kflac_source* src, std::uint64_t position);

// Bit reader. Input arrives in lines of up to kLineBytes, fetched from the
// source only when the previous line is used up. Bits are taken from the top of
// `cache`, which holds `count` valid bits; below them it holds zeros or copies
// of the bytes that follow, which a later refill ORs in again unchanged.
//
//   buf: [ carry: last 8 bytes of the previous line ][ line ... end ][ pad ]
//         0                                          8
//
// The carry keeps the bytes that sit in `cache` when a line is replaced
// addressable, so the frame CRC-16 can be folded lazily from `crc_pos` up to the
// consumed position, pos - count / 8, over plain bytes.
inline constexpr std::uint32_t kflac_line_bytes = 4096;
inline constexpr std::uint32_t kflac_carry = 8;

struct kflac_bits {
  std::uint64_t (*read_fn)(kflac_source*, std::uint8_t*, std::uint64_t);
  std::int32_t (*seek_fn)(kflac_source*, std::int32_t, std::int32_t);
  kflac_source* ctx;
  std::uint64_t cache;
  std::uint32_t count;    // valid bits in cache, 0..63
  std::uint32_t pos;      // next byte of buf to load into cache
  std::uint32_t end;      // end of the valid bytes of buf
  std::uint32_t crc_pos;  // first byte of buf not folded into crc16
  std::uint16_t crc16;
  alignas(16) std::uint8_t buf[kflac_carry + kflac_line_bytes + 8];
};

enum : std::uint8_t {
  kflac_subframe_constant = 0,
  kflac_subframe_verbatim = 1,
  kflac_subframe_fixed = 8,
  kflac_subframe_lpc = 32,
};

struct kflac_subframe {
  std::uint8_t type;
  std::uint8_t wasted_bits;
  std::uint8_t order;
  std::int32_t* samples;
};

struct kflac_frame {
  std::uint64_t sample_number;
  std::uint32_t frame_number;
  std::uint32_t sample_rate;
  std::uint16_t block_size;
  std::uint8_t channel_assignment;
  std::uint8_t bits_per_sample;
  std::uint8_t crc8;
  std::uint32_t remaining;
  kflac_subframe subframes[8];
};

struct kflac_seekpoint {
  std::uint64_t sample;
  std::uint64_t offset;
  std::uint16_t samples;
};

inline constexpr std::uint8_t kflac_no_wide_channel = 255;

// The decoder state: everything a step changes apart from the sample buffers.
// Trivially copyable, so a step's snapshot is one memcpy.
struct kflac_decoder {
  std::uint32_t sample_rate;
  std::uint8_t channels;
  std::uint8_t bits_per_sample;
  std::uint16_t max_block_size;
  std::uint64_t total_frames;
  std::uint32_t seekpoint_count;
  kflac_frame frame;
  std::uint64_t position;
  std::uint64_t first_frame_offset;
  std::int32_t* samples;
  std::int64_t* side64;
  std::uint8_t wide_channel;
  kflac_seekpoint* seekpoints;
  kflac_bits bits;
};

struct kflac {
  kflac_decoder* decoder;
  kflac_source source;
  kflac_params format;
  kflac_decoder* snapshot;
  std::uint64_t saved_cursor;
  std::int16_t* out_s16;
  float* out_f32;
  std::uint64_t out_capacity;
  std::uint64_t out_written;
  std::int32_t finished;
  std::uint64_t span_taken;
  std::int32_t eof;
  std::int32_t header_pending;
  std::int32_t raw;
};

// The decoder object: the state block followed, in the same allocation, by the
// sample buffers and `seekpoint_count` seek points (flac_decoder.cpp). Null on
// allocation failure.
kflac_decoder* kflac__create_decoder(kflac_source* source, const kflac_params& p, std::uint32_t seekpoint_count);
void kflac__free_decoder(kflac_decoder* d);

// Keeps the logical input from `keep_from` on in the hold buffer and marks the
// whole current span taken: the step waits for the next span. False when the
// hold buffer cannot grow.
bool kflac__wait_for_input(kflac* f, std::uint64_t keep_from);

// Stream header of a stream-mode handle (flac_stream.cpp), parsed from the
// first byte of the logical input on every attempt. `done`: the decoder object
// exists and the cursor is at the first frame; `need_input`: the header goes on
// past the input, which is now held; `bad`: malformed, or out of memory.
enum class kflac_header { done, need_input, bad };
kflac_header kflac__read_stream_header(kflac* f);

// Process-wide CPU flags, set once by the first handle that needs them.
extern std::atomic<std::int32_t> isCPUCapsInitialized;
extern std::atomic<std::int32_t> kflac__gIsSSE2Supported;
extern std::atomic<std::int32_t> kflac__gIsLZCNTSupported;
extern std::atomic<std::int32_t> kflac__gIsCLMULSupported;
void kflac__init_cpu_caps();

// Frame layer.
enum class kflac_status { ok, need_input, bad };
void kflac__reset_bits(kflac_bits& b);
kflac_status kflac__read_and_decode_next_flac_frame(kflac_decoder& d);

// Subframes (narrow: 32-bit samples of up to 32 bits; wide: the 33-bit side
// channel of 32-bit stereo in 64-bit samples).
kflac_status kflac__decode_subframe(kflac_bits& b, kflac_subframe& sf, std::uint32_t width,
                                    std::uint32_t block_size);
kflac_status kflac__decode_subframe_wide(kflac_bits& b, kflac_subframe& sf, std::int64_t* out,
                                         std::uint32_t block_size);

// Output: converts PCM frames [first, first + n) of the decoded frame into the
// interleaved output, starting at output element `at` x channels.
void kflac__convert_s16(const kflac_decoder& d, std::uint32_t first, std::uint32_t n, std::int16_t* out);
void kflac__convert_f32(const kflac_decoder& d, std::uint32_t first, std::uint32_t n, float* out);
