// Helpers of the FLAC encoder tests: PCM generators (16-bit containers, any
// depth from 4 to 16 bits), the encoder driven over a whole buffer, decoding
// through our raw-mode decoder and through libFLAC (the frames wrapped in a
// stream whose STREAMINFO the helper writes), and a walk over the frames that
// reads back what the encoder chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace flacenctest {

using Bytes = std::vector<std::uint8_t>;
using Pcm = std::vector<std::int16_t>;  // interleaved

enum class Kind {
  silence,
  square,      // full-scale square wave
  noise,       // white noise over the whole range
  dc,          // one value
  dc_noise,    // an offset plus low noise
  music,       // sines with harmonics, vibrato and a little noise; channels correlated
  chirp,       // a sweep up through the band, with a click
  wasted,      // music with the lowest 3 bits always zero
  mono_stereo  // music, the same in every channel
};
const char* kind_name(Kind k);

// `frames` PCM frames of `channels` channels within `bits` bits.
Pcm make_pcm(Kind kind, unsigned channels, unsigned bits, std::size_t frames, std::uint32_t seed = 1);

struct Format {
  unsigned channels = 2;
  unsigned bits = 16;
  unsigned rate = 44100;
};

// Encodes with a fresh encoder into a buffer of kflac_enc_bound bytes; fails
// the current test (and returns nothing) when the encoder does not succeed.
Bytes encode(const Format& f, int level, const Pcm& pcm, unsigned block);

// Our raw-mode decoder with max_block_size `max_block`, output as 16-bit
// samples (depths below 16 come back scaled up) into room for expect_frames,
// until it stops delivering; the input bytes it used must be all the frames.
Pcm decode_ours(const Format& f, const Bytes& frames, unsigned max_block, std::uint64_t expect_frames);
// The samples scaled as the decoder's 16-bit output gives them.
Pcm scaled(const Pcm& pcm, unsigned bits);

// libFLAC over "fLaC", a STREAMINFO block and the frames; samples as decoded
// (right-justified), empty when libFLAC reports an error.
Pcm decode_peer(const Format& f, const Bytes& frames, unsigned block, std::uint64_t total_frames);

// What one frame of the output holds, as read back from its bytes.
struct FrameInfo {
  std::uint32_t number = 0;
  std::uint32_t block_size = 0;
  std::uint32_t assignment = 0;
  std::uint32_t header_bytes = 0;
  std::uint32_t bytes = 0;
  std::uint8_t first_subframe = 0;  // the first subframe's header byte
};
// Walks frames by their sync codes and CRC-16; an empty result when one is
// malformed.
std::vector<FrameInfo> walk(const Bytes& frames);

}  // namespace flacenctest
