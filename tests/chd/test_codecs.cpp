// The built-in hunk codecs, fed with payloads that the reference libraries
// produced: general codecs on plain images, and the CD codecs on images of
// Mode 1 data frames and audio frames, read through the library and served
// end to end by chd-reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cd_ecc.h"
#include "chd_drive.h"
#include "chd_image.h"
#include "encoding_huffman.h"
#include "map_encoder.h"
#include "peer_codecs.h"

using namespace testsupport;
using namespace testsupport::chd;
namespace peers = testsupport::peers;

namespace {

constexpr std::uint32_t kFrame = 2448, kSector = 2352;

std::uint8_t bcd(std::uint32_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

// A Mode 1 sector with its sync, header and parity (ECMA-130), and a subcode.
Bytes data_frame(std::uint32_t lba, Rng& rng) {
  Bytes f(kFrame, 0);
  for (int i = 1; i <= 10; ++i) f[static_cast<std::size_t>(i)] = 0xFF;
  const std::uint32_t a = lba + 150;
  f[12] = bcd(a / 4500);
  f[13] = bcd(a / 75 % 60);
  f[14] = bcd(a % 75);
  f[15] = 1;
  const Bytes user = text_data(2048, lba + 1);
  std::copy(user.begin(), user.end(), f.begin() + 16);
  for (int i = 2064; i < 2068; ++i) f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rng.next());  // EDC, stored
  kchd_ecc_regenerate(f.data());
  for (std::uint32_t i = kSector; i < kFrame; ++i) f[i] = static_cast<std::uint8_t>(i % 7 == 0 ? rng.next() : 0);
  return f;
}

// Big-endian 16-bit stereo, as CD audio frames hold it: two tones and noise.
Bytes audio_frame(std::uint32_t index, Rng& rng) {
  Bytes f(kFrame, 0);
  for (std::uint32_t s = 0; s < kSector / 4; ++s) {
    const double t = (index * 588.0 + s) / 44100.0;
    const int noise = static_cast<int>(rng.below(64)) - 32;
    const auto left = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * t) + noise);
    const auto right = static_cast<std::int16_t>(7000 * std::sin(2 * M_PI * 660 * t) - noise);
    for (int c = 0; c < 2; ++c) {
      const auto v = static_cast<std::uint16_t>(c ? right : left);
      f[4 * s + 2 * static_cast<std::uint32_t>(c)] = static_cast<std::uint8_t>(v >> 8);
      f[4 * s + 2 * static_cast<std::uint32_t>(c) + 1] = static_cast<std::uint8_t>(v);
    }
  }
  for (std::uint32_t i = kSector; i < kFrame; ++i) f[i] = static_cast<std::uint8_t>(index + i);
  return f;
}

std::uint32_t lzma_dictionary(std::uint32_t hunk_bytes) {
  std::uint32_t d = 2048;
  while (d < hunk_bytes) d <<= 1;
  return d;
}

Bytes compress(std::uint32_t codec, const Bytes& data, std::uint32_t hunk_bytes) {
  switch (codec) {
    case tag("zlib"): return peers::deflate_raw(data);
    case tag("lzma"): return peers::lzma_raw(data, lzma_dictionary(hunk_bytes));
    case tag("zstd"): return peers::zstd_frame(data, 19);
    case tag("huff"): return peers::huff(data);
    default: throw std::runtime_error("no such codec");
  }
}

bool is_mode1(const Bytes& frame) {
  return frame[0] == 0 && frame[1] == 0xFF && frame[11] == 0 && frame[15] == 1;
}

// A "cdzl", "cdlz" or "cdzs" payload; Mode 1 sectors are stored without their
// sync and parity and flagged for regeneration.
Bytes cd_payload(std::uint32_t codec, const std::vector<Bytes>& frames, std::uint32_t hunk_bytes) {
  const std::uint32_t base = codec == tag("cdzl") ? tag("zlib") : codec == tag("cdlz") ? tag("lzma") : tag("zstd");
  const std::uint32_t sub = codec == tag("cdzs") ? tag("zstd") : tag("zlib");
  const std::size_t n = frames.size();
  Bytes flags((n + 7) / 8, 0), sectors, subcode;
  for (std::size_t i = 0; i < n; ++i) {
    Bytes sector(frames[i].begin(), frames[i].begin() + kSector);
    if (is_mode1(frames[i])) {
      flags[i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
      std::fill(sector.begin(), sector.begin() + 12, 0);
      std::fill(sector.begin() + 2076, sector.end(), 0);
    }
    sectors.insert(sectors.end(), sector.begin(), sector.end());
    subcode.insert(subcode.end(), frames[i].begin() + kSector, frames[i].end());
  }
  const Bytes b = compress(base, sectors, hunk_bytes), s = compress(sub, subcode, hunk_bytes);
  Bytes p = flags;
  append_be(p, b.size(), hunk_bytes < 65536 ? 2 : 3);
  p.insert(p.end(), b.begin(), b.end());
  p.insert(p.end(), s.begin(), s.end());
  return p;
}

std::vector<std::int16_t> samples_of(const std::vector<Bytes>& frames) {
  std::vector<std::int16_t> pcm;
  for (const Bytes& f : frames)
    for (std::uint32_t i = 0; i < kSector; i += 2) pcm.push_back(static_cast<std::int16_t>(f[i] << 8 | f[i + 1]));
  return pcm;
}

// A "cdfl" payload: FLAC frames of the audio, then the subcode as raw DEFLATE.
Bytes cdfl_payload(const std::vector<Bytes>& frames) {
  std::uint32_t block = static_cast<std::uint32_t>(frames.size()) * 588;
  while (block > 2352) block /= 2;
  const auto pcm = samples_of(frames);
  Bytes p = peers::flac_frames(pcm.data(), pcm.size() / 2, block);
  Bytes subcode;
  for (const Bytes& f : frames) subcode.insert(subcode.end(), f.begin() + kSector, f.end());
  const Bytes s = peers::deflate_raw(subcode);
  p.insert(p.end(), s.begin(), s.end());
  return p;
}

// A "flac" payload of a hunk of little- or big-endian 16-bit stereo samples.
Bytes flac_payload(const Bytes& hunk, char order) {
  std::vector<std::int16_t> pcm;
  for (std::size_t i = 0; i + 1 < hunk.size(); i += 2)
    pcm.push_back(static_cast<std::int16_t>(order == 'L' ? hunk[i] | hunk[i + 1] << 8 : hunk[i] << 8 | hunk[i + 1]));
  Bytes p{static_cast<std::uint8_t>(order)};
  const Bytes frames = peers::flac_frames(pcm.data(), pcm.size() / 2, 1024);
  p.insert(p.end(), frames.begin(), frames.end());
  return p;
}

// A compressed version 5 image: each hunk's payload with the compressor slot it uses.
struct Built {
  Bytes file;
  Bytes data;
};
Built compressed_image(const std::vector<std::pair<int, Bytes>>& hunks, const Bytes& data, std::uint32_t hunk_bytes,
                       std::uint32_t unit_bytes, std::array<std::uint32_t, 4> compressors,
                       const std::vector<Metadata>& metadata = {}) {
  MapSpec m;
  Bytes stored;
  for (const auto& [slot, payload] : hunks) {
    // The CRC-16 of the hunk the payload should decode to, when the data holds it.
    const std::size_t at = m.hunks.size() * hunk_bytes;
    const std::uint16_t crc = data.size() >= at + hunk_bytes ? crc16(Bytes(data.begin() + at, data.begin() + at + hunk_bytes)) : 0;
    m.symbols.push_back(slot);
    m.hunks.push_back({slot, static_cast<std::uint32_t>(payload.size()), crc});
    stored.insert(stored.end(), payload.begin(), payload.end());
  }
  Built b{chd::compressed_image(m, hunk_bytes, unit_bytes, stored, 0, false, compressors), data};
  if (!metadata.empty()) put_be(b.file, 48, append_metadata(b.file, metadata), 8);
  return b;
}

std::int32_t read_all(const Bytes& file, Bytes& out, bool check_crc = true) {
  Handle h;
  if (std::int32_t e = open_image(h, file)) return e;
  kchd_set_hunk_check(h, check_crc);
  out.assign(kchd_info(h)->logical_bytes, 0);
  return read_image(h, file, 0, out.data(), out.size());
}

// Serves random requests over the whole image with the real chd-reader and
// returns its description line; the answers must equal the image's data.
std::string serve_through_reader(const Built& b, std::uint64_t seed) {
  TempDir dir;
  const auto path = dir.path / "image.chd";
  write_file(path, b.file);
  Rng rng(seed);
  std::string input;
  Bytes expected;
  for (int i = 0; i < 30; ++i) {
    const std::uint64_t offset = rng.next() % b.data.size();
    const std::uint64_t length = 1 + rng.next() % std::min<std::uint64_t>(b.data.size() - offset, 30000);
    input += std::to_string(offset) + " " + std::to_string(length) + " ";
    expected.insert(expected.end(), b.data.begin() + static_cast<std::ptrdiff_t>(offset),
                    b.data.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  const ProcessResult r = run_process({built_program("app/chd-reader/chd-reader").string(), path.string()},
                                      Bytes(input.begin(), input.end()));
  EXPECT_EQ(r.status, 0);
  const auto newline = std::find(r.out.begin(), r.out.end(), '\n');
  if (newline == r.out.end()) {
    ADD_FAILURE() << "no description";
    return {};
  }
  EXPECT_EQ(Bytes(newline + 1, r.out.end()), expected);
  return std::string(r.out.begin(), newline);
}

TEST(Codecs, GeneralCodecsDecodePeerPayloads) {
  const std::uint32_t hb = 16384;
  const std::vector<Bytes> sources = {text_data(hb, 1), binary_data(hb, 2), testsupport::random_data(hb, 3),
                                      repetitive_data(hb, 4)};
  const std::array<std::uint32_t, 4> tags = {tag("zlib"), tag("lzma"), tag("huff"), tag("zstd")};
  std::vector<std::pair<int, Bytes>> hunks;
  Bytes data;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (int slot = 0; slot < 4; ++slot) {
      hunks.emplace_back(slot, compress(tags[static_cast<std::size_t>(slot)], sources[s], hb));
      data.insert(data.end(), sources[s].begin(), sources[s].end());
    }
  }
  const Built b = compressed_image(hunks, data, hb, 2048, tags);
  Bytes out;
  ASSERT_EQ(read_all(b.file, out), KCHD_OK);
  EXPECT_EQ(out, data);
  serve_through_reader(b, 1);
}

// The "huff" lookup table is sized by each hunk's longest code: hunks whose
// codes are short, 16 bits long, then short again all decode in one handle.
TEST(Codecs, HuffHunksOfEveryCodeLength) {
  const std::uint32_t hb = 65536;
  // Symbol k appears 2^(k-1) times (symbol 0 once): codes of 1 to 16 bits.
  Bytes skewed;
  for (std::uint32_t k = 0; k <= 16; ++k)
    skewed.insert(skewed.end(), k == 0 ? 1 : std::size_t{1} << (k - 1), static_cast<std::uint8_t>(k * 15));
  const std::vector<Bytes> sources = {repetitive_data(hb, 4), skewed, text_data(hb, 3), Bytes(hb, 7)};
  std::vector<std::uint32_t> longest;
  std::vector<std::pair<int, Bytes>> hunks;
  Bytes data;
  for (const Bytes& source : sources) {
    ASSERT_EQ(source.size(), hb);
    hunks.emplace_back(0, peers::huff(source));
    data.insert(data.end(), source.begin(), source.end());
    khuff_bits bits;
    khuff_bits_init(&bits, hunks.back().second.data(), hunks.back().second.size());
    std::uint8_t lengths[256];
    ASSERT_EQ(khuff_read_lengths_packed(&bits, 256, lengths), 0);
    longest.push_back(*std::max_element(lengths, lengths + 256));
  }
  EXPECT_LT(longest[0], 16u);
  EXPECT_EQ(longest[1], 16u);
  EXPECT_LT(longest[2], 16u);
  EXPECT_EQ(longest[3], 1u);
  const Built b = compressed_image(hunks, data, hb, 2048, {tag("huff"), 0, 0, 0});
  Bytes out;
  ASSERT_EQ(read_all(b.file, out), KCHD_OK);
  EXPECT_EQ(out, data);
}

TEST(Codecs, FlacHunksInEitherByteOrder) {
  const std::uint32_t hb = 16384;
  Rng rng(5);
  Bytes le, be_hunk;
  for (std::uint32_t i = 0; i < hb / kFrame + 1; ++i) {
    const Bytes f = audio_frame(i, rng);
    be_hunk.insert(be_hunk.end(), f.begin(), f.begin() + kSector);
  }
  be_hunk.resize(hb);
  le = be_hunk;
  for (std::size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  Bytes data = le;
  data.insert(data.end(), be_hunk.begin(), be_hunk.end());
  const Built b = compressed_image({{0, flac_payload(le, 'L')}, {0, flac_payload(be_hunk, 'B')}}, data, hb, 2048,
                                   {tag("flac"), 0, 0, 0});
  Bytes out;
  ASSERT_EQ(read_all(b.file, out), KCHD_OK);
  EXPECT_EQ(out, data);
  // Whole hunks are decoded straight into the caller's memory, which may sit
  // at an odd address while the samples are 16-bit.
  Handle h;
  ASSERT_EQ(open_image(h, b.file), KCHD_OK);
  Bytes odd(data.size() + 1, 0);
  ASSERT_EQ(read_image(h, b.file, 0, odd.data() + 1, data.size()), KCHD_OK);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), odd.begin() + 1));
  serve_through_reader(b, 2);
}

struct CdDisc {
  std::vector<Bytes> frames;
  std::vector<Metadata> metadata;
};

// A data track of 13 frames (3 pad frames) and an audio track of 22 (2 pad).
CdDisc two_track_disc() {
  CdDisc d;
  Rng rng(11);
  for (std::uint32_t i = 0; i < 13; ++i) d.frames.push_back(data_frame(i, rng));
  for (int i = 0; i < 3; ++i) d.frames.emplace_back(kFrame, 0);
  for (std::uint32_t i = 0; i < 22; ++i) d.frames.push_back(audio_frame(i, rng));
  for (int i = 0; i < 2; ++i) d.frames.emplace_back(kFrame, 0);
  d.metadata = {{tag("CHT2"), text(cd_track(1, "MODE1_RAW", "RW", 13))},
                {tag("CHT2"), text(cd_track(2, "AUDIO", "RW", 22, 150, "VAUDIO"))}};
  return d;
}

Built cd_image(const CdDisc& d, std::uint32_t hunk_frames, const std::vector<int>& slots) {
  const std::array<std::uint32_t, 4> tags = {tag("cdzl"), tag("cdlz"), tag("cdfl"), tag("cdzs")};
  const std::uint32_t hb = hunk_frames * kFrame;
  std::vector<std::pair<int, Bytes>> hunks;
  Bytes data;
  for (std::size_t h = 0; h * hunk_frames < d.frames.size(); ++h) {
    std::vector<Bytes> frames(d.frames.begin() + static_cast<std::ptrdiff_t>(h * hunk_frames),
                              d.frames.begin() + static_cast<std::ptrdiff_t>((h + 1) * hunk_frames));
    const int slot = slots[h];
    const std::uint32_t codec = tags[static_cast<std::size_t>(slot)];
    hunks.emplace_back(slot, codec == tag("cdfl") ? cdfl_payload(frames) : cd_payload(codec, frames, hb));
    for (const Bytes& f : frames) data.insert(data.end(), f.begin(), f.end());
  }
  return compressed_image(hunks, data, hb, kFrame, tags, d.metadata);
}

TEST(CdCodecs, MultiTrackImageThroughTheLibrary) {
  const CdDisc disc = two_track_disc();
  const Built b = cd_image(disc, 8, {0, 1, 2, 3, 2});  // data: cdzl, cdlz; audio: cdfl, cdzs, cdfl
  Handle h;
  ASSERT_EQ(open_image(h, b.file), KCHD_OK);
  ASSERT_EQ(kchd_track_count(h), 2u);
  Bytes out(b.data.size());
  ASSERT_EQ(read_image(h, b.file, 0, out.data(), out.size(), 1000), KCHD_OK);
  EXPECT_EQ(out, b.data);  // sync and parity rebuilt, audio back in big-endian order
  // Whole hunks go straight into the caller's memory, also at an odd address.
  Bytes odd(b.data.size() + 1);
  ASSERT_EQ(read_image(h, b.file, 0, odd.data() + 1, b.data.size(), 1000), KCHD_OK);
  EXPECT_TRUE(std::equal(b.data.begin(), b.data.end(), odd.begin() + 1));
  // Sector reads: frames 12 to 17 cross from the data track's last frame and
  // pad frames into the audio track.
  std::uint64_t extent = 0;
  ASSERT_EQ(kchd_read_extent(h, 12, 6, &extent), KCHD_OK);
  EXPECT_EQ(extent, 6u * kFrame);
  Bytes sectors(extent);
  ASSERT_EQ(kchd_read_sectors_begin(h, 12, 6, sectors.data(), sectors.size()), KCHD_OK);
  ASSERT_EQ(drive(h, b.file, 1 << 20, kchd_read_step), KCHD_OK);
  EXPECT_EQ(0, std::memcmp(sectors.data(), b.data.data() + 12 * kFrame, extent));
}

TEST(CdCodecs, ThirtyTwoFrameHunksUseThreeByteLengths) {
  CdDisc disc;
  Rng rng(3);
  for (std::uint32_t i = 0; i < 64; ++i) disc.frames.push_back(i % 5 == 4 ? audio_frame(i, rng) : data_frame(i, rng));
  const Built b = cd_image(disc, 32, {0, 3});
  // 4 flag bytes, then a 3-byte length.
  Handle h;
  ASSERT_EQ(open_image(h, b.file), KCHD_OK);
  kchd_request where{};
  ASSERT_EQ(kchd_hunk_location(h, 0, &where), KCHD_OK);
  const std::uint8_t* p = b.file.data() + where.offset;
  EXPECT_EQ(p[0], 0xEF);  // frames 0-3 and 5-7 are data, frame 4 audio
  const std::uint32_t b_len = static_cast<std::uint32_t>(p[4] << 16 | p[5] << 8 | p[6]);
  EXPECT_LT(7 + b_len, where.length);
  Bytes out(b.data.size());
  ASSERT_EQ(read_image(h, b.file, 0, out.data(), out.size()), KCHD_OK);
  EXPECT_EQ(out, b.data);
}

// A registered codec also decodes the streams inside the CD codecs.
TEST(CdCodecs, RegisteredCodecAppliesInside) {
  const CdDisc disc = two_track_disc();
  const Built b = cd_image(disc, 8, {0, 0, 2, 2, 2});
  Handle h;
  ASSERT_EQ(open_image(h, b.file), KCHD_OK);
  int calls = 0;
  auto refuse = [](void* ctx, const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t) -> std::int32_t {
    ++*static_cast<int*>(ctx);
    return -9;
  };
  ASSERT_EQ(kchd_register_codec(h, tag("zlib"), refuse, &calls), KCHD_OK);
  Bytes out(kFrame);
  EXPECT_EQ(read_image(h, b.file, 0, out.data(), out.size()), -9);  // cdzl's sector stream
  EXPECT_EQ(read_image(h, b.file, 2 * 8 * kFrame, out.data(), out.size()), -9);  // cdfl's subcode
  EXPECT_EQ(calls, 2);
}

// One hunk with a hand-made payload, read through the library: the codec's
// result (the hunk's CRC, unknown here, is not compared).
std::int32_t read_one(std::uint32_t codec, const Bytes& payload, std::uint32_t hunk_bytes, std::uint32_t unit = 2448) {
  const Built b = compressed_image({{0, payload}}, {}, hunk_bytes, unit, {codec, 0, 0, 0});
  Bytes out;
  return read_all(b.file, out, false);
}

TEST(Codecs, MalformedPayloads) {
  Rng rng(1);
  std::vector<Bytes> frames;
  for (std::uint32_t i = 0; i < 8; ++i) frames.push_back(data_frame(i, rng));
  const std::uint32_t hb = 8 * kFrame;
  const Bytes good = cd_payload(tag("cdzl"), frames, hb);
  ASSERT_EQ(read_one(tag("cdzl"), good, hb), KCHD_OK);
  struct Case {
    const char* name;
    std::uint32_t codec;
    Bytes payload;
    std::uint32_t hunk_bytes;
    std::uint32_t unit = 2448;
  };
  Bytes long_field = good;
  put_be(long_field, 1, good.size(), 2);  // sector stream runs past the payload
  Bytes short_sub = good;
  short_sub.resize(good.size() - 3);  // subcode stream cut
  std::vector<Bytes> seven(frames.begin(), frames.begin() + 7);
  Bytes sectors;
  for (const Bytes& f : frames) sectors.insert(sectors.end(), f.begin(), f.end());
  const Bytes hunk_text = text_data(4096, 9);
  Bytes zstd_short = peers::zstd_frame(Bytes(hunk_text.begin(), hunk_text.end() - 1));
  Bytes zlib_long = peers::deflate_raw(text_data(4097, 9));
  const Case cases[] = {
      {"length field past the end", tag("cdzl"), long_field, hb},
      {"subcode stream cut", tag("cdzl"), short_sub, hb},
      {"no room for the length", tag("cdzl"), Bytes{0xFF, 0x00}, hb},
      {"hunk not a whole number of frames", tag("cdzl"), good, hb - 2048, 2048},
      {"7 frames of sectors in an 8-frame hunk", tag("cdzl"), cd_payload(tag("cdzl"), seven, hb), hb},
      {"flac with a bad order byte", tag("flac"), Bytes{'X', 0, 0, 0}, 4096, 2048},
      {"flac of one byte", tag("flac"), Bytes{'L'}, 4096, 2048},
      {"zstd one byte short", tag("zstd"), zstd_short, 4096, 2048},
      {"zlib one byte long", tag("zlib"), zlib_long, 4096, 2048},
      {"lzma truncated", tag("lzma"), Bytes{0, 1, 2}, 4096, 2048},
      {"huff empty", tag("huff"), Bytes{}, 4096, 2048},
      {"cdfl of garbage", tag("cdfl"), testsupport::random_data(3000, 4), hb},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_one(c.codec, c.payload, c.hunk_bytes, c.unit), KCHD_ERR_DATA);
  }
  EXPECT_EQ(read_one(tag("xxxx"), good, hb), KCHD_ERR_UNSUPPORTED);
}

TEST(CdCodecs, ServedEndToEndByTheReader) {
  const CdDisc disc = two_track_disc();
  const Built b = cd_image(disc, 8, {3, 1, 2, 0, 2});  // cdzs, cdlz, cdfl, cdzl, cdfl
  const std::string line = serve_through_reader(b, 3);
  EXPECT_NE(line.find("\"tracks\":[{\"offset\":0,\"number\":1,\"type\":1,\"dataSize\":2352,\"subSize\":96,\"frames\":13,"
                      "\"pregap\":0,\"storedPregap\":1,\"postgap\":0,\"synthetic\":0},{\"offset\":39168,\"number\":2,"
                      "\"type\":7,\"dataSize\":2352,\"subSize\":96,\"frames\":22,\"pregap\":150,\"storedPregap\":0,"
                      "\"postgap\":0,\"synthetic\":0}]}"),
            std::string::npos)
      << line;
}

}  // namespace

// Writes small images with every codec as seed inputs for the open/read fuzz
// target (two leading bytes choose its feed size). Run on demand:
//   KCHD_SEED_DIR=fuzz/seeds/fuzz_chd_open test_chd --gtest_also_run_disabled_tests --gtest_filter='*Seeds*'
TEST(Seeds, DISABLED_WriteFuzzSeeds) {
  const char* dir = std::getenv("KCHD_SEED_DIR");
  ASSERT_NE(dir, nullptr);
  auto save = [&](const std::string& name, const Bytes& file) {
    Bytes seed{0, 200};
    seed.insert(seed.end(), file.begin(), file.end());
    write_file(std::filesystem::path(dir) / name, seed);
  };
  // Track lengths are multiples of 4 frames, so no track is padded past the
  // frames the image holds. Data in the first three hunks (cdzl, cdlz, cdzs:
  // sync and parity rebuilt), audio in the last (cdfl).
  CdDisc disc;
  Rng rng(8);
  for (std::uint32_t i = 0; i < 12; ++i) disc.frames.push_back(data_frame(i, rng));
  for (std::uint32_t i = 0; i < 4; ++i) disc.frames.push_back(audio_frame(i, rng));
  disc.metadata = {{tag("CHT2"), text(cd_track(1, "MODE1_RAW", "RW", 12))},
                   {tag("CHT2"), text(cd_track(2, "AUDIO", "RW", 4, 0, "VAUDIO"))}};
  save("cd_codecs", cd_image(disc, 4, {0, 1, 3, 2}).file);
  // The same kind of disc stored uncompressed: 4 data and 4 audio frames.
  V5Image plain;
  plain.unit_bytes = kFrame;
  plain.hunk_bytes = 4 * kFrame;
  for (std::uint32_t i = 0; i < 8; ++i) {
    const Bytes f = i < 4 ? data_frame(i, rng) : audio_frame(i, rng);
    plain.data.insert(plain.data.end(), f.begin(), f.end());
  }
  plain.metadata = {{tag("CHT2"), text(cd_track(1, "MODE1_RAW", "RW", 4))},
                    {tag("CHT2"), text(cd_track(2, "AUDIO", "NONE", 4, 0, "VAUDIO"))}};
  save("cd_v5", v5_image(plain));
  const std::uint32_t hb = 4096;
  const std::array<std::uint32_t, 4> tags = {tag("zlib"), tag("lzma"), tag("huff"), tag("zstd")};
  const Bytes src = text_data(hb, 3);
  std::vector<std::pair<int, Bytes>> hunks;
  Bytes data;  // every hunk decodes to src: its CRC-16 is in the map
  for (int slot = 0; slot < 4; ++slot) {
    hunks.emplace_back(slot, compress(tags[static_cast<std::size_t>(slot)], src, hb));
    data.insert(data.end(), src.begin(), src.end());
  }
  save("general_codecs", compressed_image(hunks, data, hb, 2048, tags).file);
}
