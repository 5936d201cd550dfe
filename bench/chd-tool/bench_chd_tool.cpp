// Two measurements for chd-tool, each side timed alternately in the same run
// (wall clock: the point is parallelism and throughput):
//
// 1. `chd-tool verify -j 1` against `-j 2` on a "cdlz" CD image (LZMA sector
//    data, DEFLATE subcode) of Mode 1 frames with text-like user data, made
//    here with liblzma (fast preset) and zlib. Target: -j 2 at least 1.7 times as fast on 2 cores.
// 2. Our SHA-1 (reading the file in 1 MiB pieces, as sha1sum does) against
//    sha1sum on the same page-cached 1 GiB file; also the portable rounds alone.
//
//   bench_chd_tool [IMAGE_MB [SHA_MIB [ROUNDS]]]     (defaults 120, 1024, 5)
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_process.h"
#include "encoding_sha1.h"
#include "map_encoder.h"
#include "peer_codecs.h"
#include "sha1_internal.h"

namespace {

using testsupport::Bytes;
using bench::now;
using bench::Stats;
using bench::stats;
using bench::write_file;
constexpr std::uint32_t kFrame = 2448, kSector = 2352, kFramesPerHunk = 8, kHunk = kFrame * kFramesPerHunk;

// CPU seconds (user + system) of the last child run.
double last_cpu = 0;

// Wall time of a program that must succeed, output to /dev/null.
double run(const std::vector<std::string>& args) {
  const double t = now();
  last_cpu = bench::wait_ok(bench::spawn(args), args[0]).cpu;
  return now() - t;
}

void print(const char* name, const Stats& s, double bytes) {
  std::printf("  %-34s median %7.3f s (%7.3f - %7.3f)  %8.1f MB/s\n", name, s.median, s.low, s.high,
              bytes / s.median / 1e6);
}

void bench_keep(std::uint32_t v) { asm volatile("" : : "r"(v) : "memory"); }

std::string temp_path(const char* stem) {
  std::string p = std::string("/tmp/") + stem + "-XXXXXX";
  const int fd = mkstemp(p.data());
  if (fd < 0) std::exit(1);
  close(fd);
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t image_mb = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 120;
  const std::uint64_t sha_mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::printf("figures from a shared machine; %d alternating rounds each, wall clock\n", rounds);

  // 1. The image, and the SHA-1s its header should carry so that verify passes.
  const std::uint32_t hunks = static_cast<std::uint32_t>(std::uint64_t{image_mb} * 1000000 / kHunk);
  testsupport::chd::MapSpec map;
  map.length_bits = 24;
  Bytes stored;
  std::vector<std::uint8_t> frame(kFrame);
  encoding_sha1_ctx data_sha1;
  encoding_sha1_init(&data_sha1);
  for (std::uint32_t h = 0; h < hunks; ++h) {
    Bytes sectors, subcode;
    for (std::uint32_t i = 0; i < kFramesPerHunk; ++i) {
      bench::mode1_text_frame(h * kFramesPerHunk + i, frame.data());
      encoding_sha1_update(&data_sha1, frame.data(), kFrame);
      sectors.insert(sectors.end(), frame.begin(), frame.begin() + kSector);
      subcode.insert(subcode.end(), frame.begin() + kSector, frame.end());
    }
    const Bytes base = testsupport::peers::lzma_raw(sectors, 32768, 1), sub = testsupport::peers::deflate_raw(subcode);
    Bytes payload{0};  // no frame needs its ECC rebuilt
    testsupport::chd::append_be(payload, base.size(), 2);
    payload.insert(payload.end(), base.begin(), base.end());
    payload.insert(payload.end(), sub.begin(), sub.end());
    map.symbols.push_back(0);
    map.hunks.push_back({0, static_cast<std::uint32_t>(payload.size())});
    stored.insert(stored.end(), payload.begin(), payload.end());
  }
  Bytes image = testsupport::chd::compressed_image(map, kHunk, kFrame, stored, 0, false,
                                                   {testsupport::chd::tag("cdlz"), 0, 0, 0});
  std::uint8_t raw[20], overall[20];
  encoding_sha1_final(&data_sha1, raw);
  encoding_sha1(raw, 20, overall);  // no metadata
  std::copy(raw, raw + 20, image.begin() + 64);
  std::copy(overall, overall + 20, image.begin() + 84);
  const std::string image_path = temp_path("kchd-tool-bench");
  write_file(image_path, image);
  const double logical = static_cast<double>(hunks) * kHunk;
  std::printf("image: %u cdlz hunks, %.1f MB logical, %.1f MB stored\n", hunks, logical / 1e6,
              static_cast<double>(image.size()) / 1e6);
  image = Bytes();
  stored = Bytes();

  std::vector<double> one, two, one_cpu, two_cpu;
  run({KCHD_TOOL_PATH, "verify", "-j", "1", image_path});  // warm the page cache
  for (int r = 0; r < rounds; ++r) {
    one.push_back(run({KCHD_TOOL_PATH, "verify", "-j", "1", image_path}));
    one_cpu.push_back(last_cpu);
    two.push_back(run({KCHD_TOOL_PATH, "verify", "-j", "2", image_path}));
    two_cpu.push_back(last_cpu);
  }
  const Stats s1 = stats(one), s2 = stats(two);
  std::printf("chd-tool verify, whole image:\n");
  print("-j 1", s1, logical);
  print("-j 2", s2, logical);
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) ratios.push_back(one[static_cast<std::size_t>(r)] / two[static_cast<std::size_t>(r)]);
  const Stats sr = stats(ratios);
  std::printf("  -j 2 speed-up: median %.2fx (per round %.2f - %.2f); target 1.7x\n", sr.median, sr.low, sr.high);
  // Equal CPU time on both sides means the threads add no work: on two idle
  // cores the wall-clock speed-up then approaches 2.
  std::printf("  CPU time: -j 1 median %.3f s, -j 2 median %.3f s\n", stats(one_cpu).median, stats(two_cpu).median);
  unlink(image_path.c_str());

  // 2. SHA-1 of a 1 GiB file against sha1sum.
  if (sha_mib == 0) return 0;
  const std::string data_path = temp_path("kchd-sha1-bench");
  {
    Bytes chunk = testsupport::random_data(1 << 20, 77);
    std::FILE* f = std::fopen(data_path.c_str(), "wb");
    for (std::uint64_t i = 0; f && i < sha_mib; ++i) {
      chunk[0] = static_cast<std::uint8_t>(i);
      std::fwrite(chunk.data(), 1, chunk.size(), f);
    }
    if (!f || std::fclose(f) != 0) return 1;
  }
  const double bytes = static_cast<double>(sha_mib) * 1048576.0;
  auto ours = [&](bool portable) {
    const double t = now();
    const int fd = open(data_path.c_str(), O_RDONLY);
    Bytes buffer(1 << 20);
    encoding_sha1_ctx ctx;
    encoding_sha1_init(&ctx);
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    ssize_t n;
    while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
      if (portable) {
        sha1_internal::sha1_blocks_portable(h, buffer.data(), static_cast<std::uint64_t>(n) / 64);
      } else {
        encoding_sha1_update(&ctx, buffer.data(), static_cast<std::uint64_t>(n));
      }
    }
    close(fd);
    std::uint8_t d[20];
    encoding_sha1_final(&ctx, d);
    bench_keep(d[0] ^ h[0]);
    return now() - t;
  };
  std::vector<double> a, b, c;
  run({"/usr/bin/sha1sum", data_path});  // warm the page cache
  for (int r = 0; r < rounds; ++r) {
    a.push_back(ours(false));
    b.push_back(run({"/usr/bin/sha1sum", data_path}));
    c.push_back(ours(true));
  }
  std::printf("SHA-1 of a %llu MiB page-cached file:\n", static_cast<unsigned long long>(sha_mib));
  const Stats sa = stats(a), sb = stats(b), sc = stats(c);
  print("ours (SHA extensions if present)", sa, bytes);
  print("sha1sum", sb, bytes);
  print("ours, portable rounds", sc, bytes);
  std::printf("  ours / sha1sum speed: %.2fx (portable: %.2fx)\n", sb.median / sa.median, sb.median / sc.median);
  unlink(data_path.c_str());
  return 0;
}
