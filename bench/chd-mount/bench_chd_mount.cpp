// chd-mount against chd-tool extract on the same images, wall clock, each side
// timed alternately in the same run:
//
// - a CD image of Mode 1 frames with text-like user data, its hunks "cdlz"
//   and "cdzl" in turn (sector data by liblzma and zlib): NAME.bin read
//   through the mount with `cat`, and by 4 parallel readers (one quarter
//   each), against `chd-tool extract -j 1` and `-j 2 --cue`;
// - a DVD image of text-like data in "zstd" hunks (libzstd): NAME.iso the
//   same way, against `chd-tool extract -j 1` and `-j 2`.
//
// `cat` writes to /dev/null, and also to a file beside the image, as extract
// writes its output. Every read through the mount starts from a fresh mount (nothing in the
// kernel's page cache). Target: `cat` through the mount at least 0.8 times the
// throughput of `extract -j 1`. Also reports the mount's peak resident memory.
// Needs root and /dev/fuse.
//
//   bench_chd_mount [IMAGE_MB [ROUNDS]]     (defaults 300, 5)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "chd_image.h"
#include "map_encoder.h"
#include "peer_codecs.h"

namespace {

using testsupport::Bytes;
namespace chd = testsupport::chd;
constexpr std::uint32_t kFrame = 2448, kSector = 2352, kFramesPerHunk = 8, kCdHunk = kFrame * kFramesPerHunk;
constexpr std::uint32_t kDvdHunk = 16384;

using bench::now;
using bench::spawn;
using bench::Stats;
using bench::stats;
using bench::write_file;

void wait_ok(pid_t pid, const std::string& what) { bench::wait_ok(pid, what); }

// Peak resident memory of a command, taken by time(1) in a process of its
// own: the rusage of a child spawned from this process counts this
// process's pages (the images it holds), which the child shares until it
// starts the command.
long peak_kb_of(const std::vector<std::string>& command) {
  char path[] = "/tmp/kchd-bench-peak-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) std::exit(1);
  close(fd);
  std::vector<std::string> argv{"/usr/bin/time", "-f", "%M", "-o", path};
  argv.insert(argv.end(), command.begin(), command.end());
  wait_ok(spawn(argv), command[0]);
  long kb = 0;
  std::ifstream(path) >> kb;
  unlink(path);
  return kb;
}

// Wall time of several commands run at once.
double run_together(const std::vector<std::vector<std::string>>& commands) {
  const double t = now();
  std::vector<pid_t> pids;
  for (const auto& c : commands) pids.push_back(spawn(c));
  for (std::size_t i = 0; i < pids.size(); ++i) wait_ok(pids[i], commands[i][0]);
  return now() - t;
}

bool is_mounted(const std::string& dir) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string a, b, c, d, point;
    fields >> a >> b >> c >> d >> point;
    if (point == dir) return true;
  }
  return false;
}

// chd-mount -f in the background for one measurement.
struct Mounted {
  pid_t pid;
  std::string point;
  Mounted(const std::string& image, const std::string& at) : point(at) {
    pid = spawn({KCHD_MOUNT_PATH, "-f", image, at});
    for (int i = 0; i < 400 && !is_mounted(at); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!is_mounted(at)) std::exit(1);
  }
  long peak_kb() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
  }
  ~Mounted() {
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
};

void print(const char* name, const std::vector<double>& seconds, double bytes) {
  const Stats s = stats(seconds);
  std::printf("  %-30s median %7.3f s (%7.3f - %7.3f)  %8.1f MB/s\n", name, s.median, s.low, s.high,
              bytes / s.median / 1e6);
}

Bytes cd_image(std::uint32_t hunks) {
  chd::MapSpec map;
  map.length_bits = 24;
  Bytes stored, frame(kFrame);
  for (std::uint32_t h = 0; h < hunks; ++h) {
    Bytes sectors, subcode;
    for (std::uint32_t i = 0; i < kFramesPerHunk; ++i) {
      bench::mode1_text_frame(h * kFramesPerHunk + i, frame.data());
      sectors.insert(sectors.end(), frame.begin(), frame.begin() + kSector);
      subcode.insert(subcode.end(), frame.begin() + kSector, frame.end());
    }
    const bool lzma = h % 2 == 0;
    const Bytes base = lzma ? testsupport::peers::lzma_raw(sectors, 32768, 1) : testsupport::peers::deflate_raw(sectors, 6);
    const Bytes sub = testsupport::peers::deflate_raw(subcode, 6);
    Bytes payload{0};  // no frame needs its ECC rebuilt
    chd::append_be(payload, base.size(), 2);
    payload.insert(payload.end(), base.begin(), base.end());
    payload.insert(payload.end(), sub.begin(), sub.end());
    map.symbols.push_back(lzma ? 0 : 1);
    map.hunks.push_back({lzma ? 0 : 1, static_cast<std::uint32_t>(payload.size())});
    stored.insert(stored.end(), payload.begin(), payload.end());
  }
  Bytes image = chd::compressed_image(map, kCdHunk, kFrame, stored, 0, false, {chd::tag("cdlz"), chd::tag("cdzl"), 0, 0});
  const std::vector<chd::Metadata> metadata = {
      {chd::tag("CHT2"), chd::text(chd::cd_track(1, "MODE1_RAW", "NONE", hunks * kFramesPerHunk)), 1}};
  chd::put_be(image, 48, chd::append_metadata(image, metadata), 8);
  return image;
}

Bytes dvd_image(std::uint32_t hunks) {
  chd::MapSpec map;
  map.length_bits = 24;
  Bytes stored;
  for (std::uint32_t h = 0; h < hunks; ++h) {
    const Bytes payload = testsupport::peers::zstd_frame(testsupport::text_data(kDvdHunk, h), 3);
    map.symbols.push_back(0);
    map.hunks.push_back({0, static_cast<std::uint32_t>(payload.size())});
    stored.insert(stored.end(), payload.begin(), payload.end());
  }
  Bytes image = chd::compressed_image(map, kDvdHunk, 2048, stored, 0, false, {chd::tag("zstd"), 0, 0, 0});
  chd::put_be(image, 48, chd::append_metadata(image, {{chd::tag("DVD "), Bytes{0}, 1}}), 8);
  return image;
}

struct Case {
  const char* title;
  std::string image, file;  // the image, and the file of the mount read
  std::string copy;         // where `cat > file` writes
  std::vector<std::string> extract1, extract2;
  double bytes;
};

void measure(const Case& c, const std::string& point, int rounds) {
  std::vector<double> j1, j2, cat, cat_file, four;
  long peak = 0;
  const std::string file = point + "/" + c.file;
  run_together({c.extract1});  // warm the image into the page cache
  for (int r = 0; r < rounds; ++r) {
    j1.push_back(run_together({c.extract1}));
    {
      Mounted m(c.image, point);
      cat.push_back(run_together({{"/bin/cat", file}}));
      peak = std::max(peak, m.peak_kb());
    }
    {
      // The same, writing a file beside the image as extract does.
      Mounted m(c.image, point);
      const double t = now();
      wait_ok(spawn({"/bin/cat", file}, c.copy), "cat");
      cat_file.push_back(now() - t);
      unlink(c.copy.c_str());
    }
    j2.push_back(run_together({c.extract2}));
    {
      Mounted m(c.image, point);
      const auto quarter = static_cast<std::uint64_t>(c.bytes / 4);
      std::vector<std::vector<std::string>> readers;
      for (int k = 0; k < 4; ++k)
        readers.push_back({"/bin/dd", "if=" + file, "bs=1M", "iflag=skip_bytes,count_bytes",
                           "skip=" + std::to_string(quarter * k),
                           "count=" + std::to_string(k == 3 ? static_cast<std::uint64_t>(c.bytes) - 3 * quarter : quarter),
                           "status=none"});
      four.push_back(run_together(readers));
      peak = std::max(peak, m.peak_kb());
    }
  }
  std::printf("%s (%.1f MB)\n", c.title, c.bytes / 1e6);
  print("chd-tool extract -j 1", j1, c.bytes);
  print("chd-tool extract -j 2", j2, c.bytes);
  print("mount: cat > /dev/null", cat, c.bytes);
  print("mount: cat > file", cat_file, c.bytes);
  print("mount: 4 parallel readers", four, c.bytes);
  std::vector<double> ratios;
  for (int r = 0; r < rounds; ++r) ratios.push_back(j1[static_cast<std::size_t>(r)] / cat[static_cast<std::size_t>(r)]);
  const Stats s = stats(ratios);
  std::printf("  cat through the mount / extract -j 1 throughput: median %.2f (per round %.2f - %.2f); target 0.8\n",
              s.median, s.low, s.high);
  std::printf("  peak resident memory: chd-mount %.1f MiB, chd-tool extract -j 1 %.1f MiB, -j 2 %.1f MiB\n",
              peak / 1024.0, peak_kb_of(c.extract1) / 1024.0, peak_kb_of(c.extract2) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t image_mb = argc > 1 ? static_cast<std::uint32_t>(std::atoi(argv[1])) : 300;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (geteuid() != 0 || access("/dev/fuse", R_OK | W_OK) != 0) {
    std::printf("skipped: mounting needs root and /dev/fuse\n");
    return 0;
  }
  std::printf("figures from a shared machine; %d alternating rounds, wall clock\n", rounds);
  char dir_template[] = "/tmp/kchd-mount-bench-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  const std::string dir = dir_template, point = dir + "/mnt";
  mkdir(point.c_str(), 0755);

  const auto cd_hunks = static_cast<std::uint32_t>(std::uint64_t{image_mb} * 1000000 / kCdHunk);
  write_file(dir + "/game.chd", cd_image(cd_hunks));
  const double bin_bytes = static_cast<double>(cd_hunks) * kFramesPerHunk * kSector;
  const Case cd{"CD image, cdlz and cdzl hunks: game.bin",
                dir + "/game.chd",
                "game.bin",
                dir + "/copy.bin",
                {KCHD_TOOL_PATH, "extract", "-j", "1", "--cue", dir + "/out.cue", dir + "/game.chd"},
                {KCHD_TOOL_PATH, "extract", "-j", "2", "--cue", dir + "/out.cue", dir + "/game.chd"},
                bin_bytes};
  measure(cd, point, rounds);
  unlink((dir + "/game.chd").c_str());
  unlink((dir + "/out.cue").c_str());
  unlink((dir + "/out.bin").c_str());

  const auto dvd_hunks = static_cast<std::uint32_t>(std::uint64_t{image_mb} * 1000000 / kDvdHunk);
  write_file(dir + "/movie.chd", dvd_image(dvd_hunks));
  const Case dvd{"DVD image, zstd hunks: movie.iso",
                 dir + "/movie.chd",
                 "movie.iso",
                 dir + "/copy.iso",
                 {KCHD_TOOL_PATH, "extract", "-j", "1", dir + "/movie.chd", dir + "/out.iso"},
                 {KCHD_TOOL_PATH, "extract", "-j", "2", dir + "/movie.chd", dir + "/out.iso"},
                 static_cast<double>(dvd_hunks) * kDvdHunk};
  measure(dvd, point, rounds);
  unlink((dir + "/movie.chd").c_str());
  unlink((dir + "/out.iso").c_str());
  rmdir(point.c_str());
  rmdir(dir.c_str());
  return 0;
}
