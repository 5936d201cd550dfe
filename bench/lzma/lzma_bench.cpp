// Raw LZMA decoding speed, ours against liblzma on the same streams in the
// same run: independent 19,584-byte chunks (8 CD frames, one CHD hunk, each
// with its own 32 KiB-dictionary stream) and whole multi-megabyte streams, on
// text, executable code and CD sector data.
#include <lzma.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_harness.h"
#include "k7z_lzma.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kChunk = 19584;

struct Rng {
  uint64_t s;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
};

Bytes read_some(const std::filesystem::path& p, size_t skip, size_t max) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return {};
  f.seekg(static_cast<std::streamoff>(skip));
  Bytes b(max);
  f.read(reinterpret_cast<char*>(b.data()), static_cast<std::streamsize>(max));
  b.resize(static_cast<size_t>(f.gcount()));
  return b;
}

// English and program text: the system's Perl library (modules and their
// documentation), or generated words when it is missing.
Bytes text_corpus(size_t size) {
  Bytes out;
  std::error_code ec;
  for (const char* root : {"/usr/share/perl", "/usr/share/perl5", "/usr/share/doc"}) {
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const auto ext = it->path().extension();
      if (it->is_regular_file(ec) && (ext == ".pm" || ext == ".pod" || it->path().filename() == "copyright"))
        files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      if (out.size() >= size) break;
      const Bytes b = read_some(f, 0, size - out.size());
      out.insert(out.end(), b.begin(), b.end());
    }
  }
  Rng rng{42};
  static const char* const words[] = {"the ", "of ", "and ", "sector ", "image ", "track ", "data ",
                                      "is ", "in ", "to ", "a ", "stream ", "decoder ", "hunk ", ".\n"};
  while (out.size() < size) {
    const char* w = words[rng.next() % std::size(words)];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(size);
  return out;
}

// x86-64 machine code and data: a large installed executable.
Bytes binary_corpus(size_t size) {
  for (const char* p : {"/usr/bin/cmake", "/usr/bin/ctest", "/usr/bin/gdb"}) {
    Bytes b = read_some(p, 1u << 20, size);
    if (b.size() == size) return b;
  }
  Bytes out(size);
  Rng rng{7};
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>((rng.next() % 16) * (i % 3));
  return out;
}

// CD sector data as a CD-ROM image holds it: Mode 1 sectors (sync pattern,
// BCD address, 2048 bytes of file data, then EDC and ECC, which look random)
// alternating with runs of CD audio (16-bit stereo PCM of a few tones).
Bytes cd_corpus(size_t size) {
  const Bytes files = binary_corpus(size);
  Bytes out;
  out.reserve(size + 2352);
  Rng rng{99};
  uint32_t lba = 150;
  double phase = 0;
  size_t file_pos = 0;
  while (out.size() < size) {
    const bool audio = (lba / 64) % 3 == 2;
    if (audio) {
      for (int i = 0; i < 588; ++i, phase += 1.0) {
        const double v = 9000 * std::sin(phase * 0.031) + 4000 * std::sin(phase * 0.0071) +
                         static_cast<double>(rng.next() % 512) - 256;
        const auto s = static_cast<int16_t>(v);
        for (int ch = 0; ch < 2; ++ch) {
          out.push_back(static_cast<uint8_t>(s));
          out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(s) >> 8));
        }
      }
    } else {
      static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
      out.insert(out.end(), sync, sync + 12);
      const uint32_t m = lba / 4500, s = lba / 75 % 60, f = lba % 75;
      for (uint32_t v : {m, s, f}) out.push_back(static_cast<uint8_t>((v / 10) << 4 | v % 10));
      out.push_back(1);
      for (int i = 0; i < 2048; ++i) out.push_back(files[file_pos++ % files.size()]);
      for (int i = 0; i < 4 + 276; ++i) out.push_back(static_cast<uint8_t>(rng.next()));
      out.insert(out.end(), 8, 0);  // the 8 zero bytes sit between EDC and ECC; close enough
    }
    ++lba;
  }
  out.resize(size);
  return out;
}

Bytes encode(const Bytes& data, uint32_t preset, uint32_t dict_size) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, preset);
  if (dict_size) opt.dict_size = dict_size;
  opt.ext_flags = 0;  // no end marker: the size delimits the stream
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  Bytes out(data.size() + data.size() / 2 + 1024);
  if (lzma_raw_encoder(&strm, filters) != LZMA_OK) std::abort();
  strm.next_in = data.data();
  strm.avail_in = data.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
  out.resize(out.size() - strm.avail_out);
  lzma_end(&strm);
  return out;
}

// liblzma's raw decoder, kept across streams as a caller decoding many
// hunks would keep it (re-initialising reuses its dictionary buffer).
struct ReferenceDecoder {
  lzma_stream strm = LZMA_STREAM_INIT;
  ~ReferenceDecoder() { lzma_end(&strm); }
  void decode(const Bytes& in, uint8_t* out, size_t out_size, uint32_t dict_size) {
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 6);
    opt.dict_size = dict_size;
    opt.ext_flags = 0;
    lzma_set_ext_size(opt, out_size);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&strm, filters) != LZMA_OK) std::abort();
    strm.next_in = in.data();
    strm.avail_in = in.size();
    strm.next_out = out;
    strm.avail_out = out_size;
    if (lzma_code(&strm, LZMA_FINISH) != LZMA_STREAM_END || strm.avail_out != 0) std::abort();
  }
};

// Throughput by thread CPU time rather than wall time, best of several
// rounds, with ours and the reference alternating: on a shared, busy machine
// this keeps time spent descheduled out of both figures.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double measure_once(const std::function<void()>& fn, uint64_t bytes) {
  const double start = cpu_seconds();
  uint64_t iterations = 0;
  double elapsed = 0;
  do {
    fn();
    ++iterations;
    elapsed = cpu_seconds() - start;
  } while (elapsed < 0.15);
  return static_cast<double>(bytes) * static_cast<double>(iterations) / elapsed;
}

void compare(const std::string& title, const std::function<void()>& ours, const std::function<void()>& theirs,
             uint64_t bytes) {
  double best_ours = 0, best_theirs = 0;
  for (int round = 0; round < 7; ++round) {
    best_ours = std::max(best_ours, measure_once(ours, bytes));
    best_theirs = std::max(best_theirs, measure_once(theirs, bytes));
  }
  bench::report(title, {{"ours", best_ours}, {"liblzma", best_theirs}});
}

uint8_t props_byte() { return 3 + 9 * 0 + 45 * 2; }

void init_ours(klzma_dec& dec, uint32_t dict_size) {
  const uint8_t props[5] = {props_byte(), static_cast<uint8_t>(dict_size), static_cast<uint8_t>(dict_size >> 8),
                            static_cast<uint8_t>(dict_size >> 16), static_cast<uint8_t>(dict_size >> 24)};
  if (klzma_dec_init(&dec, props) != 0) std::abort();
}

void bench_chunks(const char* kind, const Bytes& data, klzma_dec& dec, ReferenceDecoder& ref) {
  constexpr uint32_t kDict = 32768;  // the smallest power of two >= the hunk size
  std::vector<Bytes> streams;
  size_t packed = 0;
  for (size_t at = 0; at + kChunk <= data.size(); at += kChunk) {
    streams.push_back(encode(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                                   data.begin() + static_cast<std::ptrdiff_t>(at + kChunk)),
                              9, kDict));
    packed += streams.back().size();
  }
  const size_t total = streams.size() * kChunk;
  Bytes out(total), check(total);
  auto ours = [&] {
    for (size_t i = 0; i < streams.size(); ++i) {
      init_ours(dec, kDict);
      if (klzma_dec_decode(&dec, out.data() + i * kChunk, kChunk, streams[i].data(), streams[i].size()) != 0)
        std::abort();
    }
    bench::keep(out[0]);
  };
  auto theirs = [&] {
    for (size_t i = 0; i < streams.size(); ++i) ref.decode(streams[i], check.data() + i * kChunk, kChunk, kDict);
    bench::keep(check[0]);
  };
  ours();
  theirs();
  if (out != check || !std::equal(out.begin(), out.end(), data.begin())) std::abort();
  const std::string title = std::string("19,584-byte chunks, ") + kind + ": " + std::to_string(streams.size()) +
                            " chunks, ratio " + std::to_string(static_cast<double>(packed) / total).substr(0, 5);
  compare(title, ours, theirs, total);
}

void bench_whole(const char* kind, const Bytes& data, klzma_dec& dec, ReferenceDecoder& ref) {
  constexpr uint32_t kDict = 8u << 20;
  const Bytes stream = encode(data, 6, kDict);
  Bytes out(data.size()), check(data.size());
  auto ours = [&] {
    init_ours(dec, kDict);
    if (klzma_dec_decode(&dec, out.data(), out.size(), stream.data(), stream.size()) != 0) std::abort();
    bench::keep(out[0]);
  };
  auto theirs = [&] {
    ref.decode(stream, check.data(), check.size(), kDict);
    bench::keep(check[0]);
  };
  ours();
  theirs();
  if (out != data || check != data) std::abort();
  const std::string title = std::string("whole stream, ") + kind + ": " + std::to_string(data.size()) +
                            " bytes, ratio " +
                            std::to_string(static_cast<double>(stream.size()) / data.size()).substr(0, 5);
  compare(title, ours, theirs, data.size());
}

}  // namespace

// Optional argument: the size of the whole streams in MiB (default 6); the
// chunk sets use a third of it.
int main(int argc, char** argv) {
  const size_t whole_size = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 6) << 20;
  static klzma_dec dec;
  ReferenceDecoder ref;
  const struct {
    const char* name;
    Bytes data;
  } sets[] = {
      {"text", text_corpus(whole_size)},
      {"binary", binary_corpus(whole_size)},
      {"CD sectors", cd_corpus(whole_size)},
  };
  for (const auto& s : sets) bench_chunks(s.name, Bytes(s.data.begin(), s.data.begin() + static_cast<std::ptrdiff_t>(whole_size / 3)), dec, ref);
  for (const auto& s : sets) bench_whole(s.name, s.data, dec, ref);
  return 0;
}
