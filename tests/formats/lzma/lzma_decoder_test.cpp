// Raw LZMA decoder: properties, argument checks, differential decoding of
// liblzma streams, and malformed streams built packet by packet.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cstring>
#include <memory>
#include <string>

#include "k7z_lzma.h"
#include "lzma_decoder_internal.h"
#include "lzma_reference.h"
#include "match_copy.h"
#include "packet_writer.h"
#include "quick_mode.h"
#include "test_support.h"

namespace {

using lzmatest::EncodeParams;
using lzmatest::PacketWriter;
using testsupport::Bytes;

using lzmatest::kQuick;

std::unique_ptr<klzma_dec> new_decoder() { return std::make_unique<klzma_dec>(); }

// Decodes `stream` (copied to a buffer of exactly its size, so a sanitizer
// sees any read past it) into `out_size` bytes.
int decode(klzma_dec& dec, const Bytes& props, const Bytes& stream, std::size_t out_size, Bytes& out) {
  if (klzma_dec_init(&dec, props.data()) != 0) return 100;
  Bytes in(stream);
  in.shrink_to_fit();
  out.assign(out_size, 0xAA);
  return klzma_dec_decode(&dec, out.data(), out.size(), in.data(), in.size());
}

int decode(const Bytes& props, const Bytes& stream, std::size_t out_size, Bytes& out) {
  auto dec = new_decoder();
  return decode(*dec, props, stream, out_size, out);
}

Bytes props_for(std::uint32_t lc, std::uint32_t lp, std::uint32_t pb, std::uint32_t dict) {
  return {static_cast<std::uint8_t>(lc + 9 * lp + 45 * pb), static_cast<std::uint8_t>(dict),
          static_cast<std::uint8_t>(dict >> 8), static_cast<std::uint8_t>(dict >> 16),
          static_cast<std::uint8_t>(dict >> 24)};
}

Bytes sample(int kind, std::size_t size, std::uint32_t seed = 7) {
  switch (kind) {
    case 0: return testsupport::text_data(size, seed);
    case 1: return testsupport::binary_data(size, seed);
    case 2: return testsupport::random_data(size, seed);
    default: return testsupport::repetitive_data(size, seed);
  }
}
const char* const kKindNames[] = {"text", "binary", "random", "repetitive"};

// Text, binary and repetitive data back to back: literals, matched literals,
// short and long matches and all repeat kinds in one stream.
Bytes mixed(std::size_t size, std::uint32_t seed) {
  Bytes out = sample(0, size / 3, seed);
  for (int kind : {1, 3}) {
    Bytes part = sample(kind, size / 3, seed + kind);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// Encodes with liblzma, decodes with ours, compares.
void expect_round_trip(const Bytes& data, const EncodeParams& p, const std::string& what) {
  const Bytes stream = lzmatest::reference_encode(data, p);
  Bytes out;
  ASSERT_EQ(decode(lzmatest::properties_of(p), stream, data.size(), out), 0) << what;
  ASSERT_TRUE(out == data) << what;
}

TEST(LzmaProperties, ByteAndDictionaryRules) {
  struct Case {
    std::uint8_t byte;
    int result;
    std::uint32_t lc, lp, pb;
  };
  const Case cases[] = {
      {0x5D, 0, 3, 0, 2}, {0, 0, 0, 0, 0},  {4, 0, 4, 0, 0},   {36, 0, 0, 4, 0},  {180, 0, 0, 0, 4},
      {216, 0, 0, 4, 4},  {184, 0, 4, 0, 4}, {21, -2, 0, 0, 0}, {5, -2, 0, 0, 0},  {13, -2, 0, 0, 0},
      {224, -2, 0, 0, 0}, {225, -2, 0, 0, 0}, {255, -2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    klzma_dec dec{};
    dec.lc = 77;  // a failed init leaves the record alone
    const std::uint8_t props[5] = {c.byte, 0, 0, 1, 0};
    ASSERT_EQ(klzma_dec_init(&dec, props), c.result) << int(c.byte);
    if (c.result != 0) {
      EXPECT_EQ(dec.lc, 77u);
      continue;
    }
    EXPECT_EQ(dec.lc, c.lc) << int(c.byte);
    EXPECT_EQ(dec.lp, c.lp) << int(c.byte);
    EXPECT_EQ(dec.pb, c.pb) << int(c.byte);
    EXPECT_EQ(dec.dict_size, 65536u);
  }
  const std::pair<std::uint32_t, std::uint32_t> dicts[] = {
      {0, 4096}, {100, 4096}, {4095, 4096}, {4096, 4096}, {4097, 4097}, {0xFFFFFFFF, 0xFFFFFFFF}};
  for (auto [given, stored] : dicts) {
    klzma_dec dec{};
    ASSERT_EQ(klzma_dec_init(&dec, props_for(3, 0, 2, given).data()), 0);
    EXPECT_EQ(dec.dict_size, stored) << given;
  }
  klzma_dec dec{};
  EXPECT_EQ(klzma_dec_init(nullptr, props_for(3, 0, 2, 4096).data()), -2);
  EXPECT_EQ(klzma_dec_init(&dec, nullptr), -2);
}

TEST(LzmaDecode, ArgumentChecks) {
  const Bytes data = sample(0, 1000);
  const Bytes stream = lzmatest::reference_encode(data, {});
  auto dec = new_decoder();
  ASSERT_EQ(klzma_dec_init(dec.get(), props_for(3, 0, 2, 1 << 20).data()), 0);
  Bytes out(data.size());
  EXPECT_EQ(klzma_dec_decode(nullptr, out.data(), out.size(), stream.data(), stream.size()), -2);
  EXPECT_EQ(klzma_dec_decode(dec.get(), nullptr, out.size(), stream.data(), stream.size()), -2);
  EXPECT_EQ(klzma_dec_decode(dec.get(), out.data(), out.size(), nullptr, stream.size()), -2);
  EXPECT_EQ(klzma_dec_decode(dec.get(), out.data(), 1ull << 32, stream.data(), stream.size()), -2);
  // Size 0 reads nothing: even an empty or invalid input is fine.
  const std::uint8_t bad[1] = {0xFF};
  EXPECT_EQ(klzma_dec_decode(dec.get(), out.data(), 0, bad, 0), 0);
  // Inputs of 0..4 bytes cannot hold the initial code.
  for (std::size_t n = 0; n <= 4; ++n) {
    Bytes in(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
    in.push_back(0);  // keeps data() valid for n == 0
    EXPECT_EQ(klzma_dec_decode(dec.get(), out.data(), out.size(), in.data(), n), -1) << n;
  }
  Bytes first_not_zero = stream;
  first_not_zero[0] = 1;
  EXPECT_EQ(klzma_dec_decode(dec.get(), out.data(), out.size(), first_not_zero.data(), first_not_zero.size()), -1);
  // A record whose properties were never set, or were damaged, is refused.
  klzma_dec raw{};
  raw.lc = 5;
  raw.dict_size = 4096;
  EXPECT_EQ(klzma_dec_decode(&raw, out.data(), out.size(), stream.data(), stream.size()), -2);
  // After all of the above the record still decodes.
  EXPECT_EQ(klzma_dec_decode(dec.get(), out.data(), out.size(), stream.data(), stream.size()), 0);
  EXPECT_TRUE(out == data);
}

// Every accepted literal and position setting: lc + lp <= 4, pb 0..4.
TEST(LzmaDifferential, AllLcLpPb) {
  const Bytes data = mixed(kQuick ? 6000 : 24000, 11);
  int n = 0;
  for (std::uint32_t lc = 0; lc <= 4; ++lc)
    for (std::uint32_t lp = 0; lc + lp <= 4; ++lp)
      for (std::uint32_t pb = 0; pb <= 4; ++pb, ++n) {
        EncodeParams p{.preset = 1, .lc = lc, .lp = lp, .pb = pb, .dict_size = 1u << 16, .end_marker = n % 2 == 1};
        expect_round_trip(data, p, "lc " + std::to_string(lc) + " lp " + std::to_string(lp) + " pb " +
                                       std::to_string(pb));
      }
}

// Presets 0..9 (and the extreme variant of two of them) on each data kind;
// every preset and every kind is tried with and without the end marker.
TEST(LzmaDifferential, PresetsAndDataKinds) {
  const std::size_t size = kQuick ? 20000 : 64000;
  for (int kind = 0; kind < 4; ++kind) {
    const Bytes data = sample(kind, size, 20 + kind);
    for (std::uint32_t preset : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 0u | LZMA_PRESET_EXTREME,
                                 6u | LZMA_PRESET_EXTREME}) {
      // Presets 5..9 use dictionaries of 8 to 64 MiB (7..9 differ from 6 in
      // nothing else); the 1 MiB default gives the same streams here.
      const std::uint32_t level = preset & LZMA_PRESET_LEVEL_MASK;
      const EncodeParams p{.preset = preset, .end_marker = (level + kind) % 2 == 1};
      expect_round_trip(data, p, std::string(kKindNames[kind]) + " preset " + std::to_string(preset) +
                                     (p.end_marker ? " eopm" : ""));
    }
  }
}

// Small dictionaries over data with repeats further back than the dictionary:
// matches reach exactly up to the dictionary size, never beyond.
TEST(LzmaDifferential, DictionarySizes) {
  Bytes data;
  const std::size_t block = kQuick ? 150000 : 700000;
  for (std::uint32_t seed = 1; data.size() < (kQuick ? 500000u : 3000000u); ++seed) {
    Bytes part = mixed(block, seed % 3);  // repeats at distances of 1 and 3 blocks
    data.insert(data.end(), part.begin(), part.end());
  }
  for (std::uint32_t dict : {4096u, 65536u, 1u << 20, 3u << 20}) {
    EncodeParams p{.preset = 0, .dict_size = dict, .end_marker = dict == 65536};
    expect_round_trip(data, p, "dict " + std::to_string(dict));
  }
  // A stream that uses 1 MiB of history, told its dictionary is 64 KiB, must
  // fail on the first longer distance.
  const EncodeParams big{.preset = 0, .dict_size = 1u << 20};
  const Bytes stream = lzmatest::reference_encode(data, big);
  Bytes out;
  EXPECT_EQ(decode(props_for(3, 0, 2, 65536), stream, data.size(), out), -1);
}

TEST(LzmaDifferential, SizesFromOneByteToMegabytes) {
  const std::size_t sizes[] = {1, 2, 3, 5, 16, 255, 4096, 19584, 65537, kQuick ? 100000u : 300000u};
  for (std::size_t size : sizes) {
    for (int kind : {0, 2, 3}) {
      EncodeParams p{.preset = size > 100000 ? 1u : 6u, .end_marker = size % 2 == 1};
      expect_round_trip(sample(kind, size, 30), p, std::to_string(size) + " " + kKindNames[kind]);
    }
  }
  // Several megabytes in one stream, with the output buffer as the only window.
  const std::size_t big = kQuick ? 1500000 : 5000000;
  for (int kind : {0, 1}) {
    expect_round_trip(sample(kind, big, 31), {.preset = 0, .dict_size = 0, .end_marker = kind == 1},
                      std::to_string(big) + " " + kKindNames[kind]);
  }
}

TEST(LzmaDecode, OutputSizeShorterOrLongerThanStream) {
  const Bytes data = mixed(30000, 40);
  const Bytes props = props_for(3, 0, 2, 1 << 23);
  for (bool eopm : {false, true}) {
    const Bytes stream = lzmatest::reference_encode(data, {.end_marker = eopm});
    Bytes out;
    for (std::size_t n : {std::size_t{1}, std::size_t{777}, data.size() / 2, data.size() - 1, data.size()}) {
      ASSERT_EQ(decode(props, stream, n, out), 0) << n;
      EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin())) << n;
    }
    // Asking one byte more runs into the end marker or the end of the input.
    EXPECT_EQ(decode(props, stream, data.size() + 1, out), -1) << eopm;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
    EXPECT_EQ(decode(props, stream, data.size() + 1000, out), -1) << eopm;
  }
}

// Cutting the input anywhere either fails or (for the last byte or so, which
// a lazily normalising decoder may not need) still gives the right output;
// nothing is ever read beyond the given bytes.
TEST(LzmaDecode, TruncatedInput) {
  const Bytes data = mixed(3000, 50);
  for (bool eopm : {false, true}) {
    const Bytes stream = lzmatest::reference_encode(data, {.end_marker = eopm});
    auto dec = new_decoder();
    for (std::size_t n = 1; n < stream.size(); ++n) {
      Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n));
      Bytes out;
      const int r = decode(*dec, props_for(3, 0, 2, 1 << 16), cut, data.size(), out);
      if (n + (eopm ? 12 : 2) <= stream.size()) {
        ASSERT_EQ(r, -1) << n;
      } else {
        ASSERT_TRUE(r == -1 || (r == 0 && out == data)) << n;
      }
    }
  }
}

TEST(LzmaDecode, RepeatedCallsAndReuse) {
  const Bytes a = sample(0, 20000, 60), b = sample(1, 9000, 61);
  const EncodeParams pa{.preset = 6}, pb{.preset = 2, .lc = 0, .lp = 4, .pb = 0};
  const Bytes sa = lzmatest::reference_encode(a, pa), sb = lzmatest::reference_encode(b, pb);
  auto dec = new_decoder();
  Bytes out1, out2, out3;
  ASSERT_EQ(decode(*dec, lzmatest::properties_of(pa), sa, a.size(), out1), 0);
  ASSERT_EQ(klzma_dec_decode(dec.get(), out1.data(), out1.size(), sa.data(), sa.size()), 0);
  ASSERT_EQ(decode(*dec, lzmatest::properties_of(pb), sb, b.size(), out2), 0);
  ASSERT_EQ(decode(*dec, lzmatest::properties_of(pa), sa, a.size(), out3), 0);
  EXPECT_TRUE(out1 == a);
  EXPECT_TRUE(out2 == b);
  EXPECT_TRUE(out3 == a);
  // A failed decode does not disturb the next one.
  Bytes bad = sa;
  bad.resize(bad.size() / 2);
  EXPECT_EQ(decode(*dec, lzmatest::properties_of(pa), bad, a.size(), out1), -1);
  ASSERT_EQ(decode(*dec, lzmatest::properties_of(pa), sa, a.size(), out1), 0);
  EXPECT_TRUE(out1 == a);
}

// Streams built packet by packet: every packet kind, every length range and
// distance slot, decoded back.
TEST(LzmaPackets, EveryPacketKind) {
  for (std::uint32_t pb : {0u, 2u}) {
    PacketWriter w(3, 0, pb);
    testsupport::Rng rng(pb + 5);
    for (int i = 0; i < 300; ++i) w.literal(static_cast<std::uint8_t>(rng.next()));
    // Lengths across the low, mid and high coders; distances across all the
    // slots that fit in 300..70000 bytes of history.
    for (std::uint32_t len : {2u, 5u, 9u, 10u, 17u, 18u, 100u, 273u}) {
      for (std::uint64_t dist : {1ull, 2ull, 3ull, 4ull, 5ull, 7ull, 13ull, 16ull, 40ull, 129ull, 300ull}) {
        w.match(dist, len);
        w.literal(static_cast<std::uint8_t>(len));  // a matched literal
        w.rep(0, len);
        w.short_rep();
      }
    }
    while (w.expected().size() < 70000) {
      w.match(1 + rng.below(static_cast<std::uint32_t>(w.expected().size())), 2 + rng.below(272));
      w.rep(static_cast<int>(rng.below(4)), 2 + rng.below(20));
      w.rep(static_cast<int>(rng.below(4)), 2 + rng.below(20));
      w.literal(static_cast<std::uint8_t>(rng.next()));
      w.short_rep();
      w.literal(static_cast<std::uint8_t>(rng.next()));
    }
    const Bytes expected = w.expected();
    const Bytes stream = w.finish();
    Bytes out;
    ASSERT_EQ(decode(props_for(3, 0, pb, 1 << 20), stream, expected.size(), out), 0) << pb;
    EXPECT_TRUE(out == expected) << pb;
  }
}

// Distances are checked against the bytes produced so far and against the
// dictionary size; the end marker is a distance like any other.
TEST(LzmaPackets, DistanceChecks) {
  const Bytes lits = sample(0, 5000, 70);
  struct Case {
    const char* name;
    std::size_t literals;
    int packet;  // 0 match, 1 rep0, 2 rep3, 3 short rep, 4 end marker
    std::uint64_t distance;
    std::uint32_t dict;
    int result;
  };
  const Case cases[] = {
      {"match at the start", 0, 0, 1, 4096, -1},
      {"rep0 at the start", 0, 1, 0, 4096, -1},
      {"rep3 at the start", 0, 2, 0, 4096, -1},
      {"short rep at the start", 0, 3, 0, 4096, -1},
      {"distance equals bytes produced", 10, 0, 10, 4096, 0},
      {"distance one beyond", 10, 0, 11, 4096, -1},
      {"far beyond", 10, 0, 3000000, 1 << 24, -1},
      {"distance equals dictionary", 5000, 0, 4096, 4096, 0},
      {"distance one beyond dictionary", 5000, 0, 4097, 4096, -1},
      {"same, larger dictionary", 5000, 0, 4097, 8192, 0},
      {"end marker", 100, 4, 0, 4096, -1},
  };
  for (const Case& c : cases) {
    PacketWriter w;
    w.literals(Bytes(lits.begin(), lits.begin() + static_cast<std::ptrdiff_t>(c.literals)));
    switch (c.packet) {
      case 0: w.match(c.distance, 5); break;
      case 1: w.rep(0, 5); break;
      case 2: w.rep(3, 5); break;
      case 3: w.short_rep(); break;
      default: w.end_marker(); break;
    }
    for (int i = 0; i < 20; ++i) w.literal('x');
    const Bytes expected = w.expected();
    const Bytes stream = w.finish();
    Bytes out;
    const std::size_t want = c.packet == 4 ? c.literals + 1 : expected.size();
    ASSERT_EQ(decode(props_for(3, 0, 2, c.dict), stream, want, out), c.result) << c.name;
    // Whatever fails, the bytes before the bad packet are intact.
    EXPECT_TRUE(std::equal(lits.begin(), lits.begin() + static_cast<std::ptrdiff_t>(c.literals), out.begin()))
        << c.name;
    if (c.result == 0) {
      EXPECT_TRUE(out == expected) << c.name;
    }
  }
}

TEST(LzmaPackets, EndMarkerEndsOnlyWhenAskedForMore) {
  const Bytes lits = sample(0, 500, 80);
  PacketWriter w;
  w.literals(lits);
  w.match(100, 40);
  const Bytes expected = w.expected();
  w.end_marker();
  const Bytes stream = w.finish();
  Bytes out;
  ASSERT_EQ(decode(props_for(3, 0, 2, 4096), stream, expected.size(), out), 0);
  EXPECT_TRUE(out == expected);
  EXPECT_EQ(decode(props_for(3, 0, 2, 4096), stream, expected.size() + 1, out), -1);
}

// Five bytes are only the initial code: they are accepted, but the first
// literal needs a sixth byte once its decisions have narrowed the range.
TEST(LzmaPackets, FiveByteInput) {
  PacketWriter w;
  w.literal(0);
  const Bytes stream = w.finish();
  ASSERT_GE(stream.size(), 6u);
  Bytes out;
  EXPECT_EQ(decode(props_for(3, 0, 2, 4096), Bytes(stream.begin(), stream.begin() + 5), 1, out), -1);
  ASSERT_EQ(decode(props_for(3, 0, 2, 4096), Bytes(stream.begin(), stream.begin() + 6), 1, out), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(decode(props_for(3, 0, 2, 4096), Bytes(5, 0), 1, out), -1);
}

// The conditional-move decision path and the plain C++ one give the same
// result and the same bytes, on valid streams and on damaged ones (where the
// partial output must agree too).
TEST(LzmaPaths, PortableAgreesWithDefault) {
  testsupport::Rng rng(95);
  for (int kind = 0; kind < 4; ++kind) {
    const Bytes data = sample(kind, kQuick ? 20000 : 60000, 96 + kind);
    for (const EncodeParams& p : {EncodeParams{.preset = 6}, EncodeParams{.preset = 1, .lc = 0, .lp = 2, .pb = 1},
                                  EncodeParams{.preset = 3, .lc = 4, .lp = 0, .pb = 4, .end_marker = true}}) {
      const Bytes stream = lzmatest::reference_encode(data, p);
      for (int variant = 0; variant < 6; ++variant) {
        Bytes in = stream;
        if (variant > 0) in[5 + rng.below(static_cast<std::uint32_t>(in.size() - 5))] ^= 1u << rng.below(8);
        auto dec = new_decoder();
        ASSERT_EQ(klzma_dec_init(dec.get(), lzmatest::properties_of(p).data()), 0);
        Bytes a(data.size(), 0), b(data.size(), 0);
        const int ra = klzma_dec_decode(dec.get(), a.data(), a.size(), in.data(), in.size());
        const int rb = k7z::lzma::decode_portable(dec.get(), b.data(), b.size(), in.data(), in.size());
        ASSERT_EQ(ra, rb) << kKindNames[kind] << " variant " << variant;
        ASSERT_TRUE(a == b) << kKindNames[kind] << " variant " << variant;
        if (variant == 0) {
          ASSERT_EQ(ra, 0);
          ASSERT_TRUE(a == data);
        }
      }
    }
  }
}

// The match copier against the byte-by-byte definition, for short and long
// distances, overlapping and not, with and without slack after the match.
TEST(LzmaMatchCopy, AgreesWithBytewiseCopy) {
  const Bytes pattern = sample(2, 400, 90);
  for (std::uint32_t dist = 1; dist <= 40; ++dist) {
    for (std::uint32_t len = 1; len <= 80; ++len) {
      for (std::uint32_t slack : {0u, 7u, 15u, 16u, 64u}) {
        Bytes buf(pattern.begin(), pattern.begin() + 100 + len + slack);
        Bytes want = buf;
        for (std::uint32_t i = 0; i < len; ++i) want[100 + i] = want[100 + i - dist];
        k7z::lzma::copy_match(buf.data() + 100, buf.data() + buf.size(), dist, len);
        // Bytes beyond the match may change; the match itself and all before may not.
        ASSERT_TRUE(std::equal(want.begin(), want.begin() + 100 + len, buf.begin()))
            << "dist " << dist << " len " << len << " slack " << slack;
      }
    }
  }
}

}  // namespace
