// Whole images for the program tests, built here with the reference encoders
// (zlib, liblzma, libzstd, libFLAC, the test Huffman encoder): compressed
// version 5 images with any codec per hunk, CD images with tracks, version 3
// and 4 images with hunk CRC-32s, and parent/child pairs, each with the SHA-1s
// its header should carry.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "chd_image.h"
#include "encoding_sha1.h"
#include "map_encoder.h"
#include "peer_codecs.h"

namespace testsupport::tool {

using chd::append_be;
using chd::put_be;
using chd::tag;
using Sha1 = std::array<std::uint8_t, 20>;

inline Sha1 sha1(const Bytes& b) {
  Sha1 d;
  encoding_sha1(b.data(), b.size(), d.data());
  return d;
}

// The header's overall SHA-1: raw SHA-1, then the sorted records of tag and
// payload SHA-1 of every metadata entry flagged for checksumming.
inline Sha1 overall_sha1(const Sha1& raw, const std::vector<chd::Metadata>& metadata) {
  std::vector<std::array<std::uint8_t, 24>> records;
  for (const auto& m : metadata) {
    if ((m.flags & 1) == 0) continue;
    std::array<std::uint8_t, 24> r{};
    for (int i = 0; i < 4; ++i) r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m.tag >> (24 - 8 * i));
    const Sha1 s = sha1(m.payload);
    std::copy(s.begin(), s.end(), r.begin() + 4);
    records.push_back(r);
  }
  std::sort(records.begin(), records.end());
  Bytes all(raw.begin(), raw.end());
  for (const auto& r : records) all.insert(all.end(), r.begin(), r.end());
  return sha1(all);
}

// How one hunk is stored: a codec by name ("zlib", "cdfl", ...), "raw"
// (uncompressed), "copy" (a copy of hunk `index`) or "parent" (parent unit at
// this hunk's position).
struct HunkPlan {
  std::string how;
  std::uint64_t index = 0;
};

inline std::uint32_t tag_of(const std::string& s) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[2])) << 8 | static_cast<std::uint8_t>(s[3]);
}

constexpr std::uint32_t kFrame = 2448, kSector = 2352;

inline std::uint32_t lzma_dictionary(std::uint32_t hunk_bytes) {
  std::uint32_t d = 2048;
  while (d < hunk_bytes) d *= 2;
  return d;
}

// 16-bit samples of a slow wave plus noise: audio that FLAC compresses.
inline Bytes audio_bytes(std::size_t n, std::uint32_t seed) {
  Rng rng(seed);
  Bytes b(n);
  std::int32_t v = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) {
    v = (v * 7 + static_cast<std::int32_t>(rng.below(2001)) - 1000) / 8 + static_cast<std::int32_t>((i / 2) % 200) * 40;
    b[i] = static_cast<std::uint8_t>(v);
    b[i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  return b;
}

// Samples taken from `bytes` (little- or big-endian) for the FLAC peer.
inline std::vector<std::int16_t> samples_of(const std::uint8_t* p, std::size_t n, bool big_endian) {
  std::vector<std::int16_t> s(n / 2);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(big_endian ? (p[2 * i] << 8 | p[2 * i + 1]) : (p[2 * i + 1] << 8 | p[2 * i]));
  return s;
}

// The stored payload of one hunk for `codec`.
inline Bytes payload(const std::string& codec, const Bytes& hunk, std::uint32_t hunk_bytes) {
  namespace peers = testsupport::peers;
  if (codec == "zlib") return peers::deflate_raw(hunk);
  if (codec == "lzma") return peers::lzma_raw(hunk, lzma_dictionary(hunk_bytes));
  if (codec == "huff") return peers::huff(hunk);
  if (codec == "zstd") return peers::zstd_frame(hunk);
  if (codec == "flac") {
    Bytes out{'L'};
    const auto s = samples_of(hunk.data(), hunk.size(), false);
    const Bytes f = peers::flac_frames(s.data(), s.size() / 2, static_cast<unsigned>(std::min<std::size_t>(hunk.size() / 4, 4096)));
    out.insert(out.end(), f.begin(), f.end());
    return out;
  }
  // CD codecs: sector data and subcode as two streams.
  const std::size_t frames = hunk.size() / kFrame;
  Bytes sectors, subcode;
  for (std::size_t i = 0; i < frames; ++i) {
    sectors.insert(sectors.end(), hunk.begin() + static_cast<std::ptrdiff_t>(i * kFrame),
                   hunk.begin() + static_cast<std::ptrdiff_t>(i * kFrame + kSector));
    subcode.insert(subcode.end(), hunk.begin() + static_cast<std::ptrdiff_t>(i * kFrame + kSector),
                   hunk.begin() + static_cast<std::ptrdiff_t>((i + 1) * kFrame));
  }
  if (codec == "cdfl") {
    // CD audio is big-endian in the frames; FLAC holds the samples.
    std::uint32_t block = static_cast<std::uint32_t>(frames * 588);
    while (block > 2352) block /= 2;
    const auto s = samples_of(sectors.data(), sectors.size(), true);
    Bytes out = peers::flac_frames(s.data(), s.size() / 2, block);
    const Bytes sub = peers::deflate_raw(subcode);
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
  }
  Bytes base, sub;
  if (codec == "cdzl") base = peers::deflate_raw(sectors), sub = peers::deflate_raw(subcode);
  if (codec == "cdlz") base = peers::lzma_raw(sectors, lzma_dictionary(hunk_bytes)), sub = peers::deflate_raw(subcode);
  if (codec == "cdzs") base = peers::zstd_frame(sectors), sub = peers::zstd_frame(subcode);
  Bytes out((frames + 7) / 8, 0);  // no frame had its ECC stripped
  append_be(out, base.size(), hunk_bytes < 65536 ? 2 : 3);
  out.insert(out.end(), base.begin(), base.end());
  out.insert(out.end(), sub.begin(), sub.end());
  return out;
}

struct Built {
  Bytes file;
  Sha1 raw{}, overall{};
};

// A compressed version 5 image of `data` (the last hunk may be partial),
// hunks stored as `plan` says with up to four codecs, and `metadata`.
// `parent_sha1` non-zero makes it a child image.
inline Built v5_compressed(const Bytes& data, std::uint32_t hunk_bytes, std::uint32_t unit_bytes,
                           const std::vector<HunkPlan>& plan, const std::vector<chd::Metadata>& metadata = {},
                           const Sha1& parent_sha1 = {}) {
  std::array<std::uint32_t, 4> compressors{};
  std::vector<std::string> names;
  chd::MapSpec map;
  map.length_bits = 24;
  map.self_bits = 16;
  map.parent_bits = 24;
  Bytes stored;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    Bytes hunk(hunk_bytes, 0);
    const std::size_t start = i * hunk_bytes;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(start), std::min<std::size_t>(hunk_bytes, data.size() - start),
                hunk.begin());
    const std::string& how = plan[i].how;
    chd::Hunk h{};
    h.crc = chd::crc16(hunk);  // what the map stores for raw and coded hunks
    if (how == "raw") {
      h.type = 4;
      stored.insert(stored.end(), hunk.begin(), hunk.end());
    } else if (how == "copy") {
      h.type = 5;
      h.index = plan[i].index;
    } else if (how == "parent") {
      h.type = 6;
      h.index = i * hunk_bytes / unit_bytes;
    } else {
      auto it = std::find(names.begin(), names.end(), how);
      if (it == names.end()) {
        compressors[names.size()] = tag_of(how);
        names.push_back(how);
        it = names.end() - 1;
      }
      h.type = static_cast<int>(it - names.begin());
      const Bytes p = payload(how, hunk, hunk_bytes);
      h.length = static_cast<std::uint32_t>(p.size());
      stored.insert(stored.end(), p.begin(), p.end());
    }
    map.symbols.push_back(h.type);
    map.hunks.push_back(h);
  }
  Built b;
  b.file = chd::compressed_image(map, hunk_bytes, unit_bytes, stored, 0, false, compressors);
  put_be(b.file, 32, data.size(), 8);
  put_be(b.file, 48, chd::append_metadata(b.file, metadata), 8);
  b.raw = sha1(data);
  b.overall = overall_sha1(b.raw, metadata);
  std::copy(b.raw.begin(), b.raw.end(), b.file.begin() + 64);
  std::copy(b.overall.begin(), b.overall.end(), b.file.begin() + 84);
  std::copy(parent_sha1.begin(), parent_sha1.end(), b.file.begin() + 104);
  return b;
}

// A version 3 or 4 image: 16-byte map entries with each hunk's CRC-32, hunks
// deflated (kind 1) when that is smaller, else stored (kind 2).
inline Built v34_image(std::uint32_t version, const Bytes& data, std::uint32_t hunk_bytes,
                       const std::vector<chd::Metadata>& metadata = {}) {
  const std::uint32_t hunks = static_cast<std::uint32_t>((data.size() + hunk_bytes - 1) / hunk_bytes);
  chd::Header h;
  h.version = version;
  h.compression = 1;  // zlib
  h.total_hunks = hunks;
  h.logical_bytes = data.size();
  h.hunk_bytes = hunk_bytes;
  Bytes file = chd::header_bytes(h);
  const std::size_t map_at = file.size();
  file.resize(map_at + 16 * (hunks + 1));
  const char end_marker[16] = "EndOfListCookie";
  std::copy(end_marker, end_marker + 16, file.begin() + static_cast<std::ptrdiff_t>(map_at + 16 * hunks));
  for (std::uint32_t i = 0; i < hunks; ++i) {
    Bytes hunk(hunk_bytes, 0);
    const std::size_t start = std::size_t{i} * hunk_bytes;
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(start), std::min<std::size_t>(hunk_bytes, data.size() - start),
                hunk.begin());
    const Bytes packed = peers::deflate_raw(hunk);
    const bool compressed = packed.size() < hunk.size();
    const Bytes& s = compressed ? packed : hunk;
    const std::size_t e = map_at + 16 * i;
    put_be(file, e, file.size(), 8);
    put_be(file, e + 8, crc32(0, hunk.data(), static_cast<uInt>(hunk.size())), 4);
    put_be(file, e + 12, s.size() & 0xFFFF, 2);
    put_be(file, e + 14, s.size() >> 16, 1);
    file[e + 15] = compressed ? 1 : 2;
    file.insert(file.end(), s.begin(), s.end());
  }
  put_be(file, 36, chd::append_metadata(file, metadata), 8);
  Built b;
  b.file = std::move(file);
  b.raw = sha1(data);
  b.overall = overall_sha1(b.raw, metadata);
  if (version == 4) {
    std::copy(b.overall.begin(), b.overall.end(), b.file.begin() + 48);
    std::copy(b.raw.begin(), b.raw.end(), b.file.begin() + 88);
  } else {
    std::copy(b.overall.begin(), b.overall.end(), b.file.begin() + 80);
  }
  return b;
}

// A CD track as the image stores it.
struct Track {
  std::string type;  // "MODE1_RAW", "AUDIO", "MODE1", ...
  std::uint32_t frames;
  std::uint32_t pregap = 0;
  std::string pgtype = "MODE1";
};

inline std::uint32_t data_size(const std::string& type) {
  if (type == "MODE1" || type == "MODE2_FORM1") return 2048;
  if (type == "MODE2" || type == "MODE2_FORM_MIX") return 2336;
  if (type == "MODE2_FORM2") return 2324;
  return 2352;
}

struct Disc {
  Bytes logical;  // 2448-byte frames, tracks padded to 4 frames
  Bytes bin;      // what a BIN file of the tracks holds
  std::vector<chd::Metadata> metadata;
};

// Frames of the tracks, each with its own content; audio sectors hold
// big-endian samples in the image and little-endian ones in the BIN.
inline Disc cd_disc(const std::vector<Track>& tracks, std::uint32_t seed = 9) {
  Disc d;
  int number = 1;
  for (const Track& t : tracks) {
    const std::uint32_t pad = (4 - t.frames % 4) % 4;
    const bool audio = t.type == "AUDIO";
    for (std::uint32_t f = 0; f < t.frames + pad; ++f) {
      Bytes frame = audio ? audio_bytes(kFrame, seed++) : testsupport::random_data(kFrame, seed++);
      if (!audio) std::fill(frame.begin() + data_size(t.type), frame.begin() + kSector, 0);
      if (f >= t.frames) std::fill(frame.begin(), frame.end(), 0);
      d.logical.insert(d.logical.end(), frame.begin(), frame.end());
      if (f >= t.frames) continue;
      Bytes sector(frame.begin(), frame.begin() + data_size(t.type));
      if (audio)
        for (std::size_t i = 0; i + 1 < sector.size(); i += 2) std::swap(sector[i], sector[i + 1]);
      d.bin.insert(d.bin.end(), sector.begin(), sector.end());
    }
    d.metadata.push_back(
        {tag("CHT2"), chd::text(chd::cd_track(number++, t.type, "NONE", t.frames, t.pregap, t.pgtype)), 1});
  }
  return d;
}

}  // namespace testsupport::tool
