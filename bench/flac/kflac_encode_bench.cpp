// FLAC encoding of CD audio, ours against libFLAC in the same run, counting
// only the bytes of the frames (libFLAC's stream header is left out).
//
// Music: Debian's wesnoth-1.16-music (orchestral Ogg Vorbis), decoded by sox to
// 44.1 kHz 16-bit stereo. Two ways of cutting it:
//   - "cdfl" hunks of 8 CD frames, 4704 PCM frames each, every hunk encoded on
//     its own with blocks of 2352: our encoder is made once and called per
//     hunk; libFLAC's encoder object is made once and initialised and
//     finished per hunk (its cheapest equivalent of a fresh encoder);
//   - whole tracks with blocks of 4096.
// libFLAC runs with the same block size and verification off, at -8 and -0;
// its input is converted to 32-bit samples before the clock starts. Its public
// API has no switch for the MD5 signature of STREAMINFO, so libFLAC's times
// include that pass over the input (our frames have no such field).
// Each row times ours and libFLAC alternately, round after round, on the
// thread's CPU clock, and reports the speed ratio (libFLAC's time over ours)
// as the median and range over the rounds, and the size ratio (our frame
// bytes over libFLAC's). Every output of ours is decoded once by our decoder
// and compared with the source before timing.
//
//   kflac_encode_bench [SECONDS [ROUNDS [LEVEL...]]]
// Defaults: 180 s of music, 9 rounds, the rows of the default level against
// -8 and of level 0 against -0. Levels named on the command line are each
// compared with -8 instead.
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kflac.h"
#include "kflac_enc.h"

namespace {

constexpr unsigned kHunk = 8 * 588;

using Pcm = std::vector<std::int16_t>;

// The tracks in name order, decoded until `seconds` of music are collected.
std::vector<Pcm> load_music(double seconds) {
  const std::filesystem::path dir = "/usr/share/games/wesnoth/1.16/data/core/music";
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".ogg") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<Pcm> tracks;
  double total = 0;
  for (const auto& path : files) {
    if (total >= seconds) break;
    const std::string cmd = "sox -q '" + path.string() + "' -t raw -r 44100 -b 16 -c 2 -e signed-integer -L - 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) continue;
    Pcm pcm;
    std::int16_t buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 2, 8192, p)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    pclose(p);
    pcm.resize(pcm.size() / 2 * 2);
    if (pcm.size() < 2 * 44100) continue;
    total += static_cast<double>(pcm.size()) / 2 / 44100;
    tracks.push_back(std::move(pcm));
  }
  return tracks;
}

// The units each side encodes: whole tracks, or hunks of 4704 PCM frames.
struct Unit {
  const std::int16_t* samples;
  std::vector<std::int32_t> wide;  // libFLAC's input
  std::uint32_t frames;
};

std::vector<Unit> cut(const std::vector<Pcm>& tracks, bool hunks) {
  std::vector<Unit> units;
  for (const Pcm& t : tracks) {
    const std::size_t frames = t.size() / 2;
    const std::size_t step = hunks ? kHunk : frames;
    for (std::size_t at = 0; at + (hunks ? kHunk : 1) <= frames; at += step) {
      Unit u;
      u.samples = t.data() + 2 * at;
      u.frames = static_cast<std::uint32_t>(std::min(step, frames - at));
      u.wide.assign(u.samples, u.samples + 2 * u.frames);
      units.push_back(std::move(u));
    }
  }
  return units;
}

struct Ours {
  kflac_enc* enc;
  unsigned block;
  std::vector<std::uint8_t> out;
  std::uint64_t bytes = 0;
  bool run(const std::vector<Unit>& units) {
    bytes = 0;
    for (const Unit& u : units) {
      std::uint64_t size = 0;
      if (kflac_encode(enc, u.samples, u.frames, block, out.data(), out.size(), &size) != KFLAC_ENC_OK) return false;
      bytes += size;
    }
    return true;
  }
};

struct Peer {
  FLAC__StreamEncoder* enc;
  unsigned level, block;
  std::uint64_t bytes = 0;
  static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte[], size_t n,
                                              uint32_t samples, uint32_t, void* client) {
    if (samples != 0) static_cast<Peer*>(client)->bytes += n;  // frames only, not the metadata
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  bool run(const std::vector<Unit>& units) {
    bytes = 0;
    for (const Unit& u : units) {
      bool ok = FLAC__stream_encoder_set_channels(enc, 2) && FLAC__stream_encoder_set_bits_per_sample(enc, 16) &&
                FLAC__stream_encoder_set_sample_rate(enc, 44100) &&
                FLAC__stream_encoder_set_compression_level(enc, level) &&
                FLAC__stream_encoder_set_blocksize(enc, block) && FLAC__stream_encoder_set_verify(enc, false);
      ok = ok && FLAC__stream_encoder_init_stream(enc, write, nullptr, nullptr, nullptr, this) ==
                     FLAC__STREAM_ENCODER_INIT_STATUS_OK;
      ok = ok && FLAC__stream_encoder_process_interleaved(enc, u.wide.data(), u.frames);
      ok = FLAC__stream_encoder_finish(enc) && ok;
      if (!ok) return false;
    }
    return true;
  }
};

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

double timed(const std::function<bool()>& fn) {
  const double start = cpu_now();
  if (!fn()) {
    std::printf("encoder failed\n");
    std::exit(1);
  }
  return cpu_now() - start;
}

// Our output of every unit decoded by our raw-mode decoder must be its source.
bool verify(Ours& ours, const std::vector<Unit>& units) {
  for (const Unit& u : units) {
    std::uint64_t size = 0;
    if (kflac_encode(ours.enc, u.samples, u.frames, ours.block, ours.out.data(), ours.out.size(), &size) != 0)
      return false;
    const kflac_params p{44100, 2, 16, ours.block};
    kflac* d = kflac_new_raw(&p);
    Pcm back(2 * std::size_t{u.frames});
    kflac_set_out_s16(d, back.data(), u.frames);
    kflac_set_in(d, ours.out.data(), size);
    std::uint64_t total = 0, n = 0, used = 0;
    while (kflac_process(d, &used, &n) == 0 && n) total += n;
    kflac_free(d);
    if (total != u.frames || !std::equal(back.begin(), back.end(), u.samples)) return false;
  }
  return true;
}

void row(const char* what, const std::vector<Unit>& units, unsigned block, int level, unsigned peer_level,
         int rounds, double pcm_bytes) {
  Ours ours{kflac_enc_new(2, 16, 44100, level), block, {}};
  std::uint32_t longest = 0;
  for (const Unit& u : units) longest = std::max(longest, u.frames);
  ours.out.resize(kflac_enc_bound(ours.enc, longest, block));
  if (!verify(ours, units)) {
    std::printf("%s: our output does not decode to its source\n", what);
    std::exit(1);
  }
  Peer peer{FLAC__stream_encoder_new(), peer_level, block};
  std::vector<double> speed;
  for (int r = 0; r < rounds; ++r) {
    const double a = timed([&] { return ours.run(units); });
    const double b = timed([&] { return peer.run(units); });
    speed.push_back(b / a);
  }
  std::sort(speed.begin(), speed.end());
  const double mine = static_cast<double>(ours.bytes), theirs = static_cast<double>(peer.bytes);
  std::printf("%-34s level %d vs -%u: size %.4f (%.2f%% vs %.2f%% of PCM), speed x%.2f (range %.2f-%.2f)\n", what,
              level, peer_level, mine / theirs, 100 * mine / pcm_bytes, 100 * theirs / pcm_bytes,
              speed[speed.size() / 2], speed.front(), speed.back());
  std::fflush(stdout);
  FLAC__stream_encoder_delete(peer.enc);
  kflac_enc_free(ours.enc);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 180;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  const std::vector<Pcm> tracks = load_music(seconds);
  if (tracks.empty()) {
    std::printf("skipped: no music (install wesnoth-1.16-music, sox and libsox-fmt-base)\n");
    return 0;
  }
  double pcm_bytes = 0;
  for (const Pcm& t : tracks) pcm_bytes += 2.0 * static_cast<double>(t.size());
  std::printf("%zu tracks, %.1f s of 44.1 kHz 16-bit stereo; size = our frame bytes / libFLAC's, "
              "speed = libFLAC's CPU time / ours, median and range of %d rounds\n",
              tracks.size(), pcm_bytes / 4 / 44100, rounds);
  const std::vector<Unit> hunks = cut(tracks, true), whole = cut(tracks, false);
  double hunk_bytes = 0;
  for (const Unit& u : hunks) hunk_bytes += 4.0 * u.frames;
  std::vector<std::pair<int, unsigned>> pairs = {{KFLAC_ENC_LEVEL_DEFAULT, 8u}, {0, 0u}};
  if (argc > 3) pairs.clear();
  for (int i = 3; i < argc; ++i) pairs.emplace_back(std::atoi(argv[i]), 8u);
  for (const auto& [level, peer] : pairs) {
    row("cdfl hunks (4704, blocks of 2352)", hunks, 2352, level, peer, rounds, hunk_bytes);
    row("whole tracks (blocks of 4096)", whole, 4096, level, peer, rounds, pcm_bytes);
  }
  return 0;
}
