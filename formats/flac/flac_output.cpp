// Output conversion of a decoded frame into interleaved 16-bit or float PCM:
// stereo routines per channel assignment (SSE2 for up to 24 bits, scalar
// otherwise), a 64-bit routine for 32-bit stereo with its 33-bit side channel,
// and one generic loop for every other channel count.
#include <type_traits>

#include "flac_internal.h"
#include "flac_output.h"

namespace {

// Turns a range of a decoded frame's planar channels into interleaved PCM, undoing stereo
// decorrelation on the way. The two exported functions differ only in the sink, which fixes the
// element type and the final conversion; both go through one dispatcher that picks a loop from the
// channel count, the wide-channel mark, the sample width and the channel assignment. Each scalar
// loop shifts a channel's wasted bits back in and hands the sink a 32-bit pattern with the
// sample's top bit at bit 31. The frame must be fully decoded first, and nothing in it is changed.
struct S16 {
  using type = std::int16_t;
  static type from(std::uint32_t a) { return kflac__to_s16(a); }
  static void sse2(int assignment, const kflac_stereo_job& job, type* out) { kflac__stereo_s16_sse2(assignment, job, out); }
};
struct F32 {
  using type = float;
  static type from(std::uint32_t a) { return kflac__to_f32(a); }
  static void sse2(int assignment, const kflac_stereo_job& job, type* out) { kflac__stereo_f32_sse2(assignment, job, out); }
};

// The assignment is a template argument, so the choice of reconstruction is made at compile time
// and not once per sample.
template <int Assign, class Sink>
void stereo_scalar(const kflac_stereo_job& job, typename Sink::type* out) {
#pragma GCC unroll 4
  for (std::uint32_t i = 0; i < job.n; ++i) {
    std::uint32_t a0, a1;
    kflac__stereo_pair<Assign>(job.s0[i], job.s1[i], job.w0, job.w1, job.align, a0, a1);
    out[2 * i] = Sink::from(a0);
    out[2 * i + 1] = Sink::from(a1);
  }
}

// 32-bit stereo with a 33-bit side channel: reconstruction in 64 bits, then
// the low 32 bits (B = 32, so A = v).
template <class Sink>
void stereo_wide(const kflac_decoder& d, std::uint32_t first, std::uint32_t n, typename Sink::type* out) {
  const kflac_frame& f = d.frame;
  const std::uint32_t side = d.wide_channel;
  // A wide channel exists only in a stereo pair, so its index is 0 or 1 and the XOR gives the
  // other one.
  const std::uint32_t other = side ^ 1;
  const std::int32_t* narrow = d.samples + static_cast<std::size_t>(other) * f.block_size + first;
  const std::int64_t* wide = d.side64 + first;
  const std::uint32_t wn = f.subframes[other].wasted_bits, ww = f.subframes[side].wasted_bits;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Sign extension comes first, then the shift in unsigned arithmetic, where negative samples
    // and wraparound are well defined. Each channel has its own wasted-bit count, so both must be
    // restored before they are combined.
    const std::uint64_t vn = static_cast<std::uint64_t>(static_cast<std::int64_t>(narrow[i])) << wn;
    const std::uint64_t vs = static_cast<std::uint64_t>(wide[i]) << ww;
    std::uint64_t l, r;
    switch (f.channel_assignment) {
      case kflac_left_side:
        l = vn, r = vn - vs;
        break;
      case kflac_side_right:
        l = vs + vn, r = vn;
        break;
      default: {
        const std::uint64_t mid = (vn << 1) | (vs & 1);
        // The bit lost from mid equals side's lowest bit, as left + right and left - right have
        // the same parity. Left 5 and right 2 give side 3 and mid 3; here mid becomes 7, and (7 +
        // 3) >> 1 = 5, (7 - 3) >> 1 = 2.
        l = static_cast<std::uint64_t>(static_cast<std::int64_t>(mid + vs) >> 1);
        r = static_cast<std::uint64_t>(static_cast<std::int64_t>(mid - vs) >> 1);
      }
    }
    out[2 * i] = Sink::from(static_cast<std::uint32_t>(l));
    out[2 * i + 1] = Sink::from(static_cast<std::uint32_t>(r));
  }
}

// Independent channels, any count; floats go through double (same rounding).
template <class Sink>
void generic(const kflac_decoder& d, std::uint32_t first, std::uint32_t n, typename Sink::type* out) {
  const kflac_frame& f = d.frame;
  const std::uint32_t channels = d.channels;
  const std::uint32_t align = 32u - d.bits_per_sample;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const std::int32_t* s = d.samples + static_cast<std::size_t>(c) * f.block_size + first;
    const std::uint32_t w = f.subframes[c].wasted_bits;
    for (std::uint32_t i = 0; i < n; ++i) {
      // A 16-bit sample of -1 without wasted bits becomes 0xFFFF0000, which the float branch
      // scales to -65536 / 2^31 = -2^-15.
      const std::uint32_t a = (static_cast<std::uint32_t>(s[i]) << w) << align;
      if constexpr (std::is_same_v<typename Sink::type, float>)
        out[i * channels + c] = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(a)) * 0x1p-31);
      else
        out[i * channels + c] = Sink::from(a);
    }
  }
}

template <class Sink>
void convert(const kflac_decoder& d, std::uint32_t first, std::uint32_t n, typename Sink::type* out) {
  const kflac_frame& f = d.frame;
  if (d.channels != 2) return generic<Sink>(d, first, n, out);
  // This test must precede the job below: a wide side channel was decoded into side64, so its
  // place in `samples` holds no data for this frame.
  if (d.wide_channel != kflac_no_wide_channel) return stereo_wide<Sink>(d, first, n, out);
  const kflac_stereo_job job{d.samples + first,
                             d.samples + f.block_size + first,
                             f.subframes[0].wasted_bits,
                             f.subframes[1].wasted_bits,
                             32u - d.bits_per_sample,
                             n};
  const int assignment = f.channel_assignment;
#if defined(__x86_64__) || defined(__i386__)
  if (d.bits_per_sample <= 24 && kflac__gIsSSE2Supported.load(std::memory_order_relaxed))
    return Sink::sse2(assignment, job, out);
#endif
  switch (assignment) {
    case kflac_left_side:
      return stereo_scalar<kflac_left_side, Sink>(job, out);
    case kflac_side_right:
      return stereo_scalar<kflac_side_right, Sink>(job, out);
    case kflac_mid_side:
      return stereo_scalar<kflac_mid_side, Sink>(job, out);
    default:
      return stereo_scalar<kflac_independent, Sink>(job, out);
  }
}

}  // namespace

void kflac__convert_s16(const kflac_decoder& d, std::uint32_t first, std::uint32_t n, std::int16_t* out) {
  convert<S16>(d, first, n, out);
}

void kflac__convert_f32(const kflac_decoder& d, std::uint32_t first, std::uint32_t n, float* out) {
  convert<F32>(d, first, n, out);
}
