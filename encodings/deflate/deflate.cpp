// The kdeflate handle: public entry points and the driver that moves input
// into the buffer, runs the tokenizer, decides when a block ends, and slides
// the buffer down once the tokenizer has passed its middle.
#include <algorithm>
#include <cstring>
#include <new>

#include "deflate_encoder.h"
#include "encoding_crc32.h"
#include "features_cpu.h"

namespace flate::enc {

namespace {

// Head values stay far from wrapping: past this base the table is rebased to 0.
constexpr std::uint32_t kRebaseAbove = 0xF0000000u;

void age_heads(kdeflate& e, std::uint32_t by) {
  e.head_base += by;
  if (e.head_base <= kRebaseAbove) return;
  // Rare (after some 3.75 GiB of input or 39,000 streams): keep what is in
  // reach, relative to base 0.
  for (auto& h : e.head) h = h > e.head_base ? h - e.head_base : 0;
  e.head_base = 0;
}

void start_stream(kdeflate& e, std::int32_t level, std::int32_t window_bits) {
  e.level = std::min(level, 9);
  e.params = level < 0 ? kHuffmanOnly : kLevels[static_cast<unsigned>(e.level)];
  e.wrapper = window_bits < 0 ? Wrapper::kRaw : window_bits < 16 ? Wrapper::kZlib : Wrapper::kGzip;
  e.s = Stream{};
  // Older heads now lie more than a window before any position of the new
  // stream. Links need no clearing: a chain is only entered through a head,
  // and every position reachable from a valid head was linked in this stream.
  age_heads(e, kBufferSize + kWindowSize + 1);
}

// RFC 1950: CMF 0x78 (DEFLATE, 32 KiB window), FLG 0x9C (check bits only).
// RFC 1952: ID1 ID2 CM, FLG 0, MTIME 0, XFL 0, OS 255 (unknown).
constexpr std::uint8_t kZlibHeader[] = {0x78, 0x9C};
constexpr std::uint8_t kGzipHeader[] = {kGzipId1, kGzipId2, kGzipMethodDeflate, 0, 0, 0, 0, 0, 0, 0xFF};

// Writes what is left of the header; false while it is incomplete. Written
// byte by byte, so even one byte of room per call makes progress.
bool write_header(kdeflate& e) {
  Stream& s = e.s;
  const std::uint8_t* h = e.wrapper == Wrapper::kGzip ? kGzipHeader : kZlibHeader;
  const unsigned n = e.wrapper == Wrapper::kRaw ? 0 : e.wrapper == Wrapper::kZlib ? sizeof kZlibHeader : sizeof kGzipHeader;
  while (s.header_written < n) {
    if (s.out_pos == s.out_capacity) return false;
    s.out[s.out_pos++] = h[s.header_written++];
  }
  return true;
}

// Takes as much input as the buffer has room for; the checks are computed
// here, once per byte.
void intake(kdeflate& e) {
  Stream& s = e.s;
  const std::uint64_t n = std::min<std::uint64_t>(s.in_length - s.in_pos, kBufferSize - s.buffered);
  if (n == 0) return;
  const std::uint8_t* src = s.in + s.in_pos;
  std::memcpy(e.buffer + s.buffered, src, n);
  if (e.wrapper == Wrapper::kZlib) s.adler = kd_adler32_update(s.adler, src, n);
  if (e.wrapper == Wrapper::kGzip) {
    s.crc = encoding_crc32(s.crc, src, n);
    s.count += static_cast<std::uint32_t>(n);
  }
  s.in_pos += n;
  s.buffered += static_cast<std::uint32_t>(n);
}

// Moves the upper window down: positions drop by a window, and so do the
// positions the hash heads stand for.
void slide(kdeflate& e) {
  Stream& s = e.s;
  std::memmove(e.buffer, e.buffer + kWindowSize, s.buffered - kWindowSize);
  s.buffered -= kWindowSize;
  s.pos -= kWindowSize;
  s.block_start -= kWindowSize;
  // Links hold distances, which do not change.
  age_heads(e, kWindowSize);
}

void end_block(kdeflate& e) {
  Stream& s = e.s;
  std::memset(s.litlen_freq, 0, sizeof s.litlen_freq);
  std::memset(s.dist_freq, 0, sizeof s.dist_freq);
  s.token_count = 0;
  s.block_start = s.pos;
  if (s.pos >= kWindowSize) slide(e);
}

// 1 when the stream is complete, 0 when more input or more room is needed.
int run(kdeflate& e) {
  Stream& s = e.s;
  if (s.done) return 1;
  if (!write_header(e)) return 0;
  intake(e);
  for (;;) {
    if (s.emit != Emit::kIdle) {
      if (!emit(e)) return 0;
      if (s.done) return 1;
      end_block(e);
      intake(e);
      continue;
    }
    const bool all_in = s.finishing && s.in_pos == s.in_length;
    const std::uint32_t limit = all_in ? s.buffered : s.buffered > kLookahead ? s.buffered - kLookahead : 0;
    tokenize(e, limit);
    // A block ends at the token limit, when the buffer is full and tokenized
    // as far as it can be, and at the end of the input. None of these depends
    // on how the input was split into spans.
    const bool last = all_in && s.pos >= s.buffered;
    const bool full = s.buffered == kBufferSize && s.pos >= limit;
    if (!last && !full && s.token_count <= kTokenLimit) return 0;
    flush_pending(e);
    s.final_block = last;
    plan_block(e);
    s.emit = Emit::kBlockHeader;
    s.index = 0;
  }
}

}  // namespace

}  // namespace flate::enc

extern "C" {

kdeflate* kdeflate_new(int32_t level, int32_t window_bits) {
  auto* e = new (std::nothrow) kdeflate();
  if (e == nullptr) return nullptr;
  e->crc_hash = (cpu_features_get() & CPU_FEATURE_SSE42) != 0;
#if !defined(__x86_64__)
  e->crc_hash = false;
#endif
  flate::enc::start_stream(*e, level, window_bits);
  return e;
}

void kdeflate_free(kdeflate* deflater) { delete deflater; }

void kdeflate_reset(kdeflate* deflater, int32_t level, int32_t window_bits) {
  if (deflater != nullptr) flate::enc::start_stream(*deflater, level, window_bits);
}

void kdeflate_set_in(kdeflate* deflater, const void* data, uint64_t length) {
  if (deflater == nullptr) return;
  deflater->s.in = static_cast<const std::uint8_t*>(data);
  deflater->s.in_length = data != nullptr ? length : 0;
  deflater->s.in_pos = 0;
}

void kdeflate_set_out(kdeflate* deflater, void* buffer, uint64_t capacity) {
  if (deflater == nullptr) return;
  deflater->s.out = static_cast<std::uint8_t*>(buffer);
  deflater->s.out_capacity = buffer != nullptr ? capacity : 0;
  deflater->s.out_pos = 0;
}

void kdeflate_finish(kdeflate* deflater) {
  if (deflater != nullptr) deflater->s.finishing = true;
}

int32_t kdeflate_process(kdeflate* deflater, uint64_t* consumed, uint64_t* produced) {
  if (consumed != nullptr) *consumed = 0;
  if (produced != nullptr) *produced = 0;
  if (deflater == nullptr) return 0;
  flate::enc::Stream& s = deflater->s;
  const std::uint64_t in0 = s.in_pos, out0 = s.out_pos;
  const int32_t r = flate::enc::run(*deflater);
  if (consumed != nullptr) *consumed = s.in_pos - in0;
  if (produced != nullptr) *produced = s.out_pos - out0;
  return r;
}

}  // extern "C"
