// Replays fuzz/seeds/<target>/<name> the way each target reads its input and
// checks that the seed does what its name promises: images open and read (the
// CD ones through all four CD codecs, with sector reads whose Mode 1 sync and
// parity were rebuilt), streams decode to their end, request streams are
// served. A seed that is silently refused would leave its paths to chance.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "cd_ecc.h"
#include "chd_drive.h"
#include "cue.h"
#include "chd_image.h"
#include "encoding_deflate.h"
#include "encoding_huffman.h"
#include "encoding_kzstd.h"
#include "inflate_driver.h"
#include "k7z_lzma.h"
#include "kchd_internal.h"
#include "kflac.h"
#include "request_loop.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Bytes;
using namespace testsupport::chd;

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The codec tags the map's entries use (version 5 kinds 0 to 3 name a compressor slot).
std::set<std::uint32_t> codecs_used(const kchd* h) {
  std::set<std::uint32_t> tags;
  for (std::uint32_t i = 0; i < h->info.hunk_count; ++i) {
    const kchd_map_entry& e = h->map[i];
    if (h->info.version == 5 && e.kind <= 3) tags.insert(h->info.compressors[e.kind]);
  }
  return tags;
}

// A Mode 1 frame whose sync pattern and parity are as ECMA-130 builds them.
bool mode1_sector_intact(const std::uint8_t* frame) {
  static constexpr std::uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  std::uint8_t copy[2352];
  std::memcpy(copy, frame, sizeof copy);
  kchd_ecc_regenerate(copy);
  return std::memcmp(frame, kSync, 12) == 0 && std::memcmp(frame, copy, sizeof copy) == 0;
}

// Two bytes choose the feed size, the rest is the image file.
void check_chd_open(const std::string& name, const Bytes& seed) {
  ASSERT_GE(seed.size(), 2u);
  const Bytes file(seed.begin() + 2, seed.end());
  Handle h;
  ASSERT_EQ(open_image(h, file, 1 + seed[0] * std::size_t{64} + seed[1]), KCHD_OK);
  const struct kchd_info& info = *kchd_info(h);
  Bytes all(info.logical_bytes);
  ASSERT_EQ(read_image(h, file, 0, all.data(), all.size()), KCHD_OK);
  if (starts_with(name, "v4")) { EXPECT_EQ(info.version, 4u); }
  if (starts_with(name, "dvd")) { EXPECT_NE(kchd_metadata_find(h, tag("DVD "), 0), nullptr); }
  if (name == "general_codecs") {
    EXPECT_EQ(codecs_used(h), (std::set<std::uint32_t>{tag("zlib"), tag("lzma"), tag("huff"), tag("zstd")}));
  }
  if (!starts_with(name, "cd")) return;
  ASSERT_GT(kchd_track_count(h), 0u);
  // The fuzz target's sector read: frames 0 to 3.
  std::uint64_t extent = 0;
  ASSERT_EQ(kchd_read_extent(h, 0, 4, &extent), KCHD_OK);
  Bytes sectors(extent);
  ASSERT_EQ(kchd_read_sectors_begin(h, 0, 4, sectors.data(), sectors.size()), KCHD_OK);
  ASSERT_EQ(drive(h, file, 1 << 20, kchd_read_step), KCHD_OK);
  if (name == "cd_codecs") {
    EXPECT_EQ(codecs_used(h), (std::set<std::uint32_t>{tag("cdzl"), tag("cdlz"), tag("cdzs"), tag("cdfl")}));
    // Stored without sync and parity: intact only when rebuilt.
    for (std::uint32_t f = 0; f < 4; ++f) EXPECT_TRUE(mode1_sector_intact(sectors.data() + f * 2448)) << f;
  }
}

// Byte 0: wrapper (raw, zlib, gzip, detect) and stop-at-block; byte 1 spans.
void check_inflate_split(const std::string& name, const Bytes& seed) {
  ASSERT_GE(seed.size(), 3u);
  static constexpr const char* kModes[4] = {"raw", "zlib", "gzip", "detect"};
  static constexpr std::int32_t kWindowBits[4] = {-15, 15, 31, 47};
  EXPECT_TRUE(starts_with(name, kModes[seed[0] & 3])) << "mode " << (seed[0] & 3);
  EXPECT_EQ((seed[0] & 4) != 0, contains(name, "stop"));
  const auto r = fuzz_inflate::decode(seed.data() + 2, seed.size() - 2, kWindowBits[seed[0] & 3], 64 * 1024, nullptr,
                                      0, (seed[0] & 4) != 0);
  EXPECT_EQ(r.code, KINFLATE_END);
}

// Mode 0 compresses the payload with zlib (always decodable); mode 1 is a raw
// stream that zlib must decode completely, or the target skips it.
void check_inflate_zlib(const std::string& name, const Bytes& seed) {
  ASSERT_GE(seed.size(), 4u);
  const unsigned mode = seed[0] & 1;
  EXPECT_EQ(mode, starts_with(name, "raw") ? 1u : 0u);
  if (mode == 0) {
    EXPECT_TRUE(starts_with(name, "compress"));
    if (contains(name, "gzip")) { EXPECT_EQ((seed[0] >> 1) % 3, 2u); }
    return;
  }
  Bytes reference(256 * 1024);
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
  z.next_in = const_cast<Bytef*>(seed.data() + 3);
  z.avail_in = static_cast<uInt>(seed.size() - 3);
  z.next_out = reference.data();
  z.avail_out = static_cast<uInt>(reference.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  reference.resize(z.total_out);
  inflateEnd(&z);
  const auto ours = fuzz_inflate::decode(seed.data() + 3, seed.size() - 3, -15, 256 * 1024, nullptr, 0, false);
  EXPECT_EQ(ours.code, KINFLATE_END);
  EXPECT_EQ(ours.out, reference);
}

// Byte 0 mode: 0 "huff" block, 1 map table, 2 A/V tables, 3 any shape.
void check_huffman(const std::string& name, const Bytes& seed) {
  ASSERT_GE(seed.size(), 5u);
  static std::uint16_t lookup[1u << 16];
  const std::uint32_t mode = seed[0] & 3;
  const std::uint32_t out_len = (std::uint32_t{seed[1]} << 8) | seed[2];
  const std::uint8_t* data = seed.data() + 4;
  khuff_dec dec;
  khuff_bits br;
  khuff_bits_init(&br, data, seed.size() - 4);
  switch (mode) {
    case 0: {
      EXPECT_TRUE(starts_with(name, "huff"));
      ASSERT_EQ(khuff_dec_init(&dec, 256, 16, lookup, 1u << 16), 0);
      Bytes out(out_len + 1);
      EXPECT_EQ(khuff_decode_block(&dec, &br, out.data(), out_len), 0);
      break;
    }
    case 1:
    case 2:
      EXPECT_TRUE(starts_with(name, mode == 1 ? "map" : "av"));
      for (std::uint32_t t = 0; t < (mode == 1 ? 1u : 3u); ++t) {
        if (mode == 1) ASSERT_EQ(khuff_dec_init(&dec, 16, 8, lookup, 256), 0);
        else ASSERT_EQ(khuff_dec_init(&dec, 272, 16, lookup, 1u << 16), 0);
        ASSERT_EQ(khuff_read_tree_rle(&dec, &br), 0) << "table " << t;
        khuff_bits_flush(&br);
      }
      break;
    default: {
      const std::uint32_t max_bits = 1 + (seed[3] & 15);
      const std::uint32_t num_codes = 1 + ((std::uint32_t{seed[1]} << 3 | (seed[3] >> 4)) & 2047);
      ASSERT_EQ(khuff_dec_init(&dec, num_codes, max_bits, lookup, std::uint64_t{1} << max_bits), 0);
      const bool rle = (seed[0] & 4) != 0;
      EXPECT_EQ(rle, contains(name, "rle"));
      EXPECT_EQ(rle ? khuff_read_tree_rle(&dec, &br) : khuff_read_tree_packed(&dec, &br), 0);
    }
  }
}

// Eight bytes of parameters, then raw FLAC frames, decoded in one span.
void check_flac(const std::string& name, const Bytes& seed) {
  ASSERT_GE(seed.size(), 9u);
  kflac_params p;
  p.sample_rate = 44100;
  p.channels = 1 + (seed[0] & 7);
  p.bits_per_sample = 1 + (seed[1] & 31);
  p.max_block_size = (seed[2] & 0x80) ? 65535 : 1 + ((seed[2] & 0x7F) << 8 | seed[3]);
  EXPECT_EQ(p.channels, starts_with(name, "mono") ? 1u : 2u);
  EXPECT_TRUE(name.size() >= 2 && name.substr(name.size() - std::to_string(p.bits_per_sample).size()) ==
                                       std::to_string(p.bits_per_sample));
  // Output of the kind and size the seed chooses, input in one span.
  const bool as_float = (seed[4] & 1) != 0;
  const std::uint64_t capacity = 1 + (seed[5] | (seed[6] & 0x1F) << 8);
  kflac* f = kflac_new_raw(&p);
  ASSERT_NE(f, nullptr);
  std::vector<std::int16_t> s16(capacity * p.channels);
  std::vector<float> f32(capacity * p.channels);
  auto new_output = [&] {
    if (as_float) {
      kflac_set_out_f32(f, f32.data(), capacity);
    } else {
      kflac_set_out_s16(f, s16.data(), capacity);
    }
  };
  new_output();
  kflac_set_in(f, seed.data() + 8, seed.size() - 8);
  kflac_set_eof(f);
  std::uint64_t total = 0, written = 0;
  int rc = 0;
  for (int steps = 0; steps < 100000 && rc == 0; ++steps) {
    std::uint64_t frames = 0;
    rc = kflac_process(f, nullptr, &frames);
    total += frames;
    written += frames;
    if (rc == 0 && frames == 0 && written == capacity) {
      new_output();
      written = 0;
    } else if (rc == 0 && frames == 0) {
      break;
    }
  }
  kflac_free(f);
  EXPECT_EQ(rc, 1) << total;
  EXPECT_GT(total, 0u);
}

// Three bytes of capacity, then one Zstandard frame.
void check_kzstd_decode(const std::string&, const Bytes& seed) {
  ASSERT_GE(seed.size(), 4u);
  const std::uint64_t capacity = seed[0] | std::uint64_t{seed[1]} << 8 | (std::uint64_t{seed[2]} & 0x1F) << 16;
  Bytes out(capacity + 1);
  std::uint64_t size = 0;
  EXPECT_EQ(kzstd_decode(out.data(), capacity, seed.data() + 3, seed.size() - 3, &size), 1);
}

// One byte of level and flags, then the data libzstd compresses.
void check_kzstd_roundtrip(const std::string& name, const Bytes& seed) {
  ASSERT_GE(seed.size(), 2u);
  const int level = static_cast<int>(seed[0] % 27) - 7;
  if (name == "fast") { EXPECT_LT(level, 0); }
  if (std::isdigit(static_cast<unsigned char>(name.back()))) { EXPECT_EQ(std::to_string(level), name.substr(name.size() - std::to_string(level).size())); }
}

// Property byte, three bytes of output size, a dictionary exponent, the stream.
void check_lzma(const std::string& name, const Bytes& seed) {
  ASSERT_GE(seed.size(), 6u);
  const std::uint32_t out_size = seed[1] | seed[2] << 8 | (seed[3] & 0x0F) << 16;
  const std::uint32_t dict = 1u << (seed[4] % 32);
  const std::uint8_t props[5] = {seed[0], static_cast<std::uint8_t>(dict), static_cast<std::uint8_t>(dict >> 8),
                                 static_cast<std::uint8_t>(dict >> 16), static_cast<std::uint8_t>(dict >> 24)};
  const auto named = [&](const char* key, unsigned value) {
    const auto at = name.find(key);
    if (at != std::string::npos) { EXPECT_EQ(name[at + std::strlen(key)] - '0', static_cast<int>(value)) << key; }
  };
  named("lc", seed[0] % 9);
  named("lp", seed[0] / 9 % 5);
  named("pb", seed[0] / 45);
  klzma_dec dec;
  ASSERT_EQ(klzma_dec_init(&dec, props), 0);
  Bytes out(out_size + 1);
  EXPECT_EQ(klzma_dec_decode(&dec, out.data(), out_size, seed.data() + 5, seed.size() - 5), 0);
}

// Byte 0 chooses the read size; every seed serves at least one request of
// the fuzz target's 10000-byte image.
void check_reader_requests(const std::string&, const Bytes& seed) {
  ASSERT_GE(seed.size(), 2u);
  struct Io {
    std::string_view input;
    int served = 0;
    long read(std::uint8_t* into, std::size_t capacity) {
      const std::size_t n = std::min(capacity, input.size());
      std::memcpy(into, input.data(), n);
      input.remove_prefix(n);
      return static_cast<long>(n);
    }
    bool answer(const reader::Request&) { return ++served > 0; }
    bool flush() { return true; }
  } io{std::string_view(reinterpret_cast<const char*>(seed.data()) + 1, seed.size() - 1)};
  reader::run_request_loop(10000, io);
  EXPECT_GT(io.served, 0);
}

// The A/V codec and its fuzz target come with their own header; the checker is
// built wherever that header is.
#if __has_include("avhuff.h")
#define KCHD_HAS_AV_CODEC 1
// Three bytes of destination length, then one compressed A/V hunk: it must
// decode and its frame parse; "no_audio" has no samples, the audio codings some.
void check_avhuff(const std::string& name, const Bytes& seed) {
  ASSERT_GE(seed.size(), 4u);
  const std::uint32_t length = ((std::uint32_t{seed[0]} << 16) | (std::uint32_t{seed[1]} << 8) | seed[2]) & 0xFFFFF;
  Bytes out(length);
  Handle h;
  ASSERT_EQ(kchd_decode_avhuff(h, seed.data() + 3, static_cast<std::uint32_t>(seed.size() - 3), out.data(), length),
            0);
  kchd_av_frame frame;
  ASSERT_EQ(kchd_av_parse(out.data(), out.size(), &frame), 0);
  const bool audio = frame.channels > 0 && frame.samples > 0;
  if (name == "no_audio") {
    EXPECT_FALSE(audio);
  } else if (name == "flac" || name == "huffman" || name == "raw") {
    EXPECT_TRUE(audio);
  }
}
#endif

// The programs' core takes a whole image file: it opens and every logical
// byte reads back; CD seeds carry tracks.
void check_app_core(const std::string& name, const Bytes& seed) {
  Handle h;
  ASSERT_EQ(open_image(h, seed), KCHD_OK);
  const struct kchd_info& info = *kchd_info(h);
  Bytes all(info.logical_bytes);
  ASSERT_EQ(read_image(h, seed, 0, all.data(), all.size()), KCHD_OK);
  if (starts_with(name, "v4")) { EXPECT_EQ(info.version, 4u); }
  if (starts_with(name, "cd")) { EXPECT_GT(kchd_track_count(h), 0u); }
}

// Stream-mode FLAC seeds: two control bytes, then a native stream (optionally
// behind an ID3v2 tag) with its marker.
void check_flac_stream(const std::string& name, const Bytes& seed) {
  ASSERT_GT(seed.size(), 6u);
  const std::string stream(seed.begin() + 2, seed.end());
  if (name.find("id3") != std::string::npos) { EXPECT_EQ(stream.rfind("ID3", 0), 0u); }
  EXPECT_NE(stream.find("fLaC"), std::string::npos);
}

// Round-trip targets accept any bytes as the data to compress.
void check_round_trip(const std::string&, const Bytes& seed) { EXPECT_FALSE(seed.empty()); }

// DAT seeds are XML data files.
void check_dat(const std::string&, const Bytes& seed) {
  EXPECT_NE(std::string(seed.begin(), seed.end()).find("<datafile"), std::string::npos);
}

// CUE sheets parse to their last line; the target looks for the files they
// name under a directory that does not exist, so the parse stops there.
void check_cue(const std::string&, const Bytes& seed) {
  std::vector<app::CueTrack> tracks;
  std::string why;
  EXPECT_FALSE(app::parse_cue(std::string(seed.begin(), seed.end()), "/nonexistent-cue-fuzz", tracks, why));
  EXPECT_TRUE(contains(why, "no such file")) << why;
}

using Check = std::function<void(const std::string&, const Bytes&)>;

TEST(FuzzSeeds, EverySeedDoesWhatItsNameSays) {
  const std::map<std::string, Check> checks = {
      {"fuzz_chd_open", check_chd_open},
      {"fuzz_inflate_split", check_inflate_split},
      {"fuzz_inflate_zlib", check_inflate_zlib},
      {"huffman_fuzz", check_huffman},
      {"kflac_raw_fuzz", check_flac},
      {"kzstd_decode_fuzz", check_kzstd_decode},
      {"kzstd_roundtrip_fuzz", check_kzstd_roundtrip},
      {"lzma_decode_fuzz", check_lzma},
      {"fuzz_reader_requests", check_reader_requests},
      {"fuzz_app_core", check_app_core},
      {"kflac_stream_fuzz", check_flac_stream},
      {"fuzz_deflate_roundtrip", check_round_trip},
      {"kzstd_encode_fuzz", check_round_trip},
      {"fuzz_dat_file", check_dat},
      {"fuzz_cue", check_cue},
#ifdef KCHD_HAS_AV_CODEC
      {"fuzz_avhuff", check_avhuff},
#endif
  };
  int replayed = 0;
  for (const auto& target : fs::directory_iterator(KCHD_SEED_ROOT)) {
    const std::string name = target.path().filename().string();
    const auto check = checks.find(name);
    if (check == checks.end()) {
      ADD_FAILURE() << "seeds of an unknown fuzz target: " << name;
      continue;
    }
    for (const auto& seed : fs::directory_iterator(target.path())) {
      SCOPED_TRACE(name + "/" + seed.path().filename().string());
      check->second(seed.path().filename().string(), testsupport::read_file(seed.path()));
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
