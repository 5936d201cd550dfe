// Reads a whole compressed CD image through chd-reader and compares the time
// with what the codecs alone need for the same hunks. The difference is what
// the container, the hunk CRC check, the ECC rebuilding, the interleaving,
// the file reads and the request protocol cost together.
//
// The image is a mixed-mode disc of several hundred megabytes, the size users
// read, so that starting the process is no noticeable share of the time: a
// data track of Mode 1 frames (text-like user data, sync and parity stripped)
// in runs of "cdzl", "cdlz" and "cdzs" hunks, then an audio track in "cdfl"
// hunks. The payloads come from the peer encoders (zlib, liblzma, libzstd,
// libFLAC); to keep the set-up short, a pool of distinct hunks of each kind is
// encoded once and the tracks cycle through it.
//
// "The codecs alone" is, in this process, exactly the codec work the reader's
// library does for every hunk of the image in image order: the same decoders
// of this project called the same way (a reset DEFLATE decoder per stream,
// the LZMA properties set per hunk, a FLAC decoder made per hunk), on the
// payloads where they lie in the image file's bytes held in memory, each
// stream decoded into a buffer. chd-reader is timed by its CPU time (user and
// system) over the whole image in 64 KiB requests, its answers going to
// /dev/null. The two sides alternate, several rounds; so does a start of the
// reader without an argument, which ends at once, to show the process start,
// and the reader over each run of one kind of hunk alone, to show where the
// cost lies. Once, before timing, the reader's answers are compared byte for
// byte with the image's frames, and its peak memory is taken.
//
//   bench_cd_image [MEGABYTES]      (default 600)
// KCHD_BENCH_KEEP=1 keeps the image and the requests for the whole of it;
// KCHD_BENCH_BASELINE=path times another chd-reader build in the same rounds.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "bench_process.h"
#include "cd_ecc.h"
#include "encoding_deflate.h"
#include "encoding_kzstd.h"
#include "k7z_lzma.h"
#include "kflac.h"
#include "map_encoder.h"
#include "peer_codecs.h"

namespace {

using testsupport::Bytes;
namespace peers = testsupport::peers;
constexpr std::uint32_t kFrame = 2448, kSector = 2352, kSubcode = 96, kFramesPerHunk = 8;
constexpr std::uint32_t kHunk = kFrame * kFramesPerHunk;
constexpr std::uint32_t kSectorBytes = kSector * kFramesPerHunk, kSubcodeBytes = kSubcode * kFramesPerHunk;
constexpr std::uint32_t kPool = 256;  // distinct hunks of each kind

// Compressor slots of the image.
enum Kind : int { kCdzl = 0, kCdlz = 1, kCdzs = 2, kCdfl = 3 };
const char* const kKindNames[] = {"cdzl", "cdlz", "cdzs", "cdfl"};

struct Hunk {
  Kind kind;
  Bytes payload;
  Bytes frames;  // the decoded hunk
  std::uint16_t crc16 = 0;  // of the frames, as the map stores it
};

// An audio frame: two slowly drifting tones with a little noise, stored as
// big-endian samples as CD frames hold them, and a subcode pattern.
void audio_frame(std::uint32_t index, testsupport::Rng& rng, std::uint8_t* f) {
  for (std::uint32_t s = 0; s < kSector / 4; ++s) {
    const double t = (index * (kSector / 4) + s) / 44100.0;
    for (int c = 0; c < 2; ++c) {
      const double v = 9000 * std::sin(2 * M_PI * (220 + 110 * c) * t) * (1 + 0.5 * std::sin(t)) +
                       3000 * std::sin(2 * M_PI * 1234 * t + c) + static_cast<double>(rng.below(600)) - 300;
      const auto sample = static_cast<std::int16_t>(std::lround(v));
      f[4 * s + 2 * c] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(sample) >> 8);
      f[4 * s + 2 * c + 1] = static_cast<std::uint8_t>(sample);
    }
  }
  for (std::uint32_t i = kSector; i < kFrame; ++i) f[i] = static_cast<std::uint8_t>(index * 3 + i);
}

Hunk data_hunk(Kind kind, std::uint32_t first_lba) {
  Hunk h{kind, {}, Bytes(kHunk)};
  Bytes sectors, subcode;
  for (std::uint32_t i = 0; i < kFramesPerHunk; ++i) {
    std::uint8_t* f = h.frames.data() + i * kFrame;
    bench::mode1_text_frame(first_lba + i, f);
    kchd_ecc_regenerate(f);
    Bytes s(f, f + kSector);
    std::fill(s.begin(), s.begin() + 12, 0);  // stripped, rebuilt on reading
    std::fill(s.begin() + 2076, s.end(), 0);
    sectors.insert(sectors.end(), s.begin(), s.end());
    subcode.insert(subcode.end(), f + kSector, f + kFrame);
  }
  const Bytes base = kind == kCdlz   ? peers::lzma_raw(sectors, 32768)
                     : kind == kCdzs ? peers::zstd_frame(sectors, 19)
                                     : peers::deflate_raw(sectors);
  const Bytes sub = kind == kCdzs ? peers::zstd_frame(subcode, 19) : peers::deflate_raw(subcode);
  h.payload = {0xFF};  // every frame's sync and parity stripped
  testsupport::chd::append_be(h.payload, base.size(), 2);
  h.payload.insert(h.payload.end(), base.begin(), base.end());
  h.payload.insert(h.payload.end(), sub.begin(), sub.end());
  return h;
}

Hunk audio_hunk(std::uint32_t first_frame, testsupport::Rng& rng) {
  Hunk h{kCdfl, {}, Bytes(kHunk)};
  std::vector<std::int16_t> pcm;
  Bytes subcode;
  for (std::uint32_t i = 0; i < kFramesPerHunk; ++i) {
    std::uint8_t* f = h.frames.data() + i * kFrame;
    audio_frame(first_frame + i, rng, f);
    for (std::uint32_t b = 0; b < kSector; b += 2) pcm.push_back(static_cast<std::int16_t>(f[b] << 8 | f[b + 1]));
    subcode.insert(subcode.end(), f + kSector, f + kFrame);
  }
  std::uint32_t block = kFramesPerHunk * 588;
  while (block > 2352) block /= 2;
  h.payload = peers::flac_frames(pcm.data(), pcm.size() / 2, block);
  const Bytes sub = peers::deflate_raw(subcode);
  h.payload.insert(h.payload.end(), sub.begin(), sub.end());
  return h;
}

// The codec work of the library for one hunk, decoder by decoder as it calls them.
struct Codecs {
  kinflate* inflater = kinflate_new(-15);
  klzma_dec* lzma = static_cast<klzma_dec*>(std::malloc(sizeof(klzma_dec)));
  Bytes out = Bytes(kHunk);
  ~Codecs() {
    kinflate_free(inflater);
    std::free(lzma);
  }

  void zlib(const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* to, std::uint32_t to_len) {
    kinflate_reset(inflater, -15);
    kinflate_set_in(inflater, in, in_len);
    kinflate_set_out(inflater, to, to_len);
    for (;;) {
      std::uint64_t consumed = 0, produced = 0;
      if (kinflate_process(inflater, &consumed, &produced) != KINFLATE_NEED_MORE || (consumed == 0 && produced == 0))
        return;
    }
  }
  void zstd(const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* to, std::uint32_t to_len) {
    std::uint64_t decoded = 0;
    kzstd_decode(to, to_len, in, in_len, &decoded);
  }
  // One hunk's payload, `size` bytes at `p`.
  void decode(Kind kind, const std::uint8_t* p, std::uint32_t size) {
    std::uint8_t* sectors = out.data();
    std::uint8_t* subcode = out.data() + kSectorBytes;
    if (kind == kCdfl) {
      const kflac_params params{44100, 2, 16, 2352};
      kflac* f = kflac_new_raw(&params);
      kflac_set_out_s16(f, reinterpret_cast<std::int16_t*>(sectors), kSectorBytes / 4);
      kflac_set_in(f, p, size);
      std::uint64_t used = 0;
      for (;;) {
        std::uint64_t consumed = 0, frames = 0;
        const std::int32_t r = kflac_process(f, &consumed, &frames);
        used += consumed;
        if (r != 0 || frames == 0) break;
      }
      kflac_free(f);
      zlib(p + used, size - static_cast<std::uint32_t>(used), subcode, kSubcodeBytes);
      return;
    }
    const std::uint32_t b = static_cast<std::uint32_t>(p[1] << 8 | p[2]);
    const std::uint8_t* base = p + 3;
    const std::uint8_t* sub = base + b;
    const std::uint32_t sub_len = size - 3 - b;
    if (kind == kCdlz) {
      const std::uint8_t props[5] = {0x5D, 0x00, 0x80, 0x00, 0x00};  // dictionary 32 KiB
      klzma_dec_init(lzma, props);
      klzma_dec_decode(lzma, sectors, kSectorBytes, base, b);
    } else if (kind == kCdzs) {
      zstd(base, b, sectors, kSectorBytes);
    } else {
      zlib(base, b, sectors, kSectorBytes);
    }
    if (kind == kCdzs) {
      zstd(sub, sub_len, subcode, kSubcodeBytes);
    } else {
      zlib(sub, sub_len, subcode, kSubcodeBytes);
    }
  }
};

// The answers chd-reader wrote to `path` (after its description line) equal the image's frames.
bool answers_match(const std::string& path, const std::vector<const Hunk*>& order) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int c;
  while ((c = std::fgetc(f)) != EOF && c != '\n') {
  }
  Bytes got(kHunk);
  bool ok = c == '\n';
  for (std::size_t i = 0; ok && i < order.size(); ++i)
    ok = std::fread(got.data(), 1, kHunk, f) == kHunk && got == order[i]->frames;
  ok = ok && std::fgetc(f) == EOF;
  std::fclose(f);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t megabytes = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 600;
  const auto hunk_count =
      static_cast<std::uint32_t>(std::max<std::uint64_t>(4, megabytes * std::uint64_t{1000000} / kHunk));
  // Runs of one kind each: three quarters data (a third of it per codec), a quarter audio.
  const std::uint32_t audio_hunks = hunk_count / 4, data_run = (hunk_count - audio_hunks) / 3;
  const std::uint32_t run_length[4] = {data_run, data_run, hunk_count - audio_hunks - 2 * data_run, audio_hunks};
  std::printf("building a CD image of %u frames (%.1f MB): runs of %u cdzl, %u cdlz, %u cdzs (data) and %u cdfl "
              "(audio) hunks, from %u distinct hunks of each kind...\n",
              hunk_count * kFramesPerHunk, hunk_count * double{kHunk} / 1e6, run_length[0], run_length[1],
              run_length[2], run_length[3], kPool);
  std::vector<Hunk> pool[4];
  testsupport::Rng rng(18);
  for (std::uint32_t i = 0; i < kPool; ++i) {
    for (Kind k : {kCdzl, kCdlz, kCdzs}) pool[k].push_back(data_hunk(k, (i * 3 + k) * kFramesPerHunk));
    pool[kCdfl].push_back(audio_hunk(i * kFramesPerHunk, rng));
  }
  for (auto& kind : pool)
    for (Hunk& h : kind) h.crc16 = testsupport::chd::crc16(h.frames);
  std::vector<const Hunk*> order;
  std::uint32_t run_start[5] = {};
  for (int k = 0; k < 4; ++k) {
    run_start[k] = static_cast<std::uint32_t>(order.size());
    for (std::uint32_t h = 0; h < run_length[k]; ++h) order.push_back(&pool[k][h % kPool]);
  }
  run_start[4] = hunk_count;

  // The image: one compressor slot per kind, a compressed map with each
  // hunk's CRC-16, which the reader compares with every hunk it decodes.
  testsupport::chd::MapSpec map;
  map.length_bits = 24;
  Bytes stored;
  for (const Hunk* h : order) {
    map.symbols.push_back(h->kind);
    map.hunks.push_back({h->kind, static_cast<std::uint32_t>(h->payload.size()), h->crc16});
    stored.insert(stored.end(), h->payload.begin(), h->payload.end());
  }
  using testsupport::chd::tag;
  const Bytes image = testsupport::chd::compressed_image(map, kHunk, kFrame, stored, 0, false,
                                                         {tag("cdzl"), tag("cdlz"), tag("cdzs"), tag("cdfl")});
  stored = {};
  // Where each hunk's payload lies in the image: the codecs alone read them
  // from there, the bytes the reader reads, in the same order.
  std::vector<const std::uint8_t*> payload_at;
  std::uint64_t at = map.first_offset;
  for (const Hunk* h : order) {
    payload_at.push_back(image.data() + at);
    if (at + h->payload.size() > image.size() || std::memcmp(payload_at.back(), h->payload.data(), h->payload.size()))
      return 1;
    at += h->payload.size();
  }
  char path[] = "/tmp/kchd-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) return 1;
  close(fd);
  std::printf("image file: %.1f MB\n", image.size() / 1e6);

  // Requests of 64 KiB over hunks [first, end): the whole image, or a run.
  std::vector<std::string> request_files;
  auto request_file = [&](std::uint32_t first, std::uint32_t end) {
    const std::uint64_t from = std::uint64_t{first} * kHunk, to = std::uint64_t{end} * kHunk;
    std::string requests;
    for (std::uint64_t o = from; o < to; o += 65536)
      requests += std::to_string(o) + " " + std::to_string(std::min<std::uint64_t>(65536, to - o)) + "\n";
    char req_path[] = "/tmp/kchd-bench-req-XXXXXX";
    const int rfd = mkstemp(req_path);
    if (rfd < 0 || write(rfd, requests.data(), requests.size()) != static_cast<ssize_t>(requests.size())) std::exit(1);
    close(rfd);
    request_files.push_back(req_path);
    return request_files.back();
  };
  const std::string whole_requests = request_file(0, hunk_count);
  std::string run_requests[4];
  for (int k = 0; k < 4; ++k) run_requests[k] = request_file(run_start[k], run_start[k + 1]);
  auto reader = [&](const std::string& program, const std::string& requests) {
    return bench::wait_for(bench::spawn({program, path}, "/dev/null", requests)).cpu;
  };
  auto start_only = [&] { return bench::wait_for(bench::spawn({KCHD_READER_PATH})).cpu; };

  // The answers, checked; the peak memory, taken by time(1) from a process of
  // its own (a process spawned from this large one would count this one's).
  double peak_mib = 0;
  {
    const std::string answers = std::string(path) + ".out", peak = std::string(path) + ".peak";
    const bench::Exit e = bench::wait_for(
        bench::spawn({"/usr/bin/time", "-f", "%M", "-o", peak, KCHD_READER_PATH, path}, answers, whole_requests));
    const bool ok = e.status == 0 && answers_match(answers, order);
    if (std::FILE* f = std::fopen(peak.c_str(), "r")) {
      long kb = 0;
      if (std::fscanf(f, "%ld", &kb) == 1) peak_mib = kb / 1024.0;
      std::fclose(f);
    }
    unlink(answers.c_str());
    unlink(peak.c_str());
    if (!ok) {
      std::fprintf(stderr, "chd-reader's answers differ from the image's frames\n");
      return 1;
    }
  }

  Codecs codecs;
  auto codecs_alone = [&](int k) {
    const double t = bench::cpu_seconds();
    for (std::uint32_t h = run_start[k]; h < run_start[k + 1]; ++h)
      codecs.decode(order[h]->kind, payload_at[h], static_cast<std::uint32_t>(order[h]->payload.size()));
    return bench::cpu_seconds() - t;
  };
  for (int k = 0; k < 4; ++k) codecs_alone(k);  // warm-up

  // This build's reader, and another one to compare with when asked for
  // (KCHD_BENCH_BASELINE=path), timed in the same rounds.
  struct Side {
    std::string label, program;
    std::vector<double> ratios, net_ratios, run_ratios[4];
    double best = 1e9, best_run[4] = {1e9, 1e9, 1e9, 1e9};
  };
  std::vector<Side> sides{{"chd-reader", KCHD_READER_PATH, {}, {}, {}}};
  if (const char* other = std::getenv("KCHD_BENCH_BASELINE")) sides.push_back({"baseline", other, {}, {}, {}});

  constexpr int kRounds = 7;
  double best_codecs = 1e9, best_start = 1e9, best_run_codecs[4] = {1e9, 1e9, 1e9, 1e9};
  for (int round = 0; round < kRounds; ++round) {
    double alone = 0, run_alone[4];
    for (int k = 0; k < 4; ++k) {
      alone += run_alone[k] = codecs_alone(k);
      best_run_codecs[k] = std::min(best_run_codecs[k], run_alone[k]);
    }
    best_codecs = std::min(best_codecs, alone);
    const double start = start_only();
    best_start = std::min(best_start, start);
    for (Side& side : sides) {
      const double whole = reader(side.program, whole_requests);
      side.best = std::min(side.best, whole);
      side.ratios.push_back(whole / alone);
      side.net_ratios.push_back((whole - start) / alone);
      for (int k = 0; k < 4; ++k) {
        const double run = reader(side.program, run_requests[k]) - start;
        side.best_run[k] = std::min(side.best_run[k], run);
        side.run_ratios[k].push_back(run / run_alone[k]);
      }
    }
  }

  const std::uint64_t logical = std::uint64_t{hunk_count} * kHunk;
  std::printf("(CPU time; figures from a shared machine; best of %d alternating rounds)\n", kRounds);
  std::printf("codecs alone on the same hunks: %7.3f s  %7.1f MB/s\n", best_codecs, logical / best_codecs / 1e6);
  std::printf("process start and end alone:    %7.4f s\n", best_start);
  std::printf("peak memory of chd-reader:      %7.1f MiB\n", peak_mib);
  for (const Side& side : sides) {
    const bench::Stats r = bench::stats(side.ratios), n = bench::stats(side.net_ratios);
    std::printf("%s, whole image: %.3f s, %.1f MB/s\n", side.label.c_str(), side.best, logical / side.best / 1e6);
    std::printf("  container, ECC and protocol cost, of the codecs' time: best against best %+.1f %%;\n",
                (side.best / best_codecs - 1) * 100);
    std::printf("    per round median %+.1f %%, range %+.1f %% to %+.1f %%; net of the process start: median %+.1f %%, "
                "range %+.1f %% to %+.1f %%\n",
                (r.median - 1) * 100, (r.low - 1) * 100, (r.high - 1) * 100, (n.median - 1) * 100, (n.low - 1) * 100,
                (n.high - 1) * 100);
    std::printf("  each run of one kind alone, net of the process start (best codecs, best reader, per round median "
                "and range of the cost):\n");
    for (int k = 0; k < 4; ++k) {
      const bench::Stats c = bench::stats(side.run_ratios[k]);
      std::printf("    %s: %6.3f s  %6.3f s  %+5.1f %% [%+.1f %% to %+.1f %%]\n", kKindNames[k], best_run_codecs[k],
                  side.best_run[k], (c.median - 1) * 100, (c.low - 1) * 100, (c.high - 1) * 100);
    }
  }
  const bool keep = std::getenv("KCHD_BENCH_KEEP") != nullptr;
  if (keep) {
    std::printf("kept: %s (image), %s (requests for the whole image)\n", path, whole_requests.c_str());
  } else {
    unlink(path);
  }
  for (const std::string& f : request_files)
    if (!keep || f != whole_requests) unlink(f.c_str());
  return 0;
}
