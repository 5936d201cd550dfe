// Source audio of the FLAC benchmarks: CD audio from the music cache (Debian
// music decoded by sox to raw 16-bit stereo at 44.1 kHz), interleaved stereo
// music from the conformance corpus in a given format, or synthetic music when
// neither is there.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "flac_peer.h"

namespace flacbench {

inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Music of the given format from the corpus, up to `max_seconds`.
inline std::vector<std::int32_t> corpus_music(unsigned rate, unsigned bits, double max_seconds) {
  std::vector<std::int32_t> pcm;
  const std::filesystem::path dir = std::filesystem::path(KFLAC_CORPORA) / "flac" / "subset";
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    if (path.extension() != ".flac") continue;
    const std::vector<std::uint8_t> data = read_file(path);
    const flacpeer::Decoded d = flacpeer::decode(data.data(), data.size());
    if (!d.ok || d.channels != 2 || d.bits != bits || d.sample_rate != rate) continue;
    pcm.insert(pcm.end(), d.samples.begin(), d.samples.end());
    if (static_cast<double>(pcm.size()) / 2 / rate >= max_seconds) break;
  }
  return pcm;
}

// CD audio from the raw tracks of the music cache (16-bit little-endian stereo
// at 44.1 kHz, made by sox from Debian's wesnoth-1.16-music), in name order,
// up to `max_seconds`; empty when the cache is absent.
inline std::vector<std::int32_t> cached_cd_music(double max_seconds) {
  const std::filesystem::path dir = "/tmp/kchd-packbench/music";
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().extension() == ".raw") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::vector<std::int32_t> pcm;
  const std::size_t limit = 2 * static_cast<std::size_t>(max_seconds * 44100);
  for (const auto& path : files) {
    const std::vector<std::uint8_t> raw = read_file(path);
    for (std::size_t i = 0; i + 4 <= raw.size() && pcm.size() < limit; i += 4) {
      pcm.push_back(static_cast<std::int16_t>(raw[i] | raw[i + 1] << 8));
      pcm.push_back(static_cast<std::int16_t>(raw[i + 2] | raw[i + 3] << 8));
    }
    if (pcm.size() >= limit) break;
  }
  return pcm;
}

inline std::vector<std::int32_t> synthetic_music(unsigned rate, unsigned bits, double seconds) {
  const std::size_t n = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int32_t> pcm(2 * n);
  std::uint32_t noise = 1;
  const double full = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    for (int c = 0; c < 2; ++c) {
      double x = 0;
      for (int k = 1; k <= 6; ++k) x += std::sin(6.2831853 * 220.0 * k * (1 + 0.002 * c) * t + c) / (k + 1);
      noise = noise * 1664525u + 1013904223u;
      x = 0.4 * x * (0.7 + 0.3 * std::sin(t)) + 0.003 * (static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
      pcm[2 * i + c] = static_cast<std::int32_t>(std::lround(x * full));
    }
  }
  return pcm;
}

}  // namespace flacbench
