// A decoder for compressed version 5 hunk maps, written from the format's
// rules independently of the library: codes are matched bit by bit against
// code values computed as Kraft sums (as the tests' Huffman encoder does),
// runs are expanded, and the CRC-16 of the rebuilt raw map is checked.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "huffman_test_encoder.h"
#include "map_encoder.h"

namespace testsupport::chd {

struct MapEntry {
  int kind;  // 0-3 codec, 4 uncompressed, 5 copy, 6 parent
  std::uint32_t length;
  std::uint64_t offset;  // file offset, or the copied hunk / parent unit
  std::uint16_t crc;
};

struct BitReader {
  const std::uint8_t* p;
  std::uint64_t size, bit = 0;
  std::uint32_t get(int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++bit) v = (v << 1) | (bit / 8 < size ? (p[bit / 8] >> (7 - bit % 8)) & 1 : 0);
    return v;
  }
};

// Entries of the map of `image` (a whole version 5 file), or nothing when the
// map is malformed or its CRC-16 differs.
inline std::optional<std::vector<MapEntry>> decode_map(const Bytes& image) {
  auto be = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | image.at(at + static_cast<std::size_t>(i));
    return v;
  };
  const std::uint64_t logical = be(32, 8), map_at = be(40, 8);
  const std::uint32_t hunk_bytes = static_cast<std::uint32_t>(be(56, 4)), unit = static_cast<std::uint32_t>(be(60, 4));
  const std::uint64_t count = (logical + hunk_bytes - 1) / hunk_bytes;
  const std::uint64_t coded = be(map_at, 4), first = be(map_at + 4, 6);
  const std::uint16_t want_crc = static_cast<std::uint16_t>(be(map_at + 10, 2));
  const int length_bits = image.at(map_at + 12), self_bits = image.at(map_at + 13), parent_bits = image.at(map_at + 14);
  if (map_at + 16 + coded > image.size()) return std::nullopt;
  BitReader r{image.data() + map_at + 16, coded};

  std::vector<std::uint8_t> len(16, 0);
  for (std::size_t s = 0; s < 16;) {
    const std::uint32_t a = r.get(4);
    if (a != 1) {
      len[s++] = static_cast<std::uint8_t>(a);
      continue;
    }
    const std::uint32_t b = r.get(4);
    if (b == 1) {
      len[s++] = 1;
      continue;
    }
    for (std::uint32_t k = r.get(4) + 3; k > 0 && s < 16; --k) len[s++] = static_cast<std::uint8_t>(b);
  }
  const std::vector<std::uint32_t> code = huffenc::canonical_codes(len);
  auto symbol = [&]() -> int {
    std::uint32_t v = 0;
    for (int n = 1; n <= 8; ++n) {
      v = (v << 1) | r.get(1);
      for (int s = 0; s < 16; ++s)
        if (len[static_cast<std::size_t>(s)] == n && code[static_cast<std::size_t>(s)] == v) return s;
    }
    return -1;
  };
  std::vector<int> types;
  int last = 0;
  while (types.size() < count) {
    const int s = symbol();
    if (s < 0) return std::nullopt;
    std::uint64_t repeat = 1;
    if (s == 7) repeat = 1 + static_cast<std::uint64_t>(symbol()) + 2;
    else if (s == 8) repeat = 1 + static_cast<std::uint64_t>(symbol()) * 16 + static_cast<std::uint64_t>(symbol()) + 18;
    else last = s;
    for (; repeat > 0 && types.size() < count; --repeat) types.push_back(last);
  }
  std::vector<MapEntry> out;
  Bytes raw;
  std::uint64_t position = first, self = 0, parent = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    MapEntry e{};
    switch (const int t = types[i]) {
      case 0: case 1: case 2: case 3: case 4:
        e = {t, t == 4 ? hunk_bytes : r.get(length_bits), position, 0};
        e.crc = static_cast<std::uint16_t>(r.get(16));
        position += e.length;
        break;
      case 5: self = r.get(self_bits); e = {5, 0, self, 0}; break;
      case 9: e = {5, 0, self, 0}; break;
      case 10: e = {5, 0, ++self, 0}; break;
      case 6: parent = r.get(parent_bits); e = {6, 0, parent, 0}; break;
      case 11: parent = i * hunk_bytes / unit; e = {6, 0, parent, 0}; break;
      case 12: e = {6, 0, parent, 0}; break;
      case 13: parent += hunk_bytes / unit; e = {6, 0, parent, 0}; break;
      default: return std::nullopt;
    }
    out.push_back(e);
    raw.push_back(static_cast<std::uint8_t>(e.kind));
    append_be(raw, e.length, 3);
    append_be(raw, e.offset & 0xFFFFFFFFFFFFull, 6);
    append_be(raw, e.crc, 2);
  }
  if (r.bit > coded * 8 || crc16(raw) != want_crc) return std::nullopt;
  return out;
}

}  // namespace testsupport::chd
