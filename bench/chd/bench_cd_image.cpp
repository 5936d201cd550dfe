// Reads a whole CD image of "cdzl" and "cdlz" hunks (Mode 1 data frames whose
// sync and parity were stripped) through chd-reader, in 64 KiB requests, and
// compares the time with what the codecs alone need for the same hunks: the
// DEFLATE and LZMA streams of every hunk decoded by our decoders into a
// scratch buffer. The difference is what the container, the ECC rebuilding,
// the interleaving and the protocol cost together.
//
//   bench_cd_image [MEGABYTES]      (default 48; KCHD_BENCH_KEEP=1 keeps the files)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "bench_process.h"
#include "cd_ecc.h"
#include "encoding_deflate.h"
#include "k7z_lzma.h"
#include "map_encoder.h"
#include "peer_codecs.h"

namespace {

using testsupport::Bytes;
namespace peers = testsupport::peers;
constexpr std::uint32_t kFrame = 2448, kSector = 2352, kFramesPerHunk = 8, kHunk = kFrame * kFramesPerHunk;

std::uint64_t rng_state = 0x9E3779B97F4A7C15ull;
std::uint64_t rnd() {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 7;
  rng_state ^= rng_state << 17;
  return rng_state;
}

// A Mode 1 sector of text-like user data with its sync and parity, and a subcode.
Bytes data_frame(std::uint32_t lba) {
  static const char* words[] = {"disc ", "image ", "sector ", "the ", "of ", "data ", "track ", "and ", "frame "};
  Bytes f(kFrame, 0);
  for (int i = 1; i <= 10; ++i) f[static_cast<std::size_t>(i)] = 0xFF;
  f[12] = static_cast<std::uint8_t>(lba >> 16);
  f[13] = static_cast<std::uint8_t>(lba >> 8);
  f[14] = static_cast<std::uint8_t>(lba);
  f[15] = 1;
  std::size_t at = 16;
  while (at < 2064) {
    const char* w = words[rnd() % 9];
    for (; *w && at < 2064; ++w) f[at++] = static_cast<std::uint8_t>(*w);
  }
  kchd_ecc_regenerate(f.data());
  for (std::uint32_t i = kSector; i < kFrame; i += 12) f[i] = static_cast<std::uint8_t>(lba + i);
  return f;
}

struct Hunk {
  bool lzma;
  Bytes payload;
};

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t megabytes = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 48;
  const std::uint32_t hunk_count = megabytes * 1000000u / kHunk;
  const std::uint32_t frames = hunk_count * kFramesPerHunk;
  std::printf("building a CD image of %u frames (%.1f MB), cdzl and cdlz hunks alternating...\n", frames,
              frames * double{kFrame} / 1e6);
  std::vector<Hunk> hunks;
  for (std::uint32_t h = 0; h < hunk_count; ++h) {
    Bytes sectors, subcode;
    for (std::uint32_t i = 0; i < kFramesPerHunk; ++i) {
      Bytes f = data_frame(h * kFramesPerHunk + i);
      std::fill(f.begin(), f.begin() + 12, 0);  // stripped, rebuilt on reading
      std::fill(f.begin() + 2076, f.begin() + kSector, 0);
      sectors.insert(sectors.end(), f.begin(), f.begin() + kSector);
      subcode.insert(subcode.end(), f.begin() + kSector, f.end());
    }
    const bool lzma = h % 2 == 1;
    const Bytes base = lzma ? peers::lzma_raw(sectors, 32768) : peers::deflate_raw(sectors);
    const Bytes sub = peers::deflate_raw(subcode);
    Hunk hk{lzma, Bytes{0xFF}};  // every frame's sync and parity stripped
    testsupport::chd::append_be(hk.payload, base.size(), 2);
    hk.payload.insert(hk.payload.end(), base.begin(), base.end());
    hk.payload.insert(hk.payload.end(), sub.begin(), sub.end());
    hunks.push_back(std::move(hk));
  }
  // The image: "cdzl" in compressor slot 0, "cdlz" in slot 1, a compressed map.
  testsupport::chd::MapSpec map;
  map.length_bits = 24;
  Bytes stored;
  for (const Hunk& h : hunks) {
    map.symbols.push_back(h.lzma ? 1 : 0);
    map.hunks.push_back({h.lzma ? 1 : 0, static_cast<std::uint32_t>(h.payload.size())});
    stored.insert(stored.end(), h.payload.begin(), h.payload.end());
  }
  const Bytes image = testsupport::chd::compressed_image(map, kHunk, kFrame, stored, 0, false,
                                                         {testsupport::chd::tag("cdzl"), testsupport::chd::tag("cdlz"), 0, 0});
  char path[] = "/tmp/kchd-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, image.data(), image.size()) != static_cast<ssize_t>(image.size())) return 1;
  close(fd);

  // The codecs alone: every hunk's two streams into a scratch buffer.
  kinflate* inf = kinflate_new(-15);
  auto* lz = static_cast<klzma_dec*>(std::malloc(sizeof(klzma_dec)));
  const std::uint8_t props[5] = {0x5D, 0x00, 0x80, 0x00, 0x00};  // dictionary 32 KiB
  klzma_dec_init(lz, props);
  Bytes scratch(kHunk);
  auto codecs_only = [&] {
    for (const Hunk& h : hunks) {
      const std::uint8_t* p = h.payload.data();
      const std::uint32_t b = static_cast<std::uint32_t>(p[1] << 8 | p[2]);
      if (h.lzma) {
        klzma_dec_decode(lz, scratch.data(), kFramesPerHunk * kSector, p + 3, b);
      } else {
        kinflate_reset(inf, -15);
        kinflate_set_in(inf, p + 3, b);
        kinflate_set_out(inf, scratch.data(), kFramesPerHunk * kSector);
        kinflate_process(inf, nullptr, nullptr);
      }
      kinflate_reset(inf, -15);
      kinflate_set_in(inf, p + 3 + b, h.payload.size() - 3 - b);
      kinflate_set_out(inf, scratch.data() + kFramesPerHunk * kSector, kFramesPerHunk * 96);
      kinflate_process(inf, nullptr, nullptr);
    }
  };

  // chd-reader over the whole image, 64 KiB requests, output to /dev/null.
  const std::uint64_t logical = std::uint64_t{frames} * kFrame;
  std::string requests;
  for (std::uint64_t o = 0; o < logical; o += 65536)
    requests += std::to_string(o) + " " + std::to_string(std::min<std::uint64_t>(65536, logical - o)) + "\n";
  char req_path[] = "/tmp/kchd-bench-req-XXXXXX";
  const int rfd = mkstemp(req_path);
  if (rfd < 0 || write(rfd, requests.data(), requests.size()) != static_cast<ssize_t>(requests.size())) return 1;
  close(rfd);
  // The child's CPU time (user + system): a shared machine's other load then
  // inflates neither side.
  auto reader = [&] {
    return bench::wait_for(bench::spawn({KCHD_READER_PATH, path}, "/dev/null", req_path)).cpu;
  };
  // Starting and ending a process is no work of the reader's, but a large
  // cost on some machines (virtual ones in particular): the same program
  // without an argument, which ends at once, measures it.
  auto start_only = [&] { return bench::wait_for(bench::spawn({KCHD_READER_PATH})).cpu; };

  // Alternate the sides, 9 rounds: the best of each (CPU time), and the
  // median and range of the rounds' ratios, also net of the process start.
  constexpr int kRounds = 9;
  double best_codecs = 1e9, best_reader = 1e9, best_start = 1e9;
  std::vector<double> ratios, net_ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double t = bench::cpu_seconds();
    codecs_only();
    const double codecs = bench::cpu_seconds() - t;
    const double whole = reader();
    const double start = start_only();
    best_codecs = std::min(best_codecs, codecs);
    best_reader = std::min(best_reader, whole);
    best_start = std::min(best_start, start);
    ratios.push_back(whole / codecs);
    net_ratios.push_back((whole - start) / codecs);
  }
  const bench::Stats r = bench::stats(ratios), n = bench::stats(net_ratios);
  std::printf("(CPU time; figures from a shared machine; best of %d alternating rounds)\n", kRounds);
  std::printf("codecs alone on the same hunks: %7.3f s  %7.1f MB/s\n", best_codecs, logical / best_codecs / 1e6);
  std::printf("chd-reader, whole image:        %7.3f s  %7.1f MB/s\n", best_reader, logical / best_reader / 1e6);
  std::printf("process start and end alone:    %7.4f s\n", best_start);
  std::printf("container, ECC and protocol cost, of the codecs' time:\n");
  std::printf("  best against best %+.1f %%; per round median %+.1f %%, range %+.1f %% to %+.1f %%\n",
              (best_reader / best_codecs - 1) * 100, (r.median - 1) * 100, (r.low - 1) * 100, (r.high - 1) * 100);
  std::printf("  net of the process start: per round median %+.1f %%, range %+.1f %% to %+.1f %%\n",
              (n.median - 1) * 100, (n.low - 1) * 100, (n.high - 1) * 100);
  kinflate_free(inf);
  std::free(lz);
  if (std::getenv("KCHD_BENCH_KEEP")) {
    std::printf("kept: %s (image), %s (requests)\n", path, req_path);
  } else {
    unlink(path);
    unlink(req_path);
  }
  return 0;
}
