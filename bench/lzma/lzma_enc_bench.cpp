// Raw LZMA encoding, ours against liblzma's raw LZMA1 encoder (one
// lzma_stream re-initialised per hunk, as a hunk writer would keep it) on the
// same inputs in the same run: our default level against preset 8 and our
// level 1 against preset 1, each with lc 3, lp 0, pb 2 and the hunk's
// dictionary (the smallest power of two at least the hunk size, at least
// 2048), and no end marker on either side.
//
// Inputs (lzma_bench_data.h): text, binary, iso and cd, each cut into
// independently compressed 19,584-byte hunks (8 CD frames), 16,384-byte hunks
// and 1 MiB blocks.
//
// Sizes are exact; speeds are timed on the thread's CPU clock in rounds that
// alternate ours and liblzma's, and reported as the ratio of our speed to
// liblzma's, median and range over the rounds.
//
// Usage: lzma_enc_bench [MiB per kind (default 2)] [rounds (default 7)] [filter] [level against preset 8]
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "k7z_lzma.h"
#include "k7z_lzma_enc.h"
#include "lzma_bench_data.h"

namespace {

using namespace lzmabench;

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
  const Rounds timing = time_rounds(ours, theirs, rounds);
  klzma_enc_free(enc);
  Totals t;
  t.size_ratio = static_cast<double>(ours_total) / static_cast<double>(theirs_total);
  t.speed_ratio = timing.median_ratio();
  std::printf("%-34s size %9llu / %9llu = %.4f   speed %6.2f / %6.2f MB/s = %.2f (range %.2f..%.2f)%s\n", title.c_str(),
              static_cast<unsigned long long>(ours_total), static_cast<unsigned long long>(theirs_total), t.size_ratio,
              data.size() / timing.ours_best / 1e6, data.size() / timing.theirs_best / 1e6, t.speed_ratio, timing.low(),
              timing.high(),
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
  const std::vector<Kind> kinds = all_kinds(size);
  for (const auto& k : kinds) std::printf("%-6s %zu bytes\n", k.name, k.data.size());
  const struct {
    int level;
    uint32_t preset;
  } pairs[] = {{high, 8}, {1, 1}};
  for (const auto& p : pairs) {
    for (size_t piece : kPieces) {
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
