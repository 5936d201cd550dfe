// An encoder for compressed version 5 hunk maps, written from the format's
// rules independently of the decoder: a run-length code-length table for 16
// symbols, the compression types with run markers, the per-hunk fields, and
// the CRC-16 of the rebuilt 12-byte raw map.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "chd_image.h"

namespace testsupport::chd {

struct BitWriter {
  Bytes out;
  std::uint64_t acc = 0;
  int count = 0;
  void put(std::uint64_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      acc = (acc << 1) | ((value >> i) & 1);
      if (++count == 8) {
        out.push_back(static_cast<std::uint8_t>(acc));
        acc = 0;
        count = 0;
      }
    }
  }
  Bytes finish() {
    if (count) put(0, 8 - count);
    return out;
  }
};

// CRC-16/CCITT-FALSE, bit by bit.
inline std::uint16_t crc16(const Bytes& data) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : data) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// A complete code over the 16 map symbols: type 4 gets 1 bit, type 0 two bits.
inline constexpr int kLengths[16] = {2, 6, 6, 6, 1, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6};

// Canonical codes of CHD: counting from the longest length down, so that
// longer codes take the numerically smaller values.
inline std::array<std::uint32_t, 16> canonical_codes() {
  int count[17] = {};
  for (int l : kLengths) ++count[l];
  std::uint32_t first[17] = {}, start = 0;
  for (int l = 16; l >= 1; --l) {
    first[l] = start;
    start = (start + static_cast<std::uint32_t>(count[l])) >> 1;
  }
  std::array<std::uint32_t, 16> codes{};
  for (int s = 0; s < 16; ++s) codes[static_cast<std::size_t>(s)] = first[kLengths[s]]++;
  return codes;
}

// The code lengths in run-length form, 4-bit fields (codes of at most 8 bits).
inline void write_lengths(BitWriter& w) {
  for (int s = 0; s < 16;) {
    int run = 1;
    while (s + run < 16 && kLengths[s + run] == kLengths[s] && run < 18) ++run;
    if (kLengths[s] != 1 && run >= 3) {
      w.put(1, 4);
      w.put(static_cast<std::uint64_t>(kLengths[s]), 4);
      w.put(static_cast<std::uint64_t>(run - 3), 4);
      s += run;
    } else {
      if (kLengths[s] == 1) w.put(1, 4);
      w.put(static_cast<std::uint64_t>(kLengths[s]), 4);
      ++s;
    }
  }
}

// One hunk as the map stores it; `type` is the type after run expansion.
struct Hunk {
  int type;
  std::uint32_t length = 0;  // types 0-3
  std::uint16_t crc = 0;     // types 0-4
  std::uint64_t index = 0;   // types 5 and 6
};

struct MapSpec {
  std::vector<int> symbols;  // the type stream as coded, run markers included
  std::vector<Hunk> hunks;
  int length_bits = 16, self_bits = 8, parent_bits = 8;
  std::uint64_t first_offset = 0;
};

struct Expected {
  std::uint8_t kind;
  std::uint32_t length;
  std::uint16_t crc;
  std::uint64_t offset;
};

// What each hunk's entry must be, worked out from the format's rules.
inline std::vector<Expected> expected_entries(const MapSpec& m, std::uint32_t hunk_bytes, std::uint32_t unit_bytes) {
  std::vector<Expected> out;
  std::uint64_t position = m.first_offset, self = 0, parent = 0;
  for (std::size_t i = 0; i < m.hunks.size(); ++i) {
    const Hunk& h = m.hunks[i];
    switch (h.type) {
      case 0: case 1: case 2: case 3:
        out.push_back({static_cast<std::uint8_t>(h.type), h.length, h.crc, position});
        position += h.length;
        break;
      case 4:
        out.push_back({4, hunk_bytes, h.crc, position});
        position += hunk_bytes;
        break;
      case 5: self = h.index; out.push_back({5, 0, 0, self}); break;
      case 9: out.push_back({5, 0, 0, self}); break;
      case 10: out.push_back({5, 0, 0, ++self}); break;
      case 6: parent = h.index; out.push_back({6, 0, 0, parent}); break;
      case 11: parent = i * std::uint64_t{hunk_bytes} / unit_bytes; out.push_back({6, 0, 0, parent}); break;
      case 12: out.push_back({6, 0, 0, parent}); break;
      case 13: parent += hunk_bytes / unit_bytes; out.push_back({6, 0, 0, parent}); break;
      default: break;
    }
  }
  return out;
}

// The map: 16-byte header, then the coded bit stream.
inline Bytes encode_map(const MapSpec& m, std::uint32_t hunk_bytes, std::uint32_t unit_bytes, std::uint16_t crc_xor = 0) {
  const auto codes = canonical_codes();
  BitWriter w;
  write_lengths(w);
  for (int s : m.symbols) w.put(codes[static_cast<std::size_t>(s)], kLengths[s]);
  for (const Hunk& h : m.hunks) {
    if (h.type <= 3) {
      w.put(h.length, m.length_bits);
      w.put(h.crc, 16);
    } else if (h.type == 4) {
      w.put(h.crc, 16);
    } else if (h.type == 5) {
      w.put(h.index, m.self_bits);
    } else if (h.type == 6) {
      w.put(h.index, m.parent_bits);
    }
  }
  const Bytes coded = w.finish();
  Bytes raw;
  for (const Expected& e : expected_entries(m, hunk_bytes, unit_bytes)) {
    raw.push_back(e.kind);
    append_be(raw, e.length, 3);
    append_be(raw, e.offset & 0xFFFFFFFFFFFFull, 6);
    append_be(raw, e.crc, 2);
  }
  Bytes map;
  append_be(map, coded.size(), 4);
  append_be(map, m.first_offset, 6);
  append_be(map, crc16(raw) ^ crc_xor, 2);
  map.push_back(static_cast<std::uint8_t>(m.length_bits));
  map.push_back(static_cast<std::uint8_t>(m.self_bits));
  map.push_back(static_cast<std::uint8_t>(m.parent_bits));
  map.push_back(0);
  map.insert(map.end(), coded.begin(), coded.end());
  return map;
}

// A compressed version 5 image around the map; the stored hunks (if any)
// follow the map, where first_offset points.
inline Bytes compressed_image(MapSpec& m, std::uint32_t hunk_bytes, std::uint32_t unit_bytes, const Bytes& stored = {},
                              std::uint16_t crc_xor = 0, bool parent = false,
                              std::array<std::uint32_t, 4> compressors = {0x7A6C6962, 0, 0, 0}) {
  Header h;
  h.logical_bytes = std::uint64_t{hunk_bytes} * m.hunks.size();
  h.hunk_bytes = hunk_bytes;
  h.unit_bytes = unit_bytes;
  h.compressors = compressors;
  h.map_offset = 124;
  if (parent) h.parent_sha1[0] = 1;
  Bytes file = header_bytes(h);
  const std::size_t map_size = encode_map(m, hunk_bytes, unit_bytes).size();
  m.first_offset = 124 + map_size;
  const Bytes map = encode_map(m, hunk_bytes, unit_bytes, crc_xor);
  file.insert(file.end(), map.begin(), map.end());
  file.insert(file.end(), stored.begin(), stored.end());
  return file;
}

}  // namespace testsupport::chd
