// An encoder of A/V hunks for tests and benchmarks, written from the format's
// rules: the 10-byte header (metadata length, channels, samples per channel,
// width, height, audio coding), the channel sizes, the metadata, the audio
// (raw deltas, two Huffman codes for the delta's high and low bytes, or bare
// mono FLAC frames from libFLAC) and the video as three planes of byte
// deltas and run symbols 256 to 271, interleaved in pixel order and cut at
// each row end. Huffman codes come from the tests' own CHD Huffman encoder.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "huffman_test_encoder.h"
#include "peer_codecs.h"
#include "test_support.h"

namespace testsupport::av {

enum class Audio { kRaw, kHuffman, kFlac };

struct Frame {
  Bytes meta;
  std::uint32_t channels = 1;
  std::uint32_t samples = 0;                     // per channel
  std::vector<std::vector<std::int16_t>> audio;  // channels x samples
  std::uint32_t width = 0, height = 0;
  Bytes video;  // height rows of 2 x width bytes: Y0 Cb Y1 Cr per pixel pair
};

inline void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// The decoded frame, padded with zeros to `length` bytes when that is longer.
inline Bytes decoded(const Frame& f, std::size_t length = 0) {
  Bytes out{'c', 'h', 'a', 'v', static_cast<std::uint8_t>(f.meta.size()), static_cast<std::uint8_t>(f.channels)};
  put16(out, f.samples);
  put16(out, f.width);
  put16(out, f.height);
  out.insert(out.end(), f.meta.begin(), f.meta.end());
  for (const auto& channel : f.audio)
    for (std::int16_t s : channel) put16(out, static_cast<std::uint16_t>(s));
  out.insert(out.end(), f.video.begin(), f.video.end());
  if (out.size() < length) out.resize(length, 0);
  return out;
}

// ---- video ----

constexpr std::uint32_t kVideoSymbols = 272;
constexpr std::uint32_t run_length(std::uint32_t symbol) { return symbol < 264 ? symbol - 248 : 16u << (symbol - 264); }

using Tokens = std::vector<std::uint32_t>;
// The symbols of one row, per plane (0 Y, 1 Cb, 2 Cr), in the order each plane needs them.
using RowTokens = std::array<Tokens, 3>;

// One plane's bytes of one row as symbols: the longest run symbol that fits a
// stretch of at least 8 bytes equal to the last value, otherwise a delta.
inline Tokens tokenize(const Bytes& bytes, std::uint8_t& previous) {
  Tokens t;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t same = 0;
    while (i + same < bytes.size() && bytes[i + same] == previous) ++same;
    if (same >= 8) {
      std::uint32_t best = 256;
      for (std::uint32_t s = 256; s < kVideoSymbols; ++s)
        if (run_length(s) <= same) best = s;
      t.push_back(best);
      i += run_length(best);
      continue;
    }
    t.push_back(static_cast<std::uint8_t>(bytes[i] - previous));
    previous = bytes[i++];
  }
  return t;
}

inline std::vector<RowTokens> video_tokens(const Frame& f) {
  std::vector<RowTokens> rows;
  std::array<std::uint8_t, 3> previous{};
  for (std::uint32_t r = 0; r < f.height; ++r) {
    const std::uint8_t* row = f.video.data() + std::size_t{r} * 2 * f.width;
    std::array<Bytes, 3> planes;
    for (std::uint32_t p = 0; p < f.width / 2; ++p) {
      planes[0].push_back(row[4 * p]);
      planes[1].push_back(row[4 * p + 1]);
      planes[0].push_back(row[4 * p + 2]);
      planes[2].push_back(row[4 * p + 3]);
    }
    rows.push_back({tokenize(planes[0], previous[0]), tokenize(planes[1], previous[1]),
                    tokenize(planes[2], previous[2])});
  }
  return rows;
}

inline void pad_to_byte(huffenc::BitWriter& bw) {
  if (bw.bit_count % 8) bw.put(0, static_cast<int>(8 - bw.bit_count % 8));
}

// The video section: the skipped byte, three run-length tables (each from a
// byte boundary), then the symbols in the order the decoder asks for them.
// A run that reaches past the row end is cut there.
inline Bytes video_section(std::uint32_t width, const std::vector<RowTokens>& rows) {
  std::array<std::vector<std::uint8_t>, 3> len;
  std::array<std::vector<std::uint32_t>, 3> code;
  for (int k = 0; k < 3; ++k) {
    std::vector<std::uint64_t> freq(kVideoSymbols, 0);
    for (const RowTokens& r : rows)
      for (std::uint32_t s : r[static_cast<std::size_t>(k)]) ++freq.at(s);
    len[static_cast<std::size_t>(k)] = huffenc::code_lengths(freq, 16);
    code[static_cast<std::size_t>(k)] = huffenc::canonical_codes(len[static_cast<std::size_t>(k)]);
  }
  huffenc::BitWriter bw;
  bw.put(0xA5, 8);  // skipped by the decoder whatever it holds
  for (const auto& l : len) {
    huffenc::write_rle_table(bw, l, 16);
    pad_to_byte(bw);
  }
  static constexpr std::size_t kOrder[4] = {0, 1, 0, 2};  // Y Cb Y Cr
  for (const RowTokens& r : rows) {
    std::array<std::uint32_t, 3> run{}, next{};
    for (std::uint32_t p = 0; p < width / 2; ++p) {
      for (std::size_t k : kOrder) {
        if (run[k] != 0) {
          --run[k];
          continue;
        }
        const std::uint32_t s = r[k].at(next[k]++);
        bw.put(code[k][s], len[k][s]);
        if (s >= 256) run[k] = run_length(s) - 1;
      }
    }
    for (std::size_t k = 0; k < 3; ++k)
      if (next[k] != r[k].size()) throw std::logic_error("row tokens left over");
  }
  return bw.bytes;
}

// ---- audio ----

struct AudioSection {
  std::uint32_t coding = 0;  // T
  std::vector<std::uint32_t> sizes;
  Bytes bytes;  // tables, then the channels
};

inline std::uint16_t delta(const std::vector<std::int16_t>& ch, std::size_t i) {
  return static_cast<std::uint16_t>(ch[i] - (i ? ch[i - 1] : 0));
}

inline AudioSection audio_section(const Frame& f, Audio coding) {
  AudioSection a;
  std::vector<Bytes> channels;
  if (coding == Audio::kRaw) {
    for (const auto& ch : f.audio) {
      Bytes b;
      for (std::size_t i = 0; i < ch.size(); ++i) put16(b, delta(ch, i));
      channels.push_back(b);
    }
  } else if (coding == Audio::kFlac) {
    a.coding = 0xFFFF;
    for (const auto& ch : f.audio) channels.push_back(peers::flac_frames(ch.data(), ch.size(), f.samples, 5, 1));
  } else {
    std::vector<std::uint64_t> high(256, 0), low(256, 0);
    for (const auto& ch : f.audio)
      for (std::size_t i = 0; i < ch.size(); ++i) {
        ++high[delta(ch, i) >> 8];
        ++low[delta(ch, i) & 0xFF];
      }
    const auto high_len = huffenc::code_lengths(high, 16), low_len = huffenc::code_lengths(low, 16);
    const auto high_code = huffenc::canonical_codes(high_len), low_code = huffenc::canonical_codes(low_len);
    huffenc::BitWriter tables;
    huffenc::write_rle_table(tables, high_len, 16);
    pad_to_byte(tables);
    huffenc::write_rle_table(tables, low_len, 16);
    a.bytes = tables.bytes;
    a.coding = static_cast<std::uint32_t>(tables.bytes.size());
    if (a.coding == 0 || a.coding == 0xFFFF) throw std::logic_error("table size taken by another coding");
    for (const auto& ch : f.audio) {
      huffenc::BitWriter bw;
      for (std::size_t i = 0; i < ch.size(); ++i) {
        const std::uint16_t d = delta(ch, i);
        bw.put(high_code[d >> 8], high_len[d >> 8]);
        bw.put(low_code[d & 0xFF], low_len[d & 0xFF]);
      }
      channels.push_back(bw.bytes);
    }
  }
  for (const Bytes& c : channels) {
    if (c.size() > 0xFFFF) throw std::logic_error("channel too large for its size field");
    a.sizes.push_back(static_cast<std::uint32_t>(c.size()));
    a.bytes.insert(a.bytes.end(), c.begin(), c.end());
  }
  return a;
}

// ---- whole hunks ----

inline Bytes hunk(const Frame& f, const AudioSection& a, const Bytes& video) {
  Bytes out{static_cast<std::uint8_t>(f.meta.size()), static_cast<std::uint8_t>(f.channels)};
  put16(out, f.samples);
  put16(out, f.width);
  put16(out, f.height);
  put16(out, a.coding);
  for (std::uint32_t c = 0; c < f.channels; ++c) put16(out, c < a.sizes.size() ? a.sizes[c] : 0);
  out.insert(out.end(), f.meta.begin(), f.meta.end());
  out.insert(out.end(), a.bytes.begin(), a.bytes.end());
  out.insert(out.end(), video.begin(), video.end());
  return out;
}

inline Bytes encode(const Frame& f, Audio coding) {
  const AudioSection a = f.samples ? audio_section(f, coding) : AudioSection{};
  return hunk(f, a, video_section(f.width, video_tokens(f)));
}

// ---- sample content ----

// Audio of a tone with some noise per channel.
inline std::vector<std::vector<std::int16_t>> tones(std::uint32_t channels, std::uint32_t samples, std::uint64_t seed) {
  Rng rng(seed);
  std::vector<std::vector<std::int16_t>> audio(channels);
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::int32_t phase = static_cast<std::int32_t>(rng.below(1000)), step = 37 + 11 * static_cast<std::int32_t>(c);
    for (std::uint32_t i = 0; i < samples; ++i) {
      phase += step;
      const std::int32_t tri = (phase % 2000) < 1000 ? phase % 2000 : 2000 - phase % 2000;  // triangle 0..1000
      audio[c].push_back(static_cast<std::int16_t>(tri * 24 - 12000 + static_cast<std::int32_t>(rng.below(200))));
    }
  }
  return audio;
}

// A picture with flat areas (a plain box, bars) and busy ones (noise over a gradient).
inline Bytes picture(std::uint32_t width, std::uint32_t height, std::uint64_t seed) {
  Rng rng(seed);
  Bytes v(std::size_t{2} * width * height);
  for (std::uint32_t y = 0; y < height; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &v[(std::size_t{y} * width + x) * 2];
      const bool flat = y < height / 3 || (x < width / 4 && y < 2 * height / 3);
      if (flat) {
        px[0] = static_cast<std::uint8_t>(16 + 40 * (x * 8 / (width ? width : 1)));  // 8 bars
        px[1] = x % 2 ? 128 : 90;  // byte 1 of a pair is Cb, byte 3 Cr
      } else {
        px[0] = static_cast<std::uint8_t>((x + y) / 4 + rng.below(24));
        px[1] = static_cast<std::uint8_t>(128 + rng.below(9) - 4);
      }
    }
  return v;
}

inline Frame sample_frame(std::uint32_t channels, std::uint32_t samples, std::uint32_t width, std::uint32_t height,
                          std::size_t meta_bytes, std::uint64_t seed) {
  Frame f;
  f.channels = channels;
  f.samples = samples;
  f.audio = tones(channels, samples, seed);
  f.width = width;
  f.height = height;
  f.video = picture(width, height, seed);
  for (std::size_t i = 0; i < meta_bytes; ++i) f.meta.push_back(static_cast<std::uint8_t>(i * 7 + seed));
  return f;
}

}  // namespace testsupport::av
