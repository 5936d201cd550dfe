// Inputs shared by the LZMA benchmarks (encoder and decoder) and their timing
// helpers. Each kind is gathered from installed files:
//   text     installed documentation and gunzipped man pages
//   binary   shared libraries from /usr/lib
//   iso      installed files of several kinds, each padded to 2048-byte
//            sectors, as an ISO 9660 image lays them out
//   cd       the same files as Mode 1 CD sectors the way "cdlz" stores them:
//            sync zeroed, header, 2048 bytes of data, EDC and ECC zeroed
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_harness.h"

namespace lzmabench {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

inline Bytes read_file(const fs::path& p, size_t max) {
  std::ifstream f(p, std::ios::binary);
  Bytes b(max);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(max));
  b.resize(static_cast<size_t>(std::max<std::streamsize>(f.gcount(), 0)));
  return b;
}

inline Bytes gunzip_file(const fs::path& p, size_t max) {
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
inline std::vector<fs::path> files_under(const char* root, const std::function<bool(const fs::path&)>& want) {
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
inline Bytes gather(const std::vector<fs::path>& files, size_t size, size_t per_file, bool gz, size_t pad_to = 1) {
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

inline bool is_text_doc(const fs::path& p) {
  const std::string name = p.filename().string();
  const std::string ext = p.extension().string();
  return name == "copyright" || ext == ".txt" || ext == ".md" || name.rfind("README", 0) == 0;
}

inline Bytes text_corpus(size_t size) {
  Bytes docs = gather(files_under("/usr/share/doc", is_text_doc), size / 2, 64 << 10, false);
  const Bytes man = gather(files_under("/usr/share/man", [](const fs::path& p) { return p.extension() == ".gz"; }),
                           size - docs.size(), 64 << 10, true);
  docs.insert(docs.end(), man.begin(), man.end());
  return docs;
}

inline Bytes binary_corpus(size_t size) {
  return gather(files_under("/usr/lib/x86_64-linux-gnu",
                            [](const fs::path& p) { return p.filename().string().find(".so") != std::string::npos; }),
                size, 256 << 10, false);
}

// Files of every kind under /usr/share and /usr/lib, each starting on a
// 2048-byte sector.
inline Bytes iso_corpus(size_t size) {
  Bytes out = gather(files_under("/usr/share", [](const fs::path&) { return true; }), size / 2, 128 << 10, false, 2048);
  const Bytes lib =
      gather(files_under("/usr/lib", [](const fs::path&) { return true; }), size - out.size(), 128 << 10, false, 2048);
  out.insert(out.end(), lib.begin(), lib.end());
  return out;
}

// Mode 1 sectors of the ISO-like data as "cdlz" stores them.
inline Bytes cd_corpus(const Bytes& iso, size_t size) {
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

inline uint32_t dictionary_for(size_t hunk) {
  uint32_t d = 2048;
  while (d < hunk) d *= 2;
  return d;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// CPU seconds per call of `fn`, over as many calls as fill 0.2 s, so that a
// fast pass is not timed by the scheduler's noise.
inline double cpu_time_of(const std::function<void()>& fn) {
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

// Ours against the peer over `rounds` alternating rounds: the best time per
// call of each and the ratio of their speeds (theirs' time / ours) per round.
struct Rounds {
  double ours_best = 1e9, theirs_best = 1e9;
  std::vector<double> ratio;
  double median_ratio() const { return median(ratio); }
  double low() const { return *std::min_element(ratio.begin(), ratio.end()); }
  double high() const { return *std::max_element(ratio.begin(), ratio.end()); }
};
inline Rounds time_rounds(const std::function<void()>& ours, const std::function<void()>& theirs, int rounds) {
  Rounds t;
  for (int r = 0; r < rounds; ++r) {
    const double t_ours = cpu_time_of(ours);
    const double t_theirs = cpu_time_of(theirs);
    t.ratio.push_back(t_theirs / t_ours);
    t.ours_best = std::min(t.ours_best, t_ours);
    t.theirs_best = std::min(t.theirs_best, t_theirs);
  }
  return t;
}

// The four kinds, `size` bytes each.
struct Kind {
  const char* name;
  Bytes data;
};
inline std::vector<Kind> all_kinds(size_t size) {
  const Bytes iso = iso_corpus(size);
  std::vector<Kind> kinds;
  kinds.push_back({"text", text_corpus(size)});
  kinds.push_back({"binary", binary_corpus(size)});
  kinds.push_back({"iso", iso});
  kinds.push_back({"cd", cd_corpus(iso, size)});
  return kinds;
}

// The piece sizes of every row: a "cdlz" hunk of 8 CD frames, a 16 KiB hunk
// and a 1 MiB block.
inline constexpr size_t kPieces[] = {19584, 16384, size_t{1} << 20};

}  // namespace lzmabench
