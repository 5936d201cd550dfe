// chd-tool pack with -j 1 and -j 2 against xz -9, zstd -19 and gzip -9 of the
// same input: throughput (input MB per second of wall clock) and output size.
// Two inputs made here: an ISO of text-like and code-like sectors with some
// incompressible and repeated stretches, and a BIN/CUE of Mode 1 sectors with
// valid ECC followed by an audio track. Each command runs once per round, in
// turn, and the median and range over the rounds are printed. The peers
// compress the whole input as one stream; pack compresses each hunk alone.
//
//   bench_pack [MB [ROUNDS]]      (defaults 100, 3)
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"
#include "cd_ecc.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
namespace fs = std::filesystem;

using bench::now;

void append(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

Bytes iso_input(std::size_t bytes) {
  Bytes out;
  for (std::uint32_t i = 0; out.size() < bytes; ++i) {
    switch (i % 8) {
      case 0: case 1: case 2: append(out, testsupport::text_data(1 << 20, i)); break;
      case 3: case 4: append(out, testsupport::binary_data(1 << 20, i)); break;
      case 5: append(out, testsupport::random_data(1 << 20, i)); break;
      case 6: append(out, testsupport::repetitive_data(1 << 20, i)); break;
      default: append(out, Bytes(out.end() - (3 << 20), out.end() - (2 << 20))); break;  // a repeat
    }
  }
  out.resize(bytes / 2048 * 2048);
  return out;
}

// Mode 1 sectors of text-like user data with valid sync, header and ECC for
// the first half, audio-like 16-bit samples for the second.
Bytes bin_input(std::size_t bytes, std::size_t& data_sectors) {
  const std::size_t sectors = bytes / 2352;
  data_sectors = sectors / 2;
  Bytes out;
  out.reserve(sectors * 2352);
  const Bytes text = testsupport::text_data(data_sectors * 2048, 5);
  Bytes frame(2448);
  for (std::size_t s = 0; s < data_sectors; ++s) {
    std::fill(frame.begin(), frame.end(), 0);
    const std::size_t lba = s + 150;
    frame[12] = static_cast<std::uint8_t>(lba / 4500);
    frame[13] = static_cast<std::uint8_t>(lba / 75 % 60);
    frame[14] = static_cast<std::uint8_t>(lba % 75);
    frame[15] = 1;
    std::copy_n(text.begin() + static_cast<long>(s * 2048), 2048, frame.begin() + 16);
    kchd_ecc_regenerate(frame.data());
    out.insert(out.end(), frame.begin(), frame.begin() + 2352);
  }
  testsupport::Rng rng(7);
  double phase = 0;
  for (std::size_t s = data_sectors; s < sectors; ++s)
    for (int k = 0; k < 588; ++k) {
      phase += 0.03 + 0.0001 * static_cast<double>(s % 300);
      const auto v = static_cast<std::int16_t>(8000 * __builtin_sin(phase) + static_cast<double>(rng.below(600)) - 300);
      for (int ch = 0; ch < 2; ++ch) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
      }
    }
  return out;
}

std::uint64_t size_of(const fs::path& p) { return fs::exists(p) ? fs::file_size(p) : 0; }

struct Command {
  std::string name, line;
  fs::path output;
  std::vector<double> seconds = {};
  std::uint64_t size = 0;
};

void run_all(const std::string& title, std::uint64_t input_bytes, std::vector<Command>& commands, int rounds) {
  for (int r = 0; r < rounds; ++r)
    for (Command& c : commands) {
      const double t0 = now();
      if (std::system(c.line.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", c.line.c_str());
      c.seconds.push_back(now() - t0);
      c.size = size_of(c.output);
    }
  std::printf("\n%s: %.1f MB input, %d rounds (shared, loaded 2-core machine: wall clock)\n", title.c_str(),
              static_cast<double>(input_bytes) / 1e6, rounds);
  std::printf("  %-22s %10s %18s %14s %8s\n", "command", "MB/s med", "MB/s range", "output bytes", "ratio");
  for (Command& c : commands) {
    std::vector<double> s = c.seconds;
    std::sort(s.begin(), s.end());
    const double mb = static_cast<double>(input_bytes) / 1e6;
    std::printf("  %-22s %10.2f %8.2f - %7.2f %14llu %8.4f\n", c.name.c_str(), mb / s[s.size() / 2], mb / s.back(),
                mb / s.front(), static_cast<unsigned long long>(c.size),
                static_cast<double>(c.size) / static_cast<double>(input_bytes));
  }
}

std::vector<Command> commands_for(const std::string& pack_args, const fs::path& input, const fs::path& dir) {
  const std::string in = input.string(), d = dir.string(), tool = KCHD_TOOL_PATH;
  std::vector<Command> commands;
  auto add = [&](const char* name, const std::string& line, const char* output) {
    Command c;
    c.name = name;
    c.line = line;
    c.output = dir / output;
    commands.push_back(c);
  };
  add("pack -j 1", tool + " pack -j 1 " + pack_args + " " + d + "/j1.chd", "j1.chd");
  add("pack -j 2", tool + " pack -j 2 " + pack_args + " " + d + "/j2.chd", "j2.chd");
  add("xz -9 (1 thread)", "xz -9 -T1 -c " + in + " > " + d + "/out.xz", "out.xz");
  add("zstd -19 (1 thread)", "zstd -19 -q -f -T1 -c " + in + " > " + d + "/out.zst", "out.zst");
  add("gzip -9", "gzip -9 -c " + in + " > " + d + "/out.gz", "out.gz");
  return commands;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  testsupport::TempDir dir;
  {
    const Bytes iso = iso_input(mb << 20);
    testsupport::write_file(dir.path / "in.iso", iso);
    auto commands = commands_for("--iso " + (dir.path / "in.iso").string(), dir.path / "in.iso", dir.path);
    run_all("ISO (zlib,zstd,huff; 16 KiB hunks)", iso.size(), commands, rounds);
  }
  {
    std::size_t data_sectors = 0;
    const Bytes bin = bin_input(mb << 20, data_sectors);
    testsupport::write_file(dir.path / "in.bin", bin);
    const std::string cue = "FILE \"in.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                            "    INDEX 01 " + std::to_string(data_sectors / 4500) + ":" +
                            std::to_string(data_sectors / 75 % 60) + ":" + std::to_string(data_sectors % 75) + "\n";
    testsupport::write_file(dir.path / "in.cue", Bytes(cue.begin(), cue.end()));
    auto commands = commands_for("--cue " + (dir.path / "in.cue").string(), dir.path / "in.bin", dir.path);
    run_all("BIN/CUE (cdzl,cdzs; 8 frames a hunk)", bin.size(), commands, rounds);
  }
  return 0;
}
