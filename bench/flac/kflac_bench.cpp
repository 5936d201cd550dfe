// Decoding speed of bare FLAC frames of CD audio (44.1 kHz, 16-bit stereo)
// into interleaved 16-bit PCM: ours in raw mode against libFLAC, on the same
// frames, in the same run. The audio is real music from the conformance corpus
// when present (several minutes), synthetic otherwise; it is encoded by libFLAC
// with frames of 4096 and of 2352 (588 x 4) PCM frames.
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
#include <iterator>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "flac_bench_audio.h"
#include "flac_peer.h"
#include "kflac.h"
#include "kflac_test_hooks.h"

namespace {

bool cpu_has_lzcnt() {
  unsigned a, b, c, d;
  __asm__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(0x80000001u), "c"(0));
  return (c >> 5) & 1;
}

// Ours: one raw-mode handle over the whole payload, steps until all PCM is out.
std::uint64_t decode_ours(const std::vector<std::uint8_t>& frames, unsigned block, std::vector<std::int16_t>& out) {
  const kflac_params p{44100, 2, 16, block};
  kflac* f = kflac_new_raw(&p);
  kflac_set_out_s16(f, out.data(), out.size() / 2);
  kflac_set_in(f, frames.data(), frames.size());
  std::uint64_t total = 0, consumed = 0, n = 0;
  while (kflac_process(f, &consumed, &n) == 0 && n) total += n;
  kflac_free(f);
  return total;
}

// Ours as CD hunks use it: a new handle per hunk of `per_hunk` frames.
std::uint64_t decode_ours_hunks(const flacpeer::Encoded& enc, unsigned block, std::size_t per_hunk,
                                std::vector<std::int16_t>& out) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < enc.frame_ends.size(); i += per_hunk) {
    const std::size_t from = i ? enc.frame_ends[i - 1] : 0;
    const std::size_t to = enc.frame_ends[std::min(i + per_hunk, enc.frame_ends.size()) - 1];
    const kflac_params p{44100, 2, 16, block};
    kflac* f = kflac_new_raw(&p);
    kflac_set_out_s16(f, out.data() + 2 * total, out.size() / 2 - total);
    kflac_set_in(f, enc.frames.data() + from, to - from);
    std::uint64_t consumed = 0, n = 0;
    while (kflac_process(f, &consumed, &n) == 0 && n) total += n;
    kflac_free(f);
  }
  return total;
}

struct PeerState {
  const std::uint8_t* data;
  std::size_t size, pos;
  std::int16_t* out;
  std::uint64_t frames;
};

FLAC__StreamDecoderReadStatus peer_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* client) {
  auto* s = static_cast<PeerState*>(client);
  const std::size_t n = std::min(*bytes, s->size - s->pos);
  std::memcpy(buffer, s->data + s->pos, n);
  s->pos += n;
  *bytes = n;
  return n ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderWriteStatus peer_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const ch[], void* client) {
  auto* s = static_cast<PeerState*>(client);
  std::int16_t* o = s->out + 2 * s->frames;
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    o[2 * i] = static_cast<std::int16_t>(ch[0][i]);
    o[2 * i + 1] = static_cast<std::int16_t>(ch[1][i]);
  }
  s->frames += frame->header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void peer_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// libFLAC on the same bare frames (it finds the first frame by its sync code),
// writing the same interleaved 16-bit output.
std::uint64_t decode_peer(FLAC__StreamDecoder* dec, const std::uint8_t* data, std::size_t size, std::int16_t* out) {
  PeerState s{data, size, 0, out, 0};
  FLAC__stream_decoder_init_stream(dec, peer_read, nullptr, nullptr, nullptr, nullptr, peer_write, nullptr, peer_error, &s);
  FLAC__stream_decoder_process_until_end_of_stream(dec);
  FLAC__stream_decoder_finish(dec);
  return s.frames;
}

std::uint64_t decode_peer_hunks(FLAC__StreamDecoder* dec, const flacpeer::Encoded& enc, std::size_t per_hunk,
                                std::int16_t* out) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < enc.frame_ends.size(); i += per_hunk) {
    const std::size_t from = i ? enc.frame_ends[i - 1] : 0;
    const std::size_t to = enc.frame_ends[std::min(i + per_hunk, enc.frame_ends.size()) - 1];
    total += decode_peer(dec, enc.frames.data() + from, to - from, out + 2 * total);
  }
  return total;
}

using bench::cpu_seconds;
using bench::Spread;
using bench::spread;

// One decoder of a row, with the CPU flags it runs under.
struct Entry {
  const char* name;
  std::int32_t sse2, lzcnt, clmul;
  std::function<void()> fn;
  bool peer;
};

// Every entry once per round, in turn, timed on the thread's CPU clock; each
// of ours is compared with the libFLAC entry before it (its own baseline) in
// the same round. Prints speeds and ratios, median and range over the rounds.
void run_rows(const char* title, const std::vector<Entry>& entries, double pcm_bytes, int rounds) {
  std::vector<std::vector<double>> rate(entries.size()), ratio(entries.size());
  for (const Entry& e : entries) {
    kflac__set_cpu_caps_for_testing(e.sse2, e.lzcnt, e.clmul);
    e.fn();  // warm-up
  }
  for (int r = 0; r < rounds; ++r) {
    double baseline = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      kflac__set_cpu_caps_for_testing(entries[i].sse2, entries[i].lzcnt, entries[i].clmul);
      const double t = cpu_seconds(entries[i].fn);
      rate[i].push_back(pcm_bytes / t / 1e6);
      if (entries[i].peer) baseline = t;
      else ratio[i].push_back(baseline / t);
    }
  }
  std::printf("%s\n  %d rounds; MB/s of PCM output and ratio ours/libFLAC, median [range]\n", title, rounds);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Spread a = spread(rate[i]);
    std::printf("  %-28s %8.1f [%.1f .. %.1f]", entries[i].name, a.median, a.low, a.high);
    if (!entries[i].peer) {
      const Spread q = spread(ratio[i]);
      std::printf("   ratio %.2f [%.2f .. %.2f]", q.median, q.low, q.high);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // "kflac_bench ours|peer|quick LEVEL BLOCK [fast]": one decoder in a loop, for profilers.
  // "kflac_bench [SECONDS [ROUNDS]]": the table (defaults 180 s, 11 rounds).
  const std::string only = argc > 3 ? argv[1] : "";
  const double seconds = only.empty() && argc > 1 ? std::atof(argv[1]) : only.empty() ? 180 : 61;
  const int rounds = only.empty() && argc > 2 ? std::max(1, std::atoi(argv[2])) : 11;
  std::vector<std::int32_t> pcm = flacbench::cached_cd_music(seconds);
  const char* source = "music from the music cache";
  if (pcm.size() < 2 * 44100 * 30) {
    pcm = flacbench::corpus_music(44100, 16, seconds);
    source = "music from the FLAC conformance corpus";
  }
  if (pcm.size() < 2 * 44100 * 30) {
    pcm = flacbench::synthetic_music(44100, 16, seconds);
    source = "synthetic music";
  }
  const std::uint64_t frames = pcm.size() / 2;
  std::printf("%s: %.1f s of 44.1 kHz 16-bit stereo, %.1f MB of PCM (CPU time of this thread, shared machine)\n",
              source, static_cast<double>(frames) / 44100, static_cast<double>(frames) * 4 / 1e6);
  const int lzcnt = cpu_has_lzcnt() ? 1 : 0;
  const int clmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") ? 1 : 0;
  FLAC__StreamDecoder* peer = FLAC__stream_decoder_new();
  std::vector<std::int16_t> ours_out(frames * 2), peer_out(frames * 2);
  if (!only.empty()) {
    const unsigned level = static_cast<unsigned>(std::atoi(argv[2])), block = static_cast<unsigned>(std::atoi(argv[3]));
    flacpeer::Encoded enc;
    if (!flacpeer::encode(pcm, {2, 16, 44100, level, block}, enc)) return 1;
    kflac__set_cpu_caps_for_testing(1, argc > 4 ? lzcnt : 0, argc > 4 ? clmul : 0);
    if (only == "quick") {
      std::vector<double> ratio;
      for (int r = 0; r < 9; ++r) {
        const double theirs = cpu_seconds([&] { decode_peer_hunks(peer, enc, 2, peer_out.data()); });
        const double ours = cpu_seconds([&] { decode_ours_hunks(enc, block, 2, ours_out); });
        ratio.push_back(theirs / ours);
      }
      const Spread q = spread(ratio);
      std::printf("per hunk ratio %.2f [%.2f .. %.2f]\n", q.median, q.low, q.high);
      return 0;
    }
    for (int i = 0; i < 100; ++i) {
      if (only == "ours") decode_ours_hunks(enc, block, 2, ours_out);
      else decode_peer_hunks(peer, enc, 2, peer_out.data());
    }
    return 0;
  }
  for (unsigned level : {5u, 8u}) {
    for (unsigned block : {4096u, 2352u}) {
      flacpeer::Encoded enc;
      if (!flacpeer::encode(pcm, {2, 16, 44100, level, block}, enc)) {
        std::printf("encoder failed\n");
        return 1;
      }
      // Check once that both decoders give the source, whole and per hunk.
      std::fill(ours_out.begin(), ours_out.end(), 0);
      bool ok = decode_ours(enc.frames, block, ours_out) == frames &&
                decode_peer(peer, enc.frames.data(), enc.frames.size(), peer_out.data()) == frames &&
                ours_out == peer_out;
      if (ok && block == 2352) {
        std::fill(ours_out.begin(), ours_out.end(), 0);
        ok = decode_ours_hunks(enc, block, 2, ours_out) == frames && ours_out == peer_out;
      }
      for (std::size_t i = 0; ok && i < pcm.size(); i += 997)
        if (ours_out[i] != pcm[i]) return std::printf("mismatch\n"), 1;
      if (!ok) return std::printf("decoders disagree\n"), 1;

      char title[160];
      std::snprintf(title, sizeof title, "level %u, frames of %u (%.1f MB of FLAC frames):", level, block,
                    static_cast<double>(enc.frames.size()) / 1e6);
      auto ours = [&] { decode_ours(enc.frames, block, ours_out); };
      std::vector<Entry> entries = {
          {"libFLAC", 1, 0, 0, [&] { decode_peer(peer, enc.frames.data(), enc.frames.size(), peer_out.data()); }, true},
          {"kflac (fast paths)", 1, lzcnt, clmul, ours, false},
          {"kflac portable zero runs", 1, 0, 0, ours, false},
          {"kflac portable", 0, 0, 0, ours, false}};
      if (block == 2352) {
        // "cdfl" hunks of 8 CD sectors: two frames each, a new decoder per hunk.
        entries.push_back({"libFLAC per hunk", 1, 0, 0, [&] { decode_peer_hunks(peer, enc, 2, peer_out.data()); }, true});
        entries.push_back({"kflac per hunk", 1, lzcnt, clmul, [&] { decode_ours_hunks(enc, block, 2, ours_out); }, false});
        entries.push_back({"kflac per hunk, portable", 0, 0, 0, [&] { decode_ours_hunks(enc, block, 2, ours_out); }, false});
      }
      run_rows(title, entries, static_cast<double>(frames) * 4, rounds);
    }
  }
  FLAC__stream_decoder_delete(peer);
  return 0;
}
