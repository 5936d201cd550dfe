// Helpers of the FLAC encoder tests (see flac_enc_test_util.h).
#include "flac_enc_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "flac_peer.h"
#include "flac_test_util.h"
#include "kflac.h"
#include "kflac_enc.h"
#include "test_support.h"

namespace flacenctest {

// Builds the round trip of the encoder tests: synthetic PCM goes through the kflac encoder, and
// the resulting bare frames are decoded again by kflac's raw decoder or by the peer decoder. Raw
// decoding takes the stream parameters separately, while the peer needs a stream header put in
// front of the frames. A separate walker splits the same bytes into frames and reads their headers
// without decoding audio. The functions share no state.
const char* kind_name(Kind k) {
  switch (k) {
    case Kind::silence: return "silence";
    case Kind::square: return "square";
    case Kind::noise: return "noise";
    case Kind::dc: return "dc";
    case Kind::dc_noise: return "dc+noise";
    case Kind::music: return "music";
    case Kind::chirp: return "chirp";
    case Kind::wasted: return "wasted bits";
    case Kind::mono_stereo: return "mono in stereo";
  }
  return "?";
}

// Samples are interleaved and right-aligned at the given depth, so 8 bits span -128 to 127. The
// final cast to 16 bits limits the depth to 16.
Pcm make_pcm(Kind kind, unsigned channels, unsigned bits, std::size_t frames, std::uint32_t seed) {
  const std::int32_t hi = (1 << (bits - 1)) - 1, lo = -(1 << (bits - 1));
  const double full = hi;
  testsupport::Rng rng(seed);
  auto uniform = [&] { return static_cast<double>(rng.next() >> 11) * 0x1p-53 * 2.0 - 1.0; };
  constexpr double kTau = 6.283185307179586;
  Pcm out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / 44100.0;
    // Drawn once per frame for every kind, used or not, so moving this draw changes the noise that
    // a seed produces. The music kinds add it to all channels alike, which correlates them.
    const double shared = uniform();
    for (unsigned c = 0; c < channels; ++c) {
      const unsigned voice = kind == Kind::mono_stereo ? 0 : c;
      double x = 0;
      switch (kind) {
        case Kind::silence: break;
        // Channel 0 flips every 50 samples and channel 1 every 57, so the edges drift apart.
        case Kind::square: x = (i / (50 + 7 * c)) % 2 ? 1.5 : -1.5; break;  // clipped to full scale
        case Kind::noise: x = 1.2 * uniform(); break;
        case Kind::dc: x = 0.3 + 0.1 * c; break;
        case Kind::dc_noise: x = -0.4 + 0.002 * uniform(); break;
        case Kind::music:
        case Kind::wasted:
        case Kind::mono_stereo: {
          // The base pitch steps through 110, 220, 330 and 440 Hz, a quarter of a second each at
          // 44100 Hz, with a slight 5 Hz vibrato.
          const double f0 = 110.0 * (1 + (i / 11025) % 4) * (1.0 + 0.003 * std::sin(kTau * 5 * t));
          for (int h = 1; h <= 5; ++h) x += std::sin(kTau * f0 * h * t + 0.3 * voice * h) / (h * 2.5);
          x *= 0.5 + 0.3 * std::sin(kTau * 0.7 * t);
          x += 0.01 * shared + (kind == Kind::mono_stereo ? 0.0 : 0.003 * uniform());
          break;
        }
        case Kind::chirp: {
          const double f = 50.0 + 8000.0 * t;
          // One-sample spikes at frames 4000, 13000 and so on break the smooth sweep.
          x = 0.6 * std::sin(kTau * f * t * 0.5 + c) + (i % 9000 == 4000 ? 0.9 : 0.0);
          break;
        }
      }
      std::int32_t v = static_cast<std::int32_t>(std::lround(std::clamp(x, -2.0, 2.0) * full));
      v = std::clamp(v, lo, hi);
      // Clears the low three bits: 13 becomes 8 and -3 becomes -8.
      if (kind == Kind::wasted && bits > 4) v &= ~7;
      out[i * channels + c] = static_cast<std::int16_t>(v);
    }
  }
  return out;
}

// Any failure is recorded as a test failure and gives an empty result.
Bytes encode(const Format& f, int level, const Pcm& pcm, unsigned block) {
  kflac_enc* e = kflac_enc_new(f.channels, f.bits, f.rate, level);
  EXPECT_NE(e, nullptr);
  if (!e) return {};
  const std::uint64_t frames = pcm.size() / f.channels;
  Bytes out(kflac_enc_bound(e, frames, block));
  std::uint64_t size = 0;
  const std::int32_t rc = kflac_encode(e, pcm.data(), frames, block, out.data(), out.size(), &size);
  // Freed before the result is checked, so the early return does not leak the encoder.
  kflac_enc_free(e);
  EXPECT_EQ(rc, KFLAC_ENC_OK);
  if (rc != KFLAC_ENC_OK) return {};
  out.resize(size);
  return out;
}

Pcm decode_ours(const Format& f, const Bytes& frames, unsigned max_block, std::uint64_t expect_frames) {
  const kflac_params p{f.rate, f.channels, f.bits, max_block};
  kflac* d = kflac_new_raw(&p);
  // Room for exactly the PCM expected, as the hunk codecs give it: the step
  // after the last frame then stops with the output full and takes nothing.
  Pcm out(expect_frames * f.channels);
  kflac_set_out_s16(d, out.data(), expect_frames);
  kflac_set_in(d, frames.data(), frames.size());
  std::uint64_t total = 0, consumed = 0;
  for (;;) {
    std::uint64_t used = 0, n = 0;
    const std::int32_t rc = kflac_process(d, &used, &n);
    total += n;
    consumed += used;
    if (rc != 0 || n == 0) break;
  }
  kflac_free(d);
  EXPECT_EQ(consumed, frames.size());
  // A decoder that stops early yields a shorter vector, not one padded with zeros.
  out.resize(total * f.channels);
  return out;
}

// Moves samples to the top of 16 bits: at 8 bits, 0x12 becomes 0x1200 and -1 becomes -256.
Pcm scaled(const Pcm& pcm, unsigned bits) {
  Pcm out(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i)
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[i]) << (16 - bits));
  return out;
}

Pcm decode_peer(const Format& f, const Bytes& frames, unsigned block, std::uint64_t total_frames) {
  // "fLaC", then STREAMINFO (RFC 9639, section 8.2) as the last metadata
  // block: block sizes, frame sizes unknown, rate, channels, depth, total
  // samples, and an MD5 of zeros (not computed).
  Bytes s = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
  // Appends the low bytes of the value, most significant first: 4096 in two bytes is 0x10, 0x00.
  const auto put = [&s](std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(block, 2);
  put(block, 2);
  put(0, 3);
  put(0, 3);
  // Fields of 20, 3, 5 and 36 bits; a total of 2^36 frames or more would spill into the depth.
  const std::uint64_t packed = std::uint64_t{f.rate} << 44 | std::uint64_t{f.channels - 1} << 41 |
                               std::uint64_t{f.bits - 1} << 36 | total_frames;
  put(packed, 8);
  // Completes the 34 bytes announced in the block header: 2 + 2 + 3 + 3 + 8 + 16.
  s.insert(s.end(), 16, 0);
  s.insert(s.end(), frames.begin(), frames.end());
  const flacpeer::Decoded d = flacpeer::decode(s.data(), s.size());
  if (!d.ok) return {};
  Pcm out(d.samples.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(d.samples[i]);
  return out;
}

// One malformed frame discards the whole result, so an empty vector means either bad or empty
// input.
std::vector<FrameInfo> walk(const Bytes& frames) {
  std::vector<FrameInfo> out;
  std::size_t pos = 0;
  while (pos < frames.size()) {
    // The next frame starts at the first sync code whose CRC-16 holds.
    FrameInfo info;
    const std::uint8_t* h = frames.data() + pos;
    if (frames.size() - pos < 8 || h[0] != 0xFF || h[1] != 0xF8) return {};
    std::size_t at = 4;
    std::uint32_t number = h[4];
    std::uint32_t extra = 0;
    // The frame number is coded like UTF-8: 0xC4 0x80 has one extra byte, leaving 4 from the
    // first, and 4 << 6 | 0 gives 256.
    if (number >= 0xC0) {
      extra = static_cast<std::uint32_t>(std::countl_one(static_cast<std::uint8_t>(number))) - 1;
      number &= 0x3Fu >> extra;
    }
    for (std::uint32_t i = 1; i <= extra; ++i) number = number << 6 | (h[at + i] & 0x3F);
    at += 1 + extra;
    const unsigned size_code = h[2] >> 4, rate_code = h[2] & 15;
    std::uint32_t block = 0;
    if (size_code == 1) block = 192;
    else if (size_code >= 2 && size_code <= 5) block = 576u << (size_code - 2);
    else if (size_code >= 8) block = 256u << (size_code - 8);
    else if (size_code == 6) block = h[at++] + 1u;
    else if (size_code == 7) { block = (h[at] << 8 | h[at + 1]) + 1u; at += 2; }
    // The rate itself is not needed, but its bytes must be skipped to reach the CRC-8.
    if (rate_code == 12) at += 1;
    if (rate_code == 13 || rate_code == 14) at += 2;
    if (flactest::crc8(h, at) != h[at]) return {};
    ++at;
    info.number = number;
    info.block_size = block;
    info.assignment = h[3] >> 4;
    info.header_bytes = static_cast<std::uint32_t>(at);
    info.first_subframe = h[at];
    // The frame ends where its CRC-16 first holds and the next frame (or the end) begins.
    std::size_t end = pos + at + 3;
    for (; end <= frames.size(); ++end) {
      const bool boundary = end == frames.size() || (frames[end] == 0xFF && end + 1 < frames.size() && frames[end + 1] == 0xF8);
      // The CRC over a frame including its stored CRC-16 is 0. Checking the boundary first avoids
      // a CRC at every length, and the CRC rejects sync patterns inside the audio data.
      if (boundary && flactest::crc16(frames.data() + pos, end - pos) == 0) break;
    }
    if (end > frames.size()) return {};
    info.bytes = static_cast<std::uint32_t>(end - pos);
    out.push_back(info);
    pos = end;
  }
  return out;
}

}  // namespace flacenctest
