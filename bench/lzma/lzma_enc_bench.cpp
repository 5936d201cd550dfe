// Raw LZMA encoding, ours against liblzma's raw LZMA1 encoder (one
// lzma_stream re-initialised per hunk, as a hunk writer would keep it) on the
// same inputs in the same run: our default level against preset 8 and our
// level 1 against preset 1, each with lc 3, lp 0, pb 2 and the hunk's
// dictionary (the smallest power of two at least the hunk size, at least
// 2048), and no end marker on either side.
//
// Inputs, each cut into independently compressed 19,584-byte hunks (8 CD
// frames), 16,384-byte hunks and 1 MiB blocks:
//   text     installed documentation and gunzipped man pages
//   binary   shared libraries from /usr/lib
//   iso      installed files of several kinds, each padded to 2048-byte
//            sectors, as an ISO 9660 image lays them out
//   cd       the same files as Mode 1 CD sectors the way "cdlz" stores them:
//            sync zeroed, header, 2048 bytes of data, EDC and ECC zeroed
//
// Sizes are exact; speeds are timed on the thread's CPU clock in rounds that
// alternate ours and liblzma's, and reported as the ratio of our speed to
// liblzma's, median and range over the rounds.
//
// Usage: lzma_enc_bench [MiB per kind (default 2)] [rounds (default 7)] [filter] [level against preset 8]
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "k7z_lzma.h"
#include "k7z_lzma_enc.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes read_file(const fs::path& p, size_t max) {
  std::ifstream f(p, std::ios::binary);
  Bytes b(max);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(max));
  b.resize(static_cast<size_t>(std::max<std::streamsize>(f.gcount(), 0)));
  return b;
}

Bytes gunzip_file(const fs::path& p, size_t max) {
  Bytes out;
  gzFile g = gzopen(p.c_str(), "rb");
  if (g == nullptr) return out;
  uint8_t buf[65536];
  int n;
  while (out.size() < max && (n = gzread(g, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
  gzclose(g);
  return out;
}

// Regular files under `root` whose name passes `want`, sorted for a stable
// order from run to run.
std::vector<fs::path> files_under(const char* root, const std::function<bool(const fs::path&)>& want) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec) && want(it->path())) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Takes files in turn, spread over the list (every step-th), until `size`
// bytes; each file contributes at most `per_file` bytes.
Bytes gather(const std::vector<fs::path>& files, size_t size, size_t per_file, bool gz, size_t pad_to = 1) {
  Bytes out;
  if (files.empty()) return out;
  const size_t step = std::max<size_t>(1, files.size() / 509);  // a prime share: many directories
  for (size_t round = 0; out.size() < size && round < step; ++round) {
    for (size_t i = round; i < files.size() && out.size() < size; i += step) {
      Bytes b = gz ? gunzip_file(files[i], per_file) : read_file(files[i], per_file);
      b.resize(std::min(b.size(), per_file));
      out.insert(out.end(), b.begin(), b.end());
      out.resize((out.size() + pad_to - 1) / pad_to * pad_to, 0);
    }
  }
  out.resize(std::min(out.size(), size));
  return out;
}

bool is_text_doc(const fs::path& p) {
  const std::string name = p.filename().string();
  const std::string ext = p.extension().string();
  return name == "copyright" || ext == ".txt" || ext == ".md" || name.rfind("README", 0) == 0;
}

Bytes text_corpus(size_t size) {
  Bytes docs = gather(files_under("/usr/share/doc", is_text_doc), size / 2, 64 << 10, false);
  const Bytes man = gather(files_under("/usr/share/man", [](const fs::path& p) { return p.extension() == ".gz"; }),
                           size - docs.size(), 64 << 10, true);
  docs.insert(docs.end(), man.begin(), man.end());
  return docs;
}

Bytes binary_corpus(size_t size) {
  return gather(files_under("/usr/lib/x86_64-linux-gnu",
                            [](const fs::path& p) { return p.filename().string().find(".so") != std::string::npos; }),
                size, 256 << 10, false);
}

// Files of every kind under /usr/share and /usr/lib, each starting on a
// 2048-byte sector.
Bytes iso_corpus(size_t size) {
  Bytes out = gather(files_under("/usr/share", [](const fs::path&) { return true; }), size / 2, 128 << 10, false, 2048);
  const Bytes lib =
      gather(files_under("/usr/lib", [](const fs::path&) { return true; }), size - out.size(), 128 << 10, false, 2048);
  out.insert(out.end(), lib.begin(), lib.end());
  return out;
}

// Mode 1 sectors of the ISO-like data as "cdlz" stores them.
Bytes cd_corpus(const Bytes& iso, size_t size) {
  Bytes out;
  for (uint32_t lba = 150, at = 0; out.size() < size; ++lba, at = (at + 2048) % static_cast<uint32_t>(iso.size())) {
    uint8_t sector[2352] = {};
    const uint32_t m = lba / 4500, s = lba / 75 % 60, f = lba % 75;
    sector[12] = static_cast<uint8_t>((m / 10) << 4 | m % 10);
    sector[13] = static_cast<uint8_t>((s / 10) << 4 | s % 10);
    sector[14] = static_cast<uint8_t>((f / 10) << 4 | f % 10);
    sector[15] = 1;
    std::memcpy(sector + 16, iso.data() + at, std::min<size_t>(2048, iso.size() - at));
    out.insert(out.end(), sector, sector + sizeof sector);
  }
  out.resize(size);
  return out;
}

uint32_t dictionary_for(size_t hunk) {
  uint32_t d = 2048;
  while (d < hunk) d *= 2;
  return d;
}

class Peer {
 public:
  explicit Peer(uint32_t preset) : preset_(preset) {}
  ~Peer() { lzma_end(&strm_); }
  size_t encode(const uint8_t* in, size_t n, uint32_t dict, uint8_t* out, size_t cap) {
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, preset_);
    opt.dict_size = std::max<uint32_t>(dict, LZMA_DICT_SIZE_MIN);
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.ext_flags = 0;  // LZMA1EXT without the end-marker flag: no end marker, like ours
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_encoder(&strm_, filters) != LZMA_OK) std::abort();
    strm_.next_in = in;
    strm_.avail_in = n;
    strm_.next_out = out;
    strm_.avail_out = cap;
    if (lzma_code(&strm_, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
    return cap - strm_.avail_out;
  }

 private:
  uint32_t preset_;
  lzma_stream strm_ = LZMA_STREAM_INIT;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// CPU seconds per call of `fn`, over as many calls as fill 0.2 s, so that a
// fast pass is not timed by the scheduler's noise.
double cpu_time_of(const std::function<void()>& fn) {
  const double start = bench::cpu_seconds();
  int calls = 0;
  double elapsed = 0;
  do {
    fn();
    ++calls;
    elapsed = bench::cpu_seconds() - start;
  } while (elapsed < 0.2);
  return elapsed / calls;
}

struct Totals {
  double size_ratio = 0;   // ours / liblzma
  double speed_ratio = 0;  // median
};

// One row: `data` cut into pieces of `piece` bytes, each compressed on its
// own by our encoder at `level` and by liblzma at `preset`.
Totals run(const std::string& title, const Bytes& data, size_t piece, int level, uint32_t preset, int rounds) {
  const uint32_t dict = dictionary_for(piece);
  klzma_enc* enc = klzma_enc_new(level, static_cast<uint32_t>(piece));
  Peer peer(preset);
  Bytes out(piece + piece / 2 + 1024);
  uint64_t ours_total = 0, theirs_total = 0;
  size_t no_gain = 0;
  auto ours = [&] {
    ours_total = 0;
    no_gain = 0;
    for (size_t at = 0; at < data.size(); at += piece) {
      const size_t n = std::min(piece, data.size() - at);
      uint64_t m = 0;
      // The caller's rule: a stream must beat storing the hunk.
      const int r = klzma_encode(enc, data.data() + at, n, dict, out.data(), n - 1, &m);
      if (r == KLZMA_ENC_NO_GAIN) {
        m = n;
        ++no_gain;
      } else if (r != 0) {
        std::abort();
      }
      ours_total += m;
    }
    bench::keep(out[0]);
  };
  auto theirs = [&] {
    theirs_total = 0;
    for (size_t at = 0; at < data.size(); at += piece) {
      const size_t n = std::min(piece, data.size() - at);
      theirs_total += std::min<uint64_t>(n, peer.encode(data.data() + at, n, dict, out.data(), out.size()));
    }
    bench::keep(out[0]);
  };
  // Every stream must decode back (checked once, outside the timing).
  {
    klzma_dec dec;
    const uint8_t props[5] = {0x5D, static_cast<uint8_t>(dict), static_cast<uint8_t>(dict >> 8),
                              static_cast<uint8_t>(dict >> 16), static_cast<uint8_t>(dict >> 24)};
    Bytes back(piece);
    for (size_t at = 0; at < data.size(); at += piece) {
      const size_t n = std::min(piece, data.size() - at);
      uint64_t m = 0;
      if (klzma_encode(enc, data.data() + at, n, dict, out.data(), n - 1, &m) != 0) continue;
      if (klzma_dec_init(&dec, props) != 0 || klzma_dec_decode(&dec, back.data(), n, out.data(), m) != 0 ||
          !std::equal(back.begin(), back.begin() + static_cast<long>(n), data.begin() + static_cast<long>(at))) {
        std::fprintf(stderr, "%s: a stream does not decode\n", title.c_str());
        std::abort();
      }
    }
  }
  std::vector<double> ratio;
  double ours_best = 1e9, theirs_best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const double t_ours = cpu_time_of(ours);
    const double t_theirs = cpu_time_of(theirs);
    ratio.push_back(t_theirs / t_ours);
    ours_best = std::min(ours_best, t_ours);
    theirs_best = std::min(theirs_best, t_theirs);
  }
  klzma_enc_free(enc);
  Totals t;
  t.size_ratio = static_cast<double>(ours_total) / static_cast<double>(theirs_total);
  t.speed_ratio = median(ratio);
  std::printf("%-34s size %9llu / %9llu = %.4f   speed %6.2f / %6.2f MB/s = %.2f (range %.2f..%.2f)%s\n", title.c_str(),
              static_cast<unsigned long long>(ours_total), static_cast<unsigned long long>(theirs_total), t.size_ratio,
              data.size() / ours_best / 1e6, data.size() / theirs_best / 1e6, t.speed_ratio,
              *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()),
              no_gain ? (" [" + std::to_string(no_gain) + " stored]").c_str() : "");
  std::fflush(stdout);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t size = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2) << 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string filter = argc > 3 ? argv[3] : "";
  const int high = argc > 4 ? std::atoi(argv[4]) : KLZMA_ENC_LEVEL_DEFAULT;
  const Bytes iso = iso_corpus(size);
  const struct {
    const char* name;
    Bytes data;
  } kinds[] = {
      {"text", text_corpus(size)},
      {"binary", binary_corpus(size)},
      {"iso", iso},
      {"cd", cd_corpus(iso, size)},
  };
  for (const auto& k : kinds) std::printf("%-6s %zu bytes\n", k.name, k.data.size());
  const struct {
    int level;
    uint32_t preset;
  } pairs[] = {{high, 8}, {1, 1}};
  for (const auto& p : pairs) {
    for (size_t piece : {size_t{19584}, size_t{16384}, size_t{1} << 20}) {
      for (const auto& k : kinds) {
        const std::string title = std::string(k.name) + " " + std::to_string(piece) + " L" + std::to_string(p.level) +
                                  "/p" + std::to_string(p.preset);
        if (title.find(filter) == std::string::npos) continue;
        run(title, k.data, piece, p.level, p.preset, rounds);
      }
    }
  }
  return 0;
}
