// Compression by our Zstandard encoder against libzstd (one compression
// context reused for every frame) on the same inputs in the same run, at
// levels 1, 3 and 9: independent 19,584-byte hunks (8 CD frames, the usual
// CD hunk) and whole 4 MiB inputs, on text, executables and CD sector data.
// Rounds alternate between the two sides; prints the compressed sizes and,
// over the rounds, the median and range of our speed as a ratio to libzstd's.
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "encoding_kzstd.h"
#include "kzstd_bench_data.h"

namespace {

using kzstd_bench::Bytes;

constexpr int rounds = 7;

struct Pieces {
  const Bytes* data;
  std::size_t piece;
};

void run(const std::string& title, const Pieces& p, int level, ZSTD_CCtx* cctx) {
  const Bytes& data = *p.data;
  Bytes ours_out(kzstd_compress_bound(p.piece));
  Bytes theirs_out(ZSTD_compressBound(p.piece));
  std::size_t ours_size = 0, theirs_size = 0;
  auto ours = [&] {
    ours_size = 0;
    for (std::size_t at = 0; at < data.size(); at += p.piece) {
      const std::size_t n = std::min(p.piece, data.size() - at);
      uint64_t m = 0;
      if (kzstd_encode(ours_out.data(), ours_out.size(), data.data() + at, n, level, &m) != 1)
        throw std::runtime_error("our encoder failed");
      ours_size += m;
    }
    bench::keep(ours_out[0]);
  };
  auto theirs = [&] {
    theirs_size = 0;
    for (std::size_t at = 0; at < data.size(); at += p.piece) {
      const std::size_t n = std::min(p.piece, data.size() - at);
      const size_t m = ZSTD_compressCCtx(cctx, theirs_out.data(), theirs_out.size(), data.data() + at, n, level);
      if (ZSTD_isError(m)) throw std::runtime_error("libzstd failed");
      theirs_size += m;
    }
    bench::keep(theirs_out[0]);
  };
  // Our frames must decode to their input.
  Bytes back(p.piece);
  for (std::size_t at = 0; at < data.size(); at += p.piece) {
    const std::size_t n = std::min(p.piece, data.size() - at);
    uint64_t m = 0, d = 0;
    kzstd_encode(ours_out.data(), ours_out.size(), data.data() + at, n, level, &m);
    if (kzstd_decode(back.data(), n, ours_out.data(), m, &d) != 1 || d != n ||
        !std::equal(back.begin(), back.begin() + static_cast<long>(n), data.begin() + static_cast<long>(at)))
      throw std::runtime_error("our frame does not decode");
  }
  std::vector<double> ours_speed, theirs_speed, ratio;
  for (int r = 0; r < rounds; ++r) {
    ours_speed.push_back(bench::measure(ours, data.size(), 0.15, 1));
    theirs_speed.push_back(bench::measure(theirs, data.size(), 0.15, 1));
    ratio.push_back(ours_speed.back() / theirs_speed.back());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("%s\n", title.c_str());
  std::printf("  size:  ours %zu, libzstd %zu bytes (ours/libzstd = %.3f)\n", ours_size, theirs_size,
              static_cast<double>(ours_size) / static_cast<double>(theirs_size));
  std::printf("  speed: ours %.1f, libzstd %.1f MB/s (medians); ours/libzstd = %.2f (range %.2f .. %.2f)\n",
              median(ours_speed) / 1e6, median(theirs_speed) / 1e6, median(ratio),
              *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Optional filter: only groups whose title contains argv[1].
  const std::string filter = argc > 1 ? argv[1] : "";
  const std::vector<kzstd_bench::Kind> kinds = kzstd_bench::kinds();
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  for (bool hunks : {true, false}) {
    for (const auto& k : kinds) {
      for (int level : {1, 3, 9}) {
        const std::string title = std::string(k.name) + ", level " + std::to_string(level) +
                                  (hunks ? ", 19584-byte hunks" : ", whole input");
        if (title.find(filter) == std::string::npos) continue;
        run(title, {&k.data, hunks ? kzstd_bench::hunk_size : k.data.size()}, level, cctx);
      }
    }
  }
  ZSTD_freeCCtx(cctx);
  return 0;
}
