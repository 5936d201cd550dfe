// Helpers of the FLAC decoder tests: PCM generators, the output rules applied
// to source samples, a decode driver over chosen span splits, and a bit writer
// that builds frames field by field for the cases an encoder never produces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kflac.h"

namespace flactest {

using Bytes = std::vector<std::uint8_t>;

enum class Signal { speech, music, noise, silence, square };
const char* signal_name(Signal s);

// Interleaved PCM, right-justified `bits` wide. Channels of one signal are
// related (as real recordings are), so the encoder's stereo modes get used.
std::vector<std::int32_t> make_pcm(Signal kind, unsigned channels, unsigned bits, std::size_t frames,
                                   std::uint32_t seed = 1);

// The output rules: A = v * 2^(32 - bits) in wrapping 32-bit arithmetic; 16-bit
// output is A's top half, float output A * 2^-31 rounded once.
std::int16_t expect_s16(std::int64_t v, unsigned bits);
float expect_f32(std::int64_t v, unsigned bits);
std::vector<std::int16_t> expect_s16(const std::vector<std::int32_t>& pcm, unsigned bits);
std::vector<float> expect_f32(const std::vector<std::int32_t>& pcm, unsigned bits);

struct DecodeRun {
  std::vector<std::int16_t> s16;
  std::vector<float> f32;
  std::uint64_t frames = 0;         // PCM frames delivered
  std::uint64_t consumed = 0;       // sum of the consumed counts
  int errors = 0;                   // steps that returned -2
  int last = 0;                     // result of the last step
};

// How a driver feeds a handle: the input split at `cuts` (each span handed over
// once the previous one was taken, then end-of-input), output into one buffer
// of `capacity` PCM frames, or with room for one PCM frame per step. With
// keep_going, steps that fail are counted and decoding goes on.
struct Drive {
  std::vector<std::size_t> cuts;
  bool as_float = false;
  std::uint64_t capacity = 0;
  bool keep_going = false;
  bool one_frame_per_call = false;
};

// Runs a handle of either mode over `data`; the output buffer is set once the
// stream parameters are known. The handle is not freed.
DecodeRun drive(kflac* f, const Bytes& data, const Drive& how);

// Feeds `data` split at the given offsets (each span handed over once the
// previous one was taken), then end-of-input. Output goes to one buffer of
// `capacity` PCM frames. With keep_going, steps that fail are counted and
// decoding goes on.
DecodeRun decode_spans(const kflac_params& params, const Bytes& data, const std::vector<std::size_t>& cuts,
                       bool as_float, std::uint64_t capacity, bool keep_going = false);
inline DecodeRun decode(const kflac_params& params, const Bytes& data, bool as_float, std::uint64_t capacity,
                        bool keep_going = false) {
  return decode_spans(params, data, {}, as_float, capacity, keep_going);
}

// An ID3v2.4 tag with `body` bytes after its 10-byte header (the size is
// syncsafe: 7 bits per byte), followed by the 10-byte footer when asked.
Bytes id3_tag(std::uint32_t body, bool footer);

// Bitwise reference CRCs of the frame header and the frame.
std::uint8_t crc8(const std::uint8_t* p, std::size_t n);
std::uint16_t crc16(const std::uint8_t* p, std::size_t n);

class BitWriter {
 public:
  void put(std::uint64_t value, unsigned bits);  // bits <= 64, MSB first
  void put_signed(std::int64_t value, unsigned bits) { put(static_cast<std::uint64_t>(value), bits); }
  void put_zeros(std::uint64_t count);
  void align() { put(0, (8 - fill_) % 8); }
  Bytes& bytes() { return out_; }
  std::size_t bit_size() const { return out_.size() * 8 - (fill_ ? 8 - fill_ : 0); }

 private:
  Bytes out_;
  unsigned fill_ = 0;  // bits used in the last byte (0 = byte-aligned)
};

// One subframe to build: `values` are the coded samples (wasted bits removed),
// `width` the subframe's bit width before removing them.
struct SubframeDesc {
  enum Kind { constant, verbatim, fixed, lpc } kind = verbatim;
  std::vector<std::int64_t> values;
  unsigned width = 16;
  unsigned wasted = 0;
  unsigned order = 0;
  std::vector<std::int32_t> coefs;  // LPC
  unsigned precision = 15;
  int shift = 0;
  unsigned method = 0;              // 0: 4-bit Rice parameters, 1: 5-bit
  unsigned partition_order = 0;
  int rice = -1;                    // parameter for every partition; -1 picks one per partition
  bool escape = false;              // escaped partitions of `escape_width` bits
  unsigned escape_width = 0;
};

struct FrameDesc {
  unsigned block_size = 0;
  int block_code = -1;   // -1: chosen from block_size
  unsigned assignment = 1;
  unsigned size_code = 4;
  unsigned rate_code = 9;
  std::uint32_t rate_value = 0;   // for rate codes 12 to 14
  bool variable = false;
  std::uint64_t number = 0;
  int utf8_bytes = 0;             // force this many bytes for the coded number (0: shortest)
  std::vector<SubframeDesc> subframes;
};

// A complete frame with valid CRC-8 and CRC-16.
Bytes build_frame(const FrameDesc& desc);

// Residuals the way a predictor of the given kind produces them (exact arithmetic).
std::vector<std::int64_t> residuals(const SubframeDesc& s);

}  // namespace flactest
