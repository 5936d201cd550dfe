// Decoding speed of our Zstandard decoder against libzstd (one decompression
// context reused for every frame), on the same frames in the same run:
// independent 19,584-byte hunks (8 CD frames, the usual CD hunk) and whole
// multi-megabyte frames, at levels 3 and 19, on text, executables and CD
// sector data. Prints each speed and our ratio to libzstd.
#include <zstd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "kzstd_bench_data.h"
#include "encoding_kzstd.h"
#include "kzstd_internal.h"
#include "test_support.h"

namespace {

using kzstd_bench::Bytes;
using kzstd_bench::data_size;
using kzstd_bench::hunk_size;

Bytes compress(const uint8_t* p, std::size_t n, int level) {
  Bytes out(ZSTD_compressBound(n));
  const size_t r = ZSTD_compress(out.data(), out.size(), p, n, level);
  if (ZSTD_isError(r)) throw std::runtime_error("compression failed");
  out.resize(r);
  return out;
}

struct Set {
  std::vector<Bytes> frames;
  std::vector<std::size_t> sizes;
  std::size_t total = 0;
  std::size_t compressed = 0;
};

Set make_set(const Bytes& data, std::size_t piece, int level) {
  Set s;
  for (std::size_t at = 0; at < data.size(); at += piece) {
    const std::size_t n = std::min(piece, data.size() - at);
    s.frames.push_back(compress(data.data() + at, n, level));
    s.sizes.push_back(n);
    s.total += n;
    s.compressed += s.frames.back().size();
  }
  return s;
}

void run(const std::string& title, const Set& s, ZSTD_DCtx* dctx, Bytes& out) {
  auto ours = [&] {
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
      uint64_t n = 0;
      if (kzstd_decode(out.data(), s.sizes[i], s.frames[i].data(), s.frames[i].size(), &n) != 1 || n != s.sizes[i])
        throw std::runtime_error("our decoder failed");
    }
    bench::keep(out[0]);
  };
  auto theirs = [&] {
    for (std::size_t i = 0; i < s.frames.size(); ++i) {
      const size_t n = ZSTD_decompressDCtx(dctx, out.data(), s.sizes[i], s.frames[i].data(), s.frames[i].size());
      if (n != s.sizes[i]) throw std::runtime_error("libzstd failed");
    }
    bench::keep(out[0]);
  };
  // Both builds of ours and the peer, timed in turn.
  const bool bmi2 = kzstd_cpu_bmi2_init() == 1;
  auto baseline = [&] {
    kzstd_set_bmi2_for_testing(0);
    ours();
    kzstd_set_bmi2_for_testing(-1);
  };
  std::vector<std::pair<const char*, std::function<void()>>> fns = {
      {bmi2 ? "kzstd (BMI2 build)" : "kzstd (baseline build)", ours}, {"libzstd, reused context", theirs}};
  if (bmi2) fns.push_back({"kzstd (baseline build)", baseline});
  const std::vector<bench::Result> results = bench::measure_in_turn(fns, s.total);
  char head[256];
  std::snprintf(head, sizeof head, "%s: %zu frames, %zu -> %zu bytes (ratio %.2f)", title.c_str(), s.frames.size(),
                s.compressed, s.total, static_cast<double>(s.total) / static_cast<double>(s.compressed));
  bench::report(head, results);
}

}  // namespace

int main(int argc, char** argv) {
  // Optional filter: only groups whose title contains argv[1].
  const std::string filter = argc > 1 ? argv[1] : "";
  const std::vector<kzstd_bench::Kind> kinds = kzstd_bench::kinds();
  ZSTD_DCtx* dctx = ZSTD_createDCtx();
  Bytes out(data_size + 64);
  for (const auto& k : kinds) {
    for (int level : {3, 19}) {
      for (bool hunks : {true, false}) {
        const std::string title = std::string(k.name) + ", level " + std::to_string(level) +
                                  (hunks ? ", 19584-byte hunks" : ", whole frame");
        if (title.find(filter) == std::string::npos) continue;
        run(title, make_set(k.data, hunks ? hunk_size : k.data.size(), level), dctx, out);
      }
    }
  }
  ZSTD_freeDCtx(dctx);
  return 0;
}
