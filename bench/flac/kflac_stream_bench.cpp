// Decoding speed of whole native FLAC files in stream mode against libFLAC, on
// the same files in the same run: CD audio (44.1 kHz 16-bit stereo) into 16-bit
// PCM, and 96 kHz 24-bit stereo into float PCM. Both files are made by the flac
// command at -8: the CD audio from the music cache (Debian music decoded by
// sox), the 96 kHz audio from the conformance corpus (synthetic music when
// either is absent). Rounds alternate between the two decoders and are timed
// with the thread's CPU clock; the summary gives median and range.
#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "bench_harness.h"
#include "flac_bench_audio.h"
#include "flac_peer.h"
#include "kflac.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using flacbench::corpus_music;
using flacbench::read_file;
using flacbench::synthetic_music;

// A FLAC file made by the flac command at -8 from interleaved stereo PCM.
Bytes flac_file(const std::vector<std::int32_t>& pcm, unsigned rate, unsigned bits) {
  // mkdtemp overwrites the X's in place, so the name has to be a writable array. An empty result
  // is how this function reports failure to run().
  char dir_template[] = "/tmp/kflac-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return {};
  const std::filesystem::path dir(dir_template);
  const unsigned width = bits / 8;
  Bytes raw;
  raw.reserve(pcm.size() * width);
  // Each sample is written as its low `width` bytes, lowest first, which is what --endian=little
  // below declares. Shifting the unsigned form lets negative values keep their two's complement
  // bytes: -2 at 24 bits becomes FE FF FF.
  for (std::int32_t s : pcm)
    for (unsigned b = 0; b < width; ++b) raw.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(s) >> (8 * b)));
  {
    // The inner scope closes the stream, which flushes in.raw to disk before the flac command
    // reads it.
    std::ofstream out(dir / "in.raw", std::ios::binary);
    out.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
  }
  // Raw input has no header, so sample width, rate, channels, sign and byte order must all be
  // given here and match the bytes written above.
  const std::string command = "flac -8 -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=" +
                              std::to_string(bits) + " --sample-rate=" + std::to_string(rate) + " -o '" +
                              (dir / "out.flac").string() + "' '" + (dir / "in.raw").string() + "'";
  Bytes file;
  // On a nonzero exit status `file` stays empty, and the directory is removed either way.
  if (std::system(command.c_str()) == 0) file = read_file(dir / "out.flac");
  std::filesystem::remove_all(dir);
  return file;
}

// Ours: one stream-mode handle over the whole file, in one span.
template <class Sample>
std::uint64_t decode_ours(const Bytes& file, std::vector<Sample>& out) {
  // The handle is created and freed within each call, so run()'s timings of our side include that
  // cost.
  kflac* f = kflac_new();
  // Output capacity is passed in stereo frames, half the number of interleaved samples.
  if constexpr (std::is_same_v<Sample, float>)
    kflac_set_out_f32(f, out.data(), out.size() / 2);
  else
    kflac_set_out_s16(f, out.data(), out.size() / 2);
  kflac_set_in(f, file.data(), file.size());
  kflac_set_eof(f);
  std::uint64_t total = 0, n = 0;
  while (kflac_process(f, nullptr, &n) == 0) total += n;
  // The call that ends the loop may also have delivered frames, so its count is added too. An
  // error ends the loop just as the end of the stream does; run() tells them apart by comparing
  // the total with the source length.
  total += n;
  kflac_free(f);
  return total;
}

// Client data shared by the libFLAC callbacks during one decode. `pos` is the read cursor in the
// file; `frames` is both the count delivered so far and the write position in `out`. Both buffers
// belong to the caller.
template <class Sample>
struct PeerState {
  const std::uint8_t* data;
  std::size_t size, pos;
  Sample* out;
  std::uint64_t frames;
};

template <class Sample>
FLAC__StreamDecoderReadStatus peer_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
  auto* s = static_cast<PeerState<Sample>*>(client);
  // On entry *bytes is the room in libFLAC's buffer, on return the number of bytes supplied. Zero
  // is reached only once the file is used up, and is reported as end of stream.
  const std::size_t n = std::min(*bytes, s->size - s->pos);
  std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  *bytes = n;
  return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// libFLAC's frames into the same interleaved output as ours: 16-bit samples as
// they are, 24-bit samples scaled to float.
template <class Sample>
FLAC__StreamDecoderWriteStatus peer_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const ch[], void* client) {
  auto* s = static_cast<PeerState<Sample>*>(client);
  Sample* o = s->out + 2 * s->frames;
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    if constexpr (std::is_same_v<Sample, float>) {
      // Dividing by 2^23 maps the 24-bit range to [-1, 1): -8388608 gives -1.0 and 4194304 gives
      // 0.5. A float's 24-bit significand holds every result exactly.
      o[2 * i] = static_cast<float>(ch[0][i]) * 0x1p-23f;
      o[2 * i + 1] = static_cast<float>(ch[1][i]) * 0x1p-23f;
    } else {
      o[2 * i] = static_cast<std::int16_t>(ch[0][i]);
      o[2 * i + 1] = static_cast<std::int16_t>(ch[1][i]);
    }
  }
  // Advanced only after the block is stored, since the next block starts at this offset.
  s->frames += frame->header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// libFLAC refuses to initialise without an error callback. Errors are dropped here and show up in
// run() as a wrong frame count or differing samples.
void peer_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// Finishing returns the decoder to its uninitialised state, so one object can serve every round.
// `s` must outlive that call because the callbacks point to it.
template <class Sample>
std::uint64_t decode_peer(FLAC__StreamDecoder* dec, const Bytes& file, std::vector<Sample>& out) {
  PeerState<Sample> s{file.data(), file.size(), 0, out.data(), 0};
  FLAC__stream_decoder_init_stream(dec, peer_read<Sample>, nullptr, nullptr, nullptr, nullptr, peer_write<Sample>,
                                   nullptr, peer_error, &s);
  FLAC__stream_decoder_process_until_end_of_stream(dec);
  FLAC__stream_decoder_finish(dec);
  return s.frames;
}

using bench::cpu_seconds;
using bench::Spread;
using bench::spread;

template <class Sample>
bool run(const char* title, const std::vector<std::int32_t>& pcm, unsigned rate, unsigned bits, int rounds) {
  const Bytes file = flac_file(pcm, rate, bits);
  if (file.empty()) {
    std::printf("%s: the flac command failed\n", title);
    return false;
  }
  const std::uint64_t frames = pcm.size() / 2;
  // Both buffers have room for 65536 stereo frames beyond the source, more than the largest FLAC
  // block of 65535.
  std::vector<Sample> ours_out(pcm.size() + 2 * 65536), peer_out(pcm.size() + 2 * 65536);
  FLAC__StreamDecoder* peer = FLAC__stream_decoder_new();
  // The counts are checked first, so samples are compared only when both decoders returned the
  // full length. Exact equality works for floats too, as the 24-bit scaling loses nothing.
  const bool same = decode_ours(file, ours_out) == frames && decode_peer(peer, file, peer_out) == frames &&
                    std::equal(ours_out.begin(), ours_out.begin() + 2 * frames, peer_out.begin());
  if (!same) {
    std::printf("%s: the decoders disagree\n", title);
    FLAC__stream_decoder_delete(peer);
    return false;
  }
  // Speeds are measured against the source PCM size, not the output size, so float output is not
  // credited for its wider samples: 120 s of CD audio counts as 21,168,000 bytes.
  const double pcm_bytes = static_cast<double>(frames) * 2 * bits / 8;
  std::vector<double> ours_rate, peer_rate, ratio;
  for (int r = 0; r < rounds; ++r) {
    const double theirs = cpu_seconds([&] { decode_peer(peer, file, peer_out); });
    const double mine = cpu_seconds([&] { decode_ours(file, ours_out); });
    ours_rate.push_back(pcm_bytes / mine / 1e6);
    peer_rate.push_back(pcm_bytes / theirs / 1e6);
    // Taken per round, so both times come from neighbouring runs. Above 1 means ours is faster:
    // 0.30 s against 0.20 s gives 1.5.
    ratio.push_back(theirs / mine);
  }
  FLAC__stream_decoder_delete(peer);
  const Spread o = spread(ours_rate), p = spread(peer_rate), q = spread(ratio);
  std::printf("%s: %.1f s, %.1f MB FLAC file, %d rounds; MB/s of source PCM, median [range]\n", title,
              static_cast<double>(frames) / rate, static_cast<double>(file.size()) / 1e6, rounds);
  std::printf("  libFLAC        %8.1f [%.1f .. %.1f]\n", p.median, p.low, p.high);
  std::printf("  kflac stream   %8.1f [%.1f .. %.1f]\n", o.median, o.low, o.high);
  std::printf("  ratio ours/libFLAC %.2f [%.2f .. %.2f]\n", q.median, q.low, q.high);
  std::fflush(stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, which the clamp turns into one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  std::vector<std::int32_t> cd = flacbench::cached_cd_music(120);
  // At least one minute of stereo (5,292,000 samples) is required of the cache, then of the
  // corpus, before falling back to synthetic music.
  const bool cd_cache = cd.size() >= 2 * 44100 * 60;
  if (!cd_cache) cd = corpus_music(44100, 16, 120);
  // Also true when the cache was used, so the title below has to test cd_cache first.
  const bool cd_corpus = cd_cache || cd.size() >= 2 * 44100 * 60;
  if (!cd_corpus) cd = synthetic_music(44100, 16, 120);
  std::vector<std::int32_t> hires = corpus_music(96000, 24, 40);
  // The 96 kHz corpus needs only ten seconds, 1,920,000 samples, to be used.
  const bool hires_corpus = hires.size() >= 2 * 96000 * 10;
  if (!hires_corpus) hires = synthetic_music(96000, 24, 30);
  std::printf("(figures from a shared machine; CPU time of this thread)\n");
  // A failed CD run skips the 96 kHz run, and either failure makes the exit status 1.
  const bool ok =
      run<std::int16_t>(cd_cache    ? "CD audio, cached Debian music, flac -8, 16-bit output"
                        : cd_corpus ? "CD audio, corpus music, flac -8, 16-bit output"
                                  : "CD audio, synthetic music, flac -8, 16-bit output",
                        cd, 44100, 16, rounds) &&
      run<float>(hires_corpus ? "96 kHz 24-bit stereo, corpus music, flac -8, float output"
                              : "96 kHz 24-bit stereo, synthetic music, flac -8, float output",
                 hires, 96000, 24, rounds);
  return ok ? 0 : 1;
}
