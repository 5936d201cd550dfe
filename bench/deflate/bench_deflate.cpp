// Compression speed and size of kdeflate against zlib and libdeflate on the
// same raw DEFLATE work at levels 1, 6 and 9: (a) 19,584-byte hunks, each
// compressed on its own with a reused handle, as an image writer does; (b)
// whole files of several MB in one call. Data: text (C headers), x86-64
// binaries and ISO 9660-style data (files laid out in 2048-byte sectors,
// zero-padded at each file's end), all read from this machine.
//
// The machine is shared, so the three coders run in turn, one full pass each
// per round, timed on the thread's CPU clock; the median and range over the
// rounds are reported, with ours as a ratio to the peers of the same round.
#include <libdeflate.h>
#include <zlib.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "encoding_deflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

constexpr std::size_t kHunk = 19584;
constexpr std::size_t kSector = 2048;

// Regular files under `root` in name order, filtered by `keep`, appended
// (each padded to a whole sector when `sectors`) until `size` bytes.
Bytes gather(const char* root, std::size_t size, bool sectors, const std::function<bool(const fs::path&)>& keep) {
  std::vector<fs::path> paths;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && keep(it->path())) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  Bytes out;
  for (const auto& p : paths) {
    std::ifstream f(p, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (sectors) out.resize((out.size() + kSector - 1) / kSector * kSector, 0);
    if (out.size() >= size) break;
  }
  out.resize(std::min(out.size(), size));
  return out;
}

bool has_extension(const fs::path& p, std::initializer_list<const char*> exts) {
  const std::string e = p.extension().string();
  return std::any_of(exts.begin(), exts.end(), [&](const char* x) { return e == x; });
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// One coder: compresses src[0..n) into dst (room `cap`) and returns the size, 0 on failure.
using Coder = std::function<std::size_t(const std::uint8_t*, std::size_t, std::uint8_t*, std::size_t)>;

struct Coders {
  kdeflate* ours;
  z_stream z{};
  libdeflate_compressor* ld = nullptr;
  int level;

  explicit Coders(int lvl) : ours(kdeflate_new(lvl, -15)), level(lvl) {
    deflateInit2(&z, lvl, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    ld = libdeflate_alloc_compressor(lvl);
  }
  ~Coders() {
    kdeflate_free(ours);
    deflateEnd(&z);
    libdeflate_free_compressor(ld);
  }
  Coders(const Coders&) = delete;
  Coders& operator=(const Coders&) = delete;

  std::size_t kd(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t cap) {
    kdeflate_reset(ours, level, -15);
    kdeflate_set_in(ours, src, n);
    kdeflate_set_out(ours, dst, cap);
    kdeflate_finish(ours);
    std::uint64_t consumed = 0, produced = 0;
    return kdeflate_process(ours, &consumed, &produced) == 1 ? produced : 0;
  }
  std::size_t zl(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t cap) {
    deflateReset(&z);
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = dst;
    z.avail_out = static_cast<uInt>(cap);
    return deflate(&z, Z_FINISH) == Z_STREAM_END ? cap - z.avail_out : 0;
  }
  std::size_t ldc(const std::uint8_t* src, std::size_t n, std::uint8_t* dst, std::size_t cap) {
    return libdeflate_deflate_compress(ld, src, n, dst, cap);
  }
};

bool decodes_to(const Bytes& packed, const std::uint8_t* expected, std::size_t n) {
  Bytes out(n + 1);
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const bool ok = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == n && std::memcmp(out.data(), expected, n) == 0;
  inflateEnd(&z);
  return ok;
}

struct Stats {
  double median, low, high;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

struct Row {
  std::string what;
  Stats speed_vs_zlib, speed_vs_ld;
  double size_vs_zlib, size_vs_ld;
};
std::vector<Row> g_rows;

// Runs the work (hunks or one whole buffer) for all three coders, `rounds` times in turn.
void run(const std::string& what, const Bytes& data, bool hunks, int level, int rounds) {
  Coders c(level);
  const std::size_t piece = hunks ? kHunk : data.size();
  Bytes dst(data.size() + data.size() / 8 + 4096);
  const auto pass = [&](auto&& coder) {
    std::size_t total = 0;
    for (std::size_t off = 0; off < data.size(); off += piece) {
      const std::size_t n = std::min(piece, data.size() - off);
      total += coder(data.data() + off, n, dst.data(), dst.size());
    }
    bench::keep(dst[0]);
    return total;
  };
  const std::function<std::size_t()> passes[3] = {
      [&] { return pass([&](auto... a) { return c.kd(a...); }); },
      [&] { return pass([&](auto... a) { return c.zl(a...); }); },
      [&] { return pass([&](auto... a) { return c.ldc(a...); }); }};

  // Check that ours decodes, piece by piece, before timing anything.
  for (std::size_t off = 0; off < data.size(); off += piece) {
    const std::size_t n = std::min(piece, data.size() - off);
    Bytes packed(dst.size());
    packed.resize(c.kd(data.data() + off, n, packed.data(), packed.size()));
    if (!decodes_to(packed, data.data() + off, n)) {
      std::printf("%s: OUTPUT DOES NOT DECODE\n", what.c_str());
      std::exit(1);
    }
  }
  std::size_t sizes[3];
  for (int k = 0; k < 3; ++k) sizes[k] = passes[k]();  // also the warm-up
  std::vector<double> seconds[3], vs_zlib, vs_ld;
  for (int r = 0; r < rounds; ++r) {
    for (int k = 0; k < 3; ++k) {
      const double t0 = cpu_seconds();
      passes[k]();
      seconds[k].push_back(cpu_seconds() - t0);
    }
    vs_zlib.push_back(seconds[1].back() / seconds[0].back());
    vs_ld.push_back(seconds[2].back() / seconds[0].back());
  }
  const double mb = static_cast<double>(data.size()) / 1e6;
  std::printf("%s\n", what.c_str());
  const char* names[3] = {"kdeflate", "zlib", "libdeflate"};
  for (int k = 0; k < 3; ++k) {
    const Stats s = stats(seconds[k]);
    std::printf("  %-11s %8.1f MB/s (%.1f..%.1f)  %9zu bytes (%.2f%%)\n", names[k], mb / s.median, mb / s.high,
                mb / s.low, sizes[k], 100.0 * static_cast<double>(sizes[k]) / static_cast<double>(data.size()));
  }
  std::fflush(stdout);
  g_rows.push_back({what, stats(vs_zlib), stats(vs_ld), static_cast<double>(sizes[0]) / static_cast<double>(sizes[1]),
                    static_cast<double>(sizes[0]) / static_cast<double>(sizes[2])});
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments (optional): data size in MiB (default 4), rounds (default 5),
  // one data kind (text, binary, iso), one level.
  const std::size_t size = (argc > 1 ? std::stoul(argv[1]) : 4) << 20;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  const int only_level = argc > 4 ? std::stoi(argv[4]) : -1;

  struct Kind {
    const char* name;
    Bytes data;
  };
  std::vector<Kind> kinds;
  if (only.empty() || only == "text") {
    kinds.push_back({"text", gather("/usr/include", size, false,
                                    [](const fs::path& p) { return has_extension(p, {".h", ".hpp", ".c", ".txt"}); })});
  }
  if (only.empty() || only == "binary") {
    kinds.push_back({"binary", gather("/usr/bin", size, false, [](const fs::path&) { return true; })});
  }
  if (only.empty() || only == "iso") {
    // Documentation, headers, libraries and icons, as found on an install disc.
    kinds.push_back({"iso", gather("/usr/share", size, true, [](const fs::path& p) {
                       return !has_extension(p, {".gz", ".xz", ".bz2", ".zst", ".png", ".jpg", ".svgz"});
                     })});
  }
  for (const auto& k : kinds) std::printf("%s: %zu bytes\n", k.name, k.data.size());

  for (int level : {1, 6, 9}) {
    if (only_level >= 0 && level != only_level) continue;
    for (const auto& k : kinds) {
      run(std::string(k.name) + " L" + std::to_string(level) + " 19584-byte hunks", k.data, true, level, rounds);
      run(std::string(k.name) + " L" + std::to_string(level) + " whole", k.data, false, level, rounds);
    }
  }
  std::printf("\nsummary (shared machine; speed ratio median [range] over %d rounds; size ratio)\n", rounds);
  std::printf("  %-30s %-22s %-22s %10s %10s\n", "", "speed ours/zlib", "speed ours/libdeflate", "size/zlib",
              "size/libd");
  for (const auto& r : g_rows) {
    std::printf("  %-30s %5.2f [%4.2f..%4.2f]     %5.2f [%4.2f..%4.2f]     %9.4f %10.4f\n", r.what.c_str(),
                r.speed_vs_zlib.median, r.speed_vs_zlib.low, r.speed_vs_zlib.high, r.speed_vs_ld.median,
                r.speed_vs_ld.low, r.speed_vs_ld.high, r.size_vs_zlib, r.size_vs_ld);
  }
  return 0;
}
