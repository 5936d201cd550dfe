// chd-tool copy of a version 4 DEFLATE CD image to the default CD codecs on
// two threads, against the two steps it replaces: extract --cue, then pack
// --cue of what was extracted. The image is made here from real data: a
// Mode 1 track of installed files (2048 bytes of each sector, sync, header and
// ECC computed), then an audio track of the Wesnoth music decoded by sox to
// 44.1 kHz 16-bit stereo when the package and sox are installed (synthetic
// samples otherwise). Its hunks of 8 frames are deflated by zlib, as a
// version 4 image stores them, with their CRC-32s. Each round runs copy and
// the two steps in turn; the median and range over the rounds are printed,
// with the sizes before and after and the CPU time of each command. On a
// shared machine the CPU times are the steadier comparison.
//
//   bench_copy [MB [ROUNDS]]      (defaults 600, 3)
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "cd_ecc.h"
#include "encoding_sha1.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
namespace fs = std::filesystem;

constexpr std::uint32_t kFrame = 2448, kSector = 2352, kHunkFrames = 8, kHunk = kHunkFrames * kFrame;
const char* const kMusic = "/usr/share/games/wesnoth/1.16/data/core/music";

// Bytes of the regular files under a few system folders, in path order,
// until `n` bytes are gathered.
Bytes installed_files(std::size_t n) {
  std::vector<fs::path> paths;
  for (const char* root : {"/usr/lib/x86_64-linux-gnu", "/usr/share/doc", "/usr/bin", "/usr/share"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) paths.push_back(it->path());
    }
  }
  std::sort(paths.begin(), paths.end());
  Bytes out;
  out.reserve(n);
  for (const fs::path& p : paths) {
    if (out.size() >= n) break;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) continue;
    std::vector<std::uint8_t> buf(1 << 16);
    std::size_t got;
    while (out.size() < n && (got = std::fread(buf.data(), 1, std::min(buf.size(), n - out.size()), f)) > 0)
      out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(got));
    std::fclose(f);
  }
  out.resize(n, 0);
  return out;
}

// Little-endian 16-bit stereo samples at 44.1 kHz: the music decoded by sox,
// or, without it, a slowly changing tone with noise.
Bytes music(std::size_t n, const fs::path& scratch, bool& real) {
  Bytes out;
  real = false;
  std::vector<fs::path> songs;
  std::error_code ec;
  if (std::system("command -v sox >/dev/null 2>&1") == 0 && fs::is_directory(kMusic, ec))
    for (const auto& e : fs::directory_iterator(kMusic, ec))
      if (e.path().extension() == ".ogg") songs.push_back(e.path());
  std::sort(songs.begin(), songs.end());
  for (const fs::path& song : songs) {
    if (out.size() >= n) break;
    const std::string raw = (scratch / "song.raw").string();
    const std::string line = "sox -q '" + song.string() + "' -t raw -r 44100 -e signed-integer -b 16 -c 2 -L '" + raw + "'";
    if (std::system(line.c_str()) != 0) continue;
    const Bytes b = testsupport::read_file(raw);
    out.insert(out.end(), b.begin(), b.begin() + static_cast<long>(std::min(b.size(), n - out.size())));
    real = true;
  }
  fs::remove(scratch / "song.raw", ec);
  testsupport::Rng rng(7);
  for (double phase = 0; out.size() < n; phase += 0.03) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(phase) + static_cast<double>(rng.below(600)) - 300);
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> (8 * (b & 1))));
  }
  out.resize(n);
  return out;
}

// The disc's frames: the data track as Mode 1 sectors with valid ECC, the
// audio track big-endian as CD images keep it, each padded to 4 frames.
struct Disc {
  Bytes frames;
  std::uint32_t data_frames = 0, audio_frames = 0;
};

Disc make_disc(std::size_t bytes, const fs::path& scratch, bool& real_music) {
  Disc d;
  const std::size_t sectors = bytes / kFrame;
  d.data_frames = static_cast<std::uint32_t>(sectors / 2 / 4 * 4);
  d.audio_frames = static_cast<std::uint32_t>((sectors - d.data_frames) / 4 * 4);
  const Bytes files = installed_files(std::size_t{d.data_frames} * 2048);
  const Bytes samples = music(std::size_t{d.audio_frames} * kSector, scratch, real_music);
  d.frames.assign(std::size_t{d.data_frames + d.audio_frames} * kFrame, 0);
  for (std::uint32_t s = 0; s < d.data_frames; ++s) {
    std::uint8_t* f = d.frames.data() + std::size_t{s} * kFrame;
    const std::uint32_t lba = s + 150;
    f[12] = static_cast<std::uint8_t>(lba / 4500 / 10 * 16 + lba / 4500 % 10);
    f[13] = static_cast<std::uint8_t>(lba / 75 % 60 / 10 * 16 + lba / 75 % 60 % 10);
    f[14] = static_cast<std::uint8_t>(lba % 75 / 10 * 16 + lba % 75 % 10);
    f[15] = 1;
    std::copy_n(files.begin() + static_cast<long>(s) * 2048, 2048, f + 16);
    kchd_ecc_regenerate(f);
  }
  for (std::uint32_t s = 0; s < d.audio_frames; ++s) {
    std::uint8_t* f = d.frames.data() + std::size_t{d.data_frames + s} * kFrame;
    const std::uint8_t* in = samples.data() + std::size_t{s} * kSector;
    for (std::uint32_t b = 0; b < kSector; b += 2) f[b] = in[b + 1], f[b + 1] = in[b];
  }
  return d;
}

void put_be(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
}

// A version 4 image of the disc: header, 16-byte map entries (offset, CRC-32,
// 24-bit length, kind 1 deflated or 2 stored), hunks deflated by zlib on two
// threads, and the metadata chain: a CD track entry per track, and an entry
// naming the 2448-byte frame as the unit (a version 4 image has no unit field
// of its own; without it the library sizes the tracks in hunks and refuses them).
void write_v4(const Disc& d, const std::string& path) {
  const std::size_t hunks = (d.frames.size() + kHunk - 1) / kHunk;
  std::vector<Bytes> stored(hunks);
  std::vector<std::uint32_t> crcs(hunks);
  auto deflate_hunks = [&](std::size_t first, std::size_t step) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes hunk(kHunk);
    for (std::size_t h = first; h < hunks; h += step) {
      std::fill(hunk.begin(), hunk.end(), 0);
      const std::size_t at = h * kHunk, n = std::min<std::size_t>(kHunk, d.frames.size() - at);
      std::copy_n(d.frames.begin() + static_cast<long>(at), n, hunk.begin());
      crcs[h] = static_cast<std::uint32_t>(crc32(0, hunk.data(), kHunk));
      Bytes out(deflateBound(&z, kHunk));
      deflateReset(&z);
      z.next_in = hunk.data();
      z.avail_in = kHunk;
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, Z_FINISH);
      out.resize(z.total_out);
      stored[h] = out.size() < kHunk ? std::move(out) : hunk;
    }
    deflateEnd(&z);
  };
  std::thread other(deflate_hunks, 1, 2);
  deflate_hunks(0, 2);
  other.join();

  std::vector<std::pair<std::uint32_t, std::string>> meta;
  const auto track = [](int n, const char* type, std::uint32_t frames) {
    return "TRACK:" + std::to_string(n) + " TYPE:" + type + " SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
           " PREGAP:0 PGTYPE:" + type + " PGSUB:NONE POSTGAP:0" + std::string(1, '\0');
  };
  meta.push_back({0x43485432, track(1, "MODE1_RAW", d.data_frames)});
  meta.push_back({0x43485432, track(2, "AUDIO", d.audio_frames)});
  meta.push_back({0x554E4954, "BPS:2448"});  // "UNIT", not checksummed

  std::uint8_t raw[20], all[20];
  encoding_sha1(d.frames.data(), d.frames.size(), raw);
  std::vector<std::array<std::uint8_t, 24>> records;
  for (std::size_t i = 0; i < 2; ++i) {
    std::array<std::uint8_t, 24> r{};
    for (int k = 0; k < 4; ++k) r[static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(meta[i].first >> (24 - 8 * k));
    encoding_sha1(meta[i].second.data(), meta[i].second.size(), r.data() + 4);
    records.push_back(r);
  }
  std::sort(records.begin(), records.end());
  encoding_sha1_ctx ctx;
  encoding_sha1_init(&ctx);
  encoding_sha1_update(&ctx, raw, 20);
  for (const auto& r : records) encoding_sha1_update(&ctx, r.data(), 24);
  encoding_sha1_final(&ctx, all);

  Bytes head(108 + 16 * (hunks + 1), 0);
  std::copy_n("MComprHD", 8, head.begin());
  put_be(head, 8, 108, 4);
  put_be(head, 12, 4, 4);
  put_be(head, 20, 1, 4);  // zlib
  put_be(head, 24, hunks, 4);
  put_be(head, 28, d.frames.size(), 8);
  put_be(head, 44, kHunk, 4);
  std::copy_n(all, 20, head.begin() + 48);
  std::copy_n(raw, 20, head.begin() + 88);
  std::copy_n("EndOfListCookie", 16, head.begin() + static_cast<long>(108 + 16 * hunks));
  std::uint64_t at = head.size();
  for (std::size_t h = 0; h < hunks; ++h) {
    const std::size_t e = 108 + 16 * h;
    put_be(head, e, at, 8);
    put_be(head, e + 8, crcs[h], 4);
    put_be(head, e + 12, stored[h].size() & 0xFFFF, 2);
    put_be(head, e + 14, stored[h].size() >> 16, 1);
    head[e + 15] = stored[h].size() < kHunk ? 1 : 2;
    at += stored[h].size();
  }
  put_be(head, 36, at, 8);  // the metadata follows the hunks
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::exit(1);
  std::fwrite(head.data(), 1, head.size(), f);
  for (const Bytes& s : stored) std::fwrite(s.data(), 1, s.size(), f);
  for (std::size_t i = 0; i < meta.size(); ++i) {
    Bytes e(16, 0);
    put_be(e, 0, meta[i].first, 4);
    e[4] = i < 2 ? 1 : 0;
    put_be(e, 5, meta[i].second.size(), 3);
    at += 16 + meta[i].second.size();
    put_be(e, 8, i + 1 < meta.size() ? at : 0, 8);
    std::fwrite(e.data(), 1, e.size(), f);
    std::fwrite(meta[i].second.data(), 1, meta[i].second.size(), f);
  }
  if (std::fclose(f) != 0) std::exit(1);
}

struct Row {
  const char* name;
  std::vector<double> seconds, cpu;
};

void print_row(const Row& r) {
  const bench::Stats s = bench::stats(r.seconds), c = bench::stats(r.cpu);
  std::printf("  %-26s %8.2f s  (%6.2f - %6.2f)   CPU %7.2f s\n", r.name, s.median, s.low, s.high, c.median);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 600;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string tool = KCHD_TOOL_PATH;
  testsupport::TempDir dir;
  const std::string d = dir.path.string(), in = d + "/v4.chd";
  const double t0 = bench::now();
  bool real_music = false;
  {
    const Disc disc = make_disc(mb * 1000000, dir.path, real_music);
    write_v4(disc, in);
    std::printf("version 4 DEFLATE CD image: %u data frames of installed files, %u audio frames of %s; built in %.0f s\n",
                disc.data_frames, disc.audio_frames, real_music ? "Wesnoth music (sox)" : "synthetic samples",
                bench::now() - t0);
  }

  // The check before the rename costs about what verify of the written image
  // costs: shown on its own to tell it from the compression.
  Row copy{"copy -j 2", {}, {}}, extract{"extract -j 2 --cue", {}, {}}, pack{"pack -j 2 --cue", {}, {}},
      steps{"extract + pack", {}, {}}, check{"verify -j 2 of the copy", {}, {}};
  std::vector<double> ratios, cpu_ratios;
  auto run = [&](const std::vector<std::string>& args, Row& row) {
    const double start = bench::now();
    const bench::Exit e = bench::wait_ok(bench::spawn(args), args[1]);
    row.seconds.push_back(bench::now() - start);
    row.cpu.push_back(e.cpu);
  };
  for (int r = 0; r < rounds; ++r) {
    run({tool, "copy", "-j", "2", in, d + "/copy.chd"}, copy);
    run({tool, "extract", "-j", "2", "--cue", d + "/x.cue", in}, extract);
    run({tool, "pack", "-j", "2", "--cue", d + "/x.cue", d + "/two.chd"}, pack);
    steps.seconds.push_back(extract.seconds.back() + pack.seconds.back());
    steps.cpu.push_back(extract.cpu.back() + pack.cpu.back());
    run({tool, "verify", "-j", "2", d + "/copy.chd"}, check);
    ratios.push_back(steps.seconds.back() / copy.seconds.back());
    cpu_ratios.push_back(steps.cpu.back() / copy.cpu.back());
    fs::remove(d + "/x.bin");
    fs::remove(d + "/x.cue");
  }
  const double size = static_cast<double>(fs::file_size(in));
  std::printf("\n%zu MB disc, %d rounds (shared, loaded 2-core machine: wall clock)\n", mb, rounds);
  std::printf("  sizes: version 4 %.1f MB, copy %.1f MB (%.3f), extract + pack %.1f MB\n", size / 1e6,
              static_cast<double>(fs::file_size(d + "/copy.chd")) / 1e6,
              static_cast<double>(fs::file_size(d + "/copy.chd")) / size,
              static_cast<double>(fs::file_size(d + "/two.chd")) / 1e6);
  for (const Row* row : {&copy, &extract, &pack, &steps, &check}) print_row(*row);
  const bench::Stats q = bench::stats(ratios), c = bench::stats(cpu_ratios);
  std::printf("  (extract + pack) / copy: wall clock %.2f (%.2f - %.2f), CPU time %.2f (%.2f - %.2f)\n", q.median,
              q.low, q.high, c.median, c.low, c.high);
  return 0;
}
