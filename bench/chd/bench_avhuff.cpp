// Decodes a stream of A/V hunks on one handle, as a player of an A/V image
// would: 720x480 frames whose pictures have flat areas (runs) and busy ones
// (noise over a gradient), with two channels of 1602 samples, the audio
// Huffman-coded in half the hunks and FLAC-coded in the other half. Reports
// frames per second and MB/s of decoded output. No other program decodes
// this codec, so for scale the same run also inflates (zlib) a DEFLATE
// stream of the same decoded frames; the ratio is ours to that.
//
//   bench_avhuff [FRAMES] [ROUNDS]      (default 16 frames, 9 rounds)
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "av_encoder.h"
#include "bench_harness.h"
#include "kchd.h"

namespace {

using testsupport::Bytes;
using namespace testsupport::av;

// CPU time of this thread: on a shared machine, waiting for a core is not
// counted against either side.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds_of(const auto& fn) {
  const double start = cpu_seconds();
  fn();
  return cpu_seconds() - start;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 16;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
  std::vector<Bytes> hunks, deflated;
  std::size_t frame_bytes = 0, stored = 0, deflated_bytes = 0;
  for (int i = 0; i < frames; ++i) {
    const Frame f = sample_frame(2, 1602, 720, 480, 16, 100 + static_cast<std::uint64_t>(i));
    hunks.push_back(encode(f, i % 2 ? Audio::kFlac : Audio::kHuffman));
    stored += hunks.back().size();
    const Bytes d = decoded(f);
    frame_bytes = d.size();
    uLongf n = compressBound(d.size());
    Bytes z(n);
    compress2(z.data(), &n, d.data(), d.size(), 6);
    z.resize(n);
    deflated_bytes += n;
    deflated.push_back(z);
  }
  kchd* h = kchd_new();
  Bytes out(frame_bytes);
  auto ours = [&] {
    for (const Bytes& hunk : hunks)
      if (kchd_decode_avhuff(h, hunk.data(), static_cast<std::uint32_t>(hunk.size()), out.data(),
                             static_cast<std::uint32_t>(out.size())) != 0)
        std::abort();
    bench::keep(out[0]);
  };
  auto zlib = [&] {
    for (const Bytes& z : deflated) {
      uLongf n = out.size();
      if (uncompress(out.data(), &n, z.data(), z.size()) != Z_OK) std::abort();
    }
    bench::keep(out[0]);
  };
  ours();
  zlib();
  std::vector<double> our_fps, zlib_fps, ratio;
  for (int r = 0; r < rounds; ++r) {  // alternate, so drift of the machine hits both
    const double a = seconds_of(ours), b = seconds_of(zlib);
    our_fps.push_back(frames / a);
    zlib_fps.push_back(frames / b);
    ratio.push_back(b / a);
  }
  const double mb = frame_bytes / 1e6;
  auto line = [&](const char* name, const std::vector<double>& fps) {
    std::printf("  %-34s %7.1f fps  %7.1f MB/s  (range %.1f to %.1f MB/s)\n", name, median(fps), median(fps) * mb,
                *std::min_element(fps.begin(), fps.end()) * mb, *std::max_element(fps.begin(), fps.end()) * mb);
  };
  std::printf("A/V hunks: %d frames of %zu decoded bytes, %.1f%% stored (zlib -6: %.1f%%); CPU time, median of %d rounds\n",
              frames, frame_bytes, 100.0 * stored / (double(frame_bytes) * frames),
              100.0 * deflated_bytes / (double(frame_bytes) * frames), rounds);
  line("avhu decode (ours)", our_fps);
  line("zlib inflate of the frames (scale)", zlib_fps);
  std::printf("  ours / zlib: median %.2f, range %.2f to %.2f\n", median(ratio),
              *std::min_element(ratio.begin(), ratio.end()), *std::max_element(ratio.begin(), ratio.end()));
  kchd_free(h);
  return 0;
}
