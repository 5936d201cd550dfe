// Reads a whole CD image of "cdzl" and "cdlz" hunks (Mode 1 data frames whose
// sync and parity were stripped) through chd-reader, in 64 KiB requests, and
// compares the time with what the codecs alone need for the same hunks: the
// DEFLATE and LZMA streams of every hunk decoded by our decoders into a
// scratch buffer. The difference is what the container, the ECC rebuilding,
// the interleaving and the protocol cost together.
//
//   bench_cd_image [MEGABYTES]      (default 48; KCHD_BENCH_KEEP=1 keeps the files)
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "cd_ecc.h"
#include "encoding_deflate.h"
#include "k7z_lzma.h"
#include "map_encoder.h"
#include "peer_codecs.h"

extern char** environ;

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

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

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
  // Returns the child's CPU time (user + system): a shared machine's other
  // load then inflates neither side.
  auto reader = [&] {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, req_path, O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* args[] = {const_cast<char*>(KCHD_READER_PATH), path, nullptr};
    pid_t pid;
    posix_spawn(&pid, KCHD_READER_PATH, &actions, nullptr, args, environ);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    posix_spawn_file_actions_destroy(&actions);
    auto sec = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
  };

  // Alternate the two, 9 rounds: the best of each (CPU time), and the
  // median and range of the rounds' ratios.
  constexpr int kRounds = 9;
  double best_codecs = 1e9, best_reader = 1e9;
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    const double t = cpu_seconds();
    codecs_only();
    const double codecs = cpu_seconds() - t;
    const double whole = reader();
    best_codecs = std::min(best_codecs, codecs);
    best_reader = std::min(best_reader, whole);
    ratios.push_back(whole / codecs);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("(CPU time, best of %d alternating rounds)\n", kRounds);
  std::printf("codecs alone on the same hunks: %7.3f s  %7.1f MB/s\n", best_codecs, logical / best_codecs / 1e6);
  std::printf("chd-reader, whole image:        %7.3f s  %7.1f MB/s\n", best_reader, logical / best_reader / 1e6);
  std::printf("container, ECC and protocol cost: %+.1f %% of the codecs' time (best against best)\n",
              (best_reader / best_codecs - 1) * 100);
  std::printf("  per round: median %+.1f %%, range %+.1f %% to %+.1f %%\n", (ratios[kRounds / 2] - 1) * 100,
              (ratios.front() - 1) * 100, (ratios.back() - 1) * 100);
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
