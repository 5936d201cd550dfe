// Raw LZMA decoding, ours against liblzma's raw LZMA1 decoder (one
// lzma_stream re-initialised per piece, as a hunk reader would keep it) on the
// same streams in the same run.
//
// Inputs (lzma_bench_data.h): text, binary, iso and cd, each cut into
// 19,584-byte hunks (8 CD frames, the "cdlz" case), 16,384-byte hunks and
// 1 MiB blocks, each compressed on its own by liblzma at preset 9 with
// lc 3, lp 0, pb 2, the piece's dictionary (the smallest power of two at least
// the piece size) and no end marker.
//
// Speeds are timed on the thread's CPU clock in rounds that alternate ours and
// liblzma's, and reported as the ratio of our speed to liblzma's, median and
// range over the rounds.
//
// Usage: lzma_bench [MiB per kind (default 2)] [rounds (default 7)] [filter] [seconds: ours only, for a profiler]
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "k7z_lzma.h"
#include "lzma_bench_data.h"

namespace {

using namespace lzmabench;

struct Piece {
  size_t at;
  size_t size;
  Bytes stream;
};

lzma_options_lzma options(uint32_t dict) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 9);
  opt.dict_size = std::max<uint32_t>(dict, LZMA_DICT_SIZE_MIN);
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  opt.ext_flags = 0;  // no end marker: the size delimits the stream
  return opt;
}

Bytes encode(const uint8_t* in, size_t n, uint32_t dict) {
  lzma_options_lzma opt = options(dict);
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  Bytes out(n + n / 2 + 1024);
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) std::abort();
  strm.next_in = in;
  strm.avail_in = n;
  strm.next_out = out.data();
  strm.avail_out = out.size();
  if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return out;
}

// liblzma's raw decoder, kept across pieces (re-initialising reuses its
// dictionary buffer).
class Peer {
 public:
  ~Peer() { lzma_end(&strm_); }
  void decode(const Bytes& in, uint8_t* out, size_t out_size, uint32_t dict) {
    lzma_options_lzma opt = options(dict);
    lzma_set_ext_size(opt, out_size);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&strm_, filters) != LZMA_OK) std::abort();
    strm_.next_in = in.data();
    strm_.avail_in = in.size();
    strm_.next_out = out;
    strm_.avail_out = out_size;
    if (lzma_code(&strm_, LZMA_FINISH) != LZMA_STREAM_END || strm_.avail_out != 0) std::abort();
  }

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
};

// One row: `data` cut into pieces of `piece` bytes, each decoded by ours and
// by liblzma. With `profile_seconds` > 0 only ours runs, for that long.
void run(const std::string& title, const Bytes& data, size_t piece, int rounds, double profile_seconds) {
  const uint32_t dict = dictionary_for(piece);
  std::vector<Piece> pieces;
  size_t packed = 0;
  for (size_t at = 0; at < data.size(); at += piece) {
    const size_t n = std::min(piece, data.size() - at);
    pieces.push_back({at, n, encode(data.data() + at, n, dict)});
    packed += pieces.back().stream.size();
  }
  static klzma_dec dec;
  const uint8_t props[5] = {0x5D, static_cast<uint8_t>(dict), static_cast<uint8_t>(dict >> 8),
                            static_cast<uint8_t>(dict >> 16), static_cast<uint8_t>(dict >> 24)};
  Peer peer;
  Bytes out(data.size()), check(data.size());
  auto ours = [&] {
    for (const Piece& p : pieces) {
      if (klzma_dec_init(&dec, props) != 0 ||
          klzma_dec_decode(&dec, out.data() + p.at, p.size, p.stream.data(), p.stream.size()) != 0)
        std::abort();
    }
    bench::keep(out[0]);
  };
  auto theirs = [&] {
    for (const Piece& p : pieces) peer.decode(p.stream, check.data() + p.at, p.size, dict);
    bench::keep(check[0]);
  };
  if (profile_seconds > 0) {
    const double start = bench::cpu_seconds();
    while (bench::cpu_seconds() - start < profile_seconds) ours();
    return;
  }
  ours();
  theirs();
  if (out != data || check != data) {
    std::fprintf(stderr, "%s: a stream does not decode\n", title.c_str());
    std::abort();
  }
  const Rounds t = time_rounds(ours, theirs, rounds);
  std::printf("%-14s packed %.3f   speed %7.2f / %7.2f MB/s = %.2f (range %.2f..%.2f)\n", title.c_str(),
              static_cast<double>(packed) / static_cast<double>(data.size()), data.size() / t.ours_best / 1e6,
              data.size() / t.theirs_best / 1e6, t.median_ratio(), t.low(), t.high());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t size = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2) << 20;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string filter = argc > 3 ? argv[3] : "";
  const double profile_seconds = argc > 4 ? std::atof(argv[4]) : 0;
  const std::vector<Kind> kinds = all_kinds(size);
  for (const auto& k : kinds) std::printf("%-6s %zu bytes\n", k.name, k.data.size());
  for (size_t piece : kPieces) {
    for (const auto& k : kinds) {
      const std::string title = std::string(k.name) + " " + std::to_string(piece);
      if (title.find(filter) == std::string::npos) continue;
      run(title, k.data, piece, rounds, profile_seconds);
    }
  }
  return 0;
}
