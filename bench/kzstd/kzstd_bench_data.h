// Sample inputs of the Zstandard benchmarks: text, this machine's
// executables, and CD sectors as a CD codec stores them.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include "test_support.h"

namespace kzstd_bench {

using Bytes = std::vector<uint8_t>;

inline constexpr std::size_t data_size = 4 << 20;
inline constexpr std::size_t hunk_size = 19584;

// Executables and libraries of this machine, concatenated.
inline Bytes executables() {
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
inline Bytes sectors() {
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

struct Kind {
  const char* name;
  Bytes data;
};

// The three inputs every Zstandard benchmark runs on, data_size bytes each.
inline std::vector<Kind> kinds() {
  std::vector<Kind> k;
  k.push_back({"text", testsupport::text_data(data_size)});
  k.push_back({"executables", executables()});
  k.push_back({"sectors", sectors()});
  return k;
}

}  // namespace kzstd_bench
