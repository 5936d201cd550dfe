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
#include "encoding_kzstd.h"
#include "kzstd_internal.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr std::size_t data_size = 4 << 20;
constexpr std::size_t hunk_size = 19584;

// Executables and libraries of this machine, concatenated.
Bytes executables() {
  const char* const candidates[] = {"/usr/bin/cmake", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                                    "/usr/bin/ninja", "/usr/lib/x86_64-linux-gnu/libc.so.6",
                                    "/usr/bin/bash", "/usr/bin/perl"};
  Bytes out;
  for (const char* path : candidates) {
    std::ifstream f(path, std::ios::binary);
    if (!f) continue;
    Bytes part((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    out.insert(out.end(), part.begin(), part.end());
    if (out.size() >= data_size) break;
  }
  if (out.size() < data_size) {
    const Bytes pad = testsupport::binary_data(data_size - out.size());
    out.insert(out.end(), pad.begin(), pad.end());
  }
  out.resize(data_size);
  return out;
}

// Mode 1 CD sectors as a CD codec stores them: sync pattern, BCD address,
// mode byte, 2048 bytes of file data (text and code), then EDC/ECC bytes,
// which look random.
Bytes sectors() {
  const Bytes text = testsupport::text_data(data_size);
  const Bytes code = testsupport::binary_data(data_size);
  testsupport::Rng rng(7);
  Bytes out;
  out.reserve(data_size + 2352);
  for (uint32_t lba = 0; out.size() < data_size; ++lba) {
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    out.insert(out.end(), sync, sync + 12);
    const uint32_t f = lba + 150;
    auto bcd = [](uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); };
    out.push_back(bcd(f / 4500));
    out.push_back(bcd(f / 75 % 60));
    out.push_back(bcd(f % 75));
    out.push_back(1);
    const Bytes& src = (lba / 64) % 2 ? code : text;
    const std::size_t at = (lba * 2048) % (data_size - 2048);
    out.insert(out.end(), src.begin() + static_cast<long>(at), src.begin() + static_cast<long>(at) + 2048);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(rng.next()));
    out.insert(out.end(), 8, 0);
    for (int i = 0; i < 276; ++i) out.push_back(static_cast<uint8_t>(rng.next()));
  }
  out.resize(data_size);
  return out;
}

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
  const struct {
    const char* name;
    Bytes data;
  } kinds[] = {{"text", testsupport::text_data(data_size)}, {"executables", executables()}, {"sectors", sectors()}};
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
