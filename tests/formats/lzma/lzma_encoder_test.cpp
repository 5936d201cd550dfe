// Raw LZMA encoder: every stream must decode to its input with our decoder and
// with liblzma's raw LZMA1 decoder, at every level, for the data CHD hunks
// hold; the no-gain and capacity rules; argument checks; reuse of one object;
// and pinned output bytes, so that speed work cannot change a stream unseen.
#include <gtest/gtest.h>
#include <lzma.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "k7z_lzma.h"
#include "k7z_lzma_enc.h"
#include "lzma_encoder_internal.h"
#include "lzma_prices.h"
#include "quick_mode.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

using lzmatest::kQuick;

struct EncDeleter {
  void operator()(klzma_enc* e) const { klzma_enc_free(e); }
};
using EncPtr = std::unique_ptr<klzma_enc, EncDeleter>;

EncPtr new_encoder(int level, std::uint32_t max_input = KLZMA_ENC_MAX_INPUT) {
  return EncPtr(klzma_enc_new(level, max_input));
}

// The dictionary size a CHD reader uses for a hunk of `n` bytes.
std::uint32_t hunk_dictionary(std::size_t n) {
  std::uint32_t d = 2048;
  while (d < n && d < (1u << 30)) d *= 2;
  return d;
}

// Mode 1 CD sectors as the "cdlz" codec stores their data part: sync and
// everything from the EDC on zeroed, leaving the header and the user data.
Bytes cd_sectors(std::size_t size, std::uint32_t seed) {
  const Bytes text = testsupport::text_data(size, seed);
  const Bytes code = testsupport::binary_data(size, seed + 1);
  Bytes out;
  for (std::uint32_t lba = 150; out.size() < size; ++lba) {
    Bytes sector(2352, 0);
    const std::uint32_t m = lba / 4500, s = lba / 75 % 60, f = lba % 75;
    sector[12] = static_cast<std::uint8_t>((m / 10) << 4 | m % 10);
    sector[13] = static_cast<std::uint8_t>((s / 10) << 4 | s % 10);
    sector[14] = static_cast<std::uint8_t>((f / 10) << 4 | f % 10);
    sector[15] = 1;
    const Bytes& from = lba % 3 == 0 ? code : text;
    for (std::size_t i = 0; i < 2048; ++i) sector[16 + i] = from[(lba * 2048 + i) % from.size()];
    out.insert(out.end(), sector.begin(), sector.end());
  }
  out.resize(size);
  return out;
}

Bytes long_runs(std::size_t size, std::uint32_t seed) {
  testsupport::Rng rng(seed);
  Bytes out;
  while (out.size() < size) out.insert(out.end(), 1 + rng.below(5000), static_cast<std::uint8_t>(rng.below(3)));
  out.resize(size);
  return out;
}

enum class Kind { kText, kBinary, kSectors, kRandom, kRuns, kRepetitive };
struct KindInfo {
  Kind kind;
  const char* name;
};
constexpr KindInfo kKinds[] = {{Kind::kText, "text"},     {Kind::kBinary, "binary"}, {Kind::kSectors, "sectors"},
                               {Kind::kRandom, "random"}, {Kind::kRuns, "runs"},     {Kind::kRepetitive, "repetitive"}};

Bytes sample(Kind kind, std::size_t size, std::uint32_t seed = 5) {
  switch (kind) {
    case Kind::kText:
      return testsupport::text_data(size, seed);
    case Kind::kBinary:
      return testsupport::binary_data(size, seed);
    case Kind::kSectors:
      return cd_sectors(size, seed);
    case Kind::kRandom:
      return testsupport::random_data(size, seed);
    case Kind::kRuns:
      return long_runs(size, seed);
    case Kind::kRepetitive:
      break;
  }
  return testsupport::repetitive_data(size, seed);
}

// Our decoder, given exactly the stream's bytes.
bool ours_decodes(const Bytes& stream, const Bytes& expected, std::uint32_t dict) {
  klzma_dec dec;
  const std::uint8_t props[5] = {0x5D, static_cast<std::uint8_t>(dict), static_cast<std::uint8_t>(dict >> 8),
                                 static_cast<std::uint8_t>(dict >> 16), static_cast<std::uint8_t>(dict >> 24)};
  if (klzma_dec_init(&dec, props) != 0) return false;
  Bytes in(stream);
  in.shrink_to_fit();
  Bytes out(expected.size(), 0xAA);
  return klzma_dec_decode(&dec, out.data(), out.size(), in.data(), in.size()) == 0 && out == expected;
}

// liblzma's raw LZMA1 decoder told the uncompressed size; it must reach the
// end of the stream exactly there, having read every byte.
bool liblzma_decodes(const Bytes& stream, const Bytes& expected, std::uint32_t dict) {
  lzma_options_lzma opt{};
  lzma_lzma_preset(&opt, 6);
  opt.dict_size = std::max<std::uint32_t>(dict, LZMA_DICT_SIZE_MIN);
  opt.lc = 3;
  opt.lp = 0;
  opt.pb = 2;
  opt.ext_flags = 0;
  lzma_set_ext_size(opt, expected.size());
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream strm = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&strm, filters) != LZMA_OK) return false;
  Bytes out(expected.size() + 1);
  strm.next_in = stream.data();
  strm.avail_in = stream.size();
  strm.next_out = out.data();
  strm.avail_out = out.size();
  const lzma_ret ret = lzma_code(&strm, LZMA_FINISH);
  const std::size_t produced = out.size() - strm.avail_out;
  lzma_end(&strm);
  out.resize(produced);
  return ret == LZMA_STREAM_END && out == expected;
}

// The stream klzma_encode makes, or nothing for NO_GAIN; fails the test on
// any other result.
std::optional<Bytes> encode(klzma_enc* enc, const Bytes& data, std::uint32_t dict, std::uint64_t capacity) {
  // Room for the capacity when it is not absurd; a stream never needs more
  // than twice its input.
  Bytes out(std::min<std::uint64_t>(capacity, 2 * data.size() + 64) + 16, 0xEE);
  std::uint64_t n = 12345;
  const int r = klzma_encode(enc, data.data(), data.size(), dict, out.data(), capacity, &n);
  EXPECT_TRUE(r == KLZMA_ENC_OK || r == KLZMA_ENC_NO_GAIN) << r;
  // Nothing is written past the capacity.
  for (std::uint64_t i = std::min<std::uint64_t>(capacity, out.size()); i < out.size(); ++i)
    EXPECT_EQ(out[i], 0xEE) << i;
  if (r != KLZMA_ENC_OK) {
    EXPECT_EQ(n, 0u);
    return std::nullopt;
  }
  EXPECT_LE(n, capacity);
  EXPECT_LT(n, data.size());
  out.resize(n);
  return out;
}

// The stream regardless of gain.
Bytes encode_any(klzma_enc* enc, const Bytes& data, std::uint32_t dict) {
  Bytes out(data.size() * 2 + 64);
  std::uint64_t n = 0;
  EXPECT_EQ(k7z::lzma::encode_unchecked(enc, data.data(), data.size(), dict, out.data(), out.size(), &n), 0);
  out.resize(n);
  return out;
}

void expect_decodes(const Bytes& stream, const Bytes& data, std::uint32_t dict, const std::string& what) {
  EXPECT_TRUE(ours_decodes(stream, data, dict)) << what;
  EXPECT_TRUE(liblzma_decodes(stream, data, dict)) << what;
}

// Sizes around the length coder's limits (273 is the longest match), the
// two usual CD hunk shapes, and a few beyond.
TEST(LzmaEncoder, RoundTripEveryLevelAndKind) {
  const std::size_t sizes[] = {1, 2, 4, 5, 6, 100, 273, 274, 2048, 16384, 19584, kQuick ? 40000u : 100000u};
  for (int level = KLZMA_ENC_LEVEL_MIN; level <= KLZMA_ENC_LEVEL_MAX; ++level) {
    EncPtr enc = new_encoder(level, 1u << 17);
    ASSERT_TRUE(enc);
    for (const KindInfo& k : kKinds) {
      for (std::size_t size : sizes) {
        const Bytes data = sample(k.kind, size, static_cast<std::uint32_t>(size));
        const std::uint32_t dict = hunk_dictionary(size);
        const std::string what = std::string(k.name) + " " + std::to_string(size) + " level " + std::to_string(level);
        expect_decodes(encode_any(enc.get(), data, dict), data, dict, what);
        const std::optional<Bytes> stream = encode(enc.get(), data, dict, klzma_enc_bound(size));
        // A stream is never smaller than 5 bytes; random data does not shrink.
        const bool gain_expected = size >= 100 && k.kind != Kind::kRandom;
        ASSERT_EQ(stream.has_value(), gain_expected) << what;
        if (stream) expect_decodes(*stream, data, dict, what);
      }
    }
  }
}

// A megabyte, the largest input, at a few levels.
TEST(LzmaEncoder, RoundTripMegabyte) {
  const std::size_t size = KLZMA_ENC_MAX_INPUT;
  const int levels[] = {0, 3, KLZMA_ENC_LEVEL_DEFAULT};
  for (int level : levels) {
    EncPtr enc = new_encoder(level);
    ASSERT_TRUE(enc);
    for (Kind kind : {Kind::kSectors, Kind::kRepetitive}) {
      if (kQuick && kind == Kind::kSectors && level != 0) continue;
      const Bytes data = sample(kind, size);
      const std::optional<Bytes> stream = encode(enc.get(), data, 1u << 20, size);
      ASSERT_TRUE(stream) << level;
      expect_decodes(*stream, data, 1u << 20, "level " + std::to_string(level));
    }
  }
}

// Distances stay within the dictionary size given, even when the input is
// larger and repeats itself from further back.
TEST(LzmaEncoder, MatchesStayWithinTheDictionary) {
  const Bytes block = testsupport::random_data(5000, 9);
  Bytes data;
  for (int i = 0; i < 6; ++i) data.insert(data.end(), block.begin(), block.end());  // period 5000
  const Bytes runs = long_runs(20000, 3);
  for (int level : {1, 3, 5, 9}) {
    EncPtr enc = new_encoder(level);
    // Period 5000 with a 4096-byte dictionary: no match reaches the copy (our
    // decoder refuses any distance beyond its dictionary).
    const std::optional<Bytes> near = encode(enc.get(), data, 4096, data.size());
    if (near) expect_decodes(*near, data, 4096, "dictionary 4096");
    // A dictionary of exactly the period: every copy is one match away.
    const std::optional<Bytes> stream = encode(enc.get(), data, 5000, data.size());
    ASSERT_TRUE(stream) << level;
    EXPECT_LT(stream->size(), 6000u) << level;
    expect_decodes(*stream, data, 5000, "dictionary 5000");
    // The smallest dictionary, 1 byte: runs still shrink (distance 1).
    const std::optional<Bytes> tiny = encode(enc.get(), runs, 1, runs.size());
    ASSERT_TRUE(tiny) << level;
    expect_decodes(*tiny, runs, 1, "dictionary 1");
  }
}

// The capacity is the largest stream the caller takes: one byte less than
// the stream gives NO_GAIN without writing past it, exactly the stream's
// size gives the same bytes.
TEST(LzmaEncoder, CapacityAndNoGain) {
  const Bytes data = sample(Kind::kText, 19584);
  for (int level : {0, 2, 4, int{KLZMA_ENC_LEVEL_DEFAULT}}) {
    EncPtr enc = new_encoder(level);
    const std::optional<Bytes> full = encode(enc.get(), data, 32768, data.size());
    ASSERT_TRUE(full);
    const std::uint64_t n = full->size();
    for (std::uint64_t capacity : {n - 1, n / 2, std::uint64_t{5}, std::uint64_t{4}, std::uint64_t{0}})
      EXPECT_FALSE(encode(enc.get(), data, 32768, capacity)) << level << " " << capacity;
    for (std::uint64_t capacity : {n, n + 1, std::uint64_t{1} << 40}) {
      const std::optional<Bytes> again = encode(enc.get(), data, 32768, capacity);
      ASSERT_TRUE(again) << capacity;
      EXPECT_TRUE(*again == *full) << capacity;
    }
    EXPECT_EQ(klzma_enc_bound(data.size()), data.size());
  }
}

TEST(LzmaEncoder, ArgumentChecks) {
  EXPECT_EQ(klzma_enc_new(-1, 1000), nullptr);
  EXPECT_EQ(klzma_enc_new(10, 1000), nullptr);
  EXPECT_EQ(klzma_enc_new(5, 0), nullptr);
  EXPECT_EQ(klzma_enc_new(5, KLZMA_ENC_MAX_INPUT + 1), nullptr);
  klzma_enc_free(nullptr);

  EncPtr enc = new_encoder(KLZMA_ENC_LEVEL_DEFAULT, 4096);
  ASSERT_TRUE(enc);
  const Bytes data = sample(Kind::kText, 4097);
  Bytes out(8192);
  std::uint64_t n = 7;
  EXPECT_EQ(klzma_encode(nullptr, data.data(), 100, 4096, out.data(), out.size(), &n), KLZMA_ENC_BAD_ARG);
  EXPECT_EQ(klzma_encode(enc.get(), nullptr, 100, 4096, out.data(), out.size(), &n), KLZMA_ENC_BAD_ARG);
  EXPECT_EQ(klzma_encode(enc.get(), data.data(), 100, 4096, nullptr, out.size(), &n), KLZMA_ENC_BAD_ARG);
  EXPECT_EQ(klzma_encode(enc.get(), data.data(), 100, 4096, out.data(), out.size(), nullptr), KLZMA_ENC_BAD_ARG);
  EXPECT_EQ(klzma_encode(enc.get(), data.data(), 0, 4096, out.data(), out.size(), &n), KLZMA_ENC_BAD_ARG);
  EXPECT_EQ(klzma_encode(enc.get(), data.data(), 4097, 4096, out.data(), out.size(), &n), KLZMA_ENC_BAD_ARG);
  EXPECT_EQ(klzma_encode(enc.get(), data.data(), 100, 0, out.data(), out.size(), &n), KLZMA_ENC_BAD_ARG);
  EXPECT_EQ(n, 7u);  // untouched by a bad call
  // The object is still fine, and takes exactly its max_input.
  EXPECT_EQ(klzma_encode(enc.get(), data.data(), 4096, 4096, out.data(), out.size(), &n), KLZMA_ENC_OK);
}

// One object reused for thousands of inputs of varied kinds, sizes and
// dictionaries gives each the bytes a fresh object gives: nothing of one
// call leaks into the next.
TEST(LzmaEncoder, ReusedObjectMatchesFreshOne) {
  const int calls = kQuick ? 600 : 2400;
  for (int level : {1, 3, int{KLZMA_ENC_LEVEL_DEFAULT}}) {
    EncPtr reused = new_encoder(level, 20000);
    std::map<std::uint32_t, Bytes> fresh;  // by input number
    testsupport::Rng rng(static_cast<std::uint64_t>(level));
    for (int call = 0; call < calls; ++call) {
      const std::uint32_t id = rng.below(24);  // inputs repeat, in a random order
      const Kind kind = kKinds[id % 6].kind;
      const std::size_t size = id < 12 ? 300 + 97 * id : 19584 - 61 * id;
      const Bytes data = sample(kind, size, id);
      const std::uint32_t dict = id % 4 == 0 ? 4096 : hunk_dictionary(size);
      const Bytes got = encode_any(reused.get(), data, dict);
      auto it = fresh.find(id);
      if (it == fresh.end()) {
        EncPtr once = new_encoder(level, 20000);
        it = fresh.emplace(id, encode_any(once.get(), data, dict)).first;
        expect_decodes(it->second, data, dict, "input " + std::to_string(id));
      }
      ASSERT_TRUE(got == it->second) << "level " << level << " call " << call << " input " << id;
    }
  }
}

// Pinned streams: a change of any byte here means the encoder now decides
// differently. That may be intended (say so in the commit and update the
// digests); a speed change must leave them as they are.
TEST(LzmaEncoder, PinnedOutput) {
  struct Pin {
    int level;
    Kind kind;
    std::size_t size;
    const char* sha256;
  };
  const Pin pins[] = {
      {0, Kind::kText, 19584, "a11a1099077884da37bbc2ed1fa4ad2fdf7043534118fb97b30374d6ccc49bdd"},
      {1, Kind::kSectors, 19584, "f8e1b0f6a063a8059c603c1e9be4ca83959ec7c4b29ed48b305d93d2271e2a9f"},
      {3, Kind::kBinary, 16384, "64eb3d6994332efa0545ba0952e66f3a87652f8dae2310901112ffca441911fe"},
      {5, Kind::kRepetitive, 16384, "e7553a97bdff16bd6b04be0a92a730e8b7b3c26177fb7fcd51498edd6cf9fc67"},
      {KLZMA_ENC_LEVEL_DEFAULT, Kind::kSectors, 19584,
       "9cfbe290da7f6ec68a74b1efeaed90faf6b4f5af0fdc274008a1d161f486ee7a"},
      {KLZMA_ENC_LEVEL_DEFAULT, Kind::kText, 16384, "0da9c4ea66a9a1260e3f05e99667e8f69b2c10e2c5d776f3b8c89d3eaf883a90"},
      {9, Kind::kBinary, 19584, "0bd7f735b56679528ca50e6f5ae4877576ccbf790de0026447cb58480135d1f8"},
  };
  for (const Pin& p : pins) {
    EncPtr enc = new_encoder(p.level);
    const Bytes data = sample(p.kind, p.size, 77);
    const Bytes stream = encode_any(enc.get(), data, hunk_dictionary(p.size));
    EXPECT_EQ(testsupport::sha256_hex(stream), p.sha256) << "level " << p.level << " size " << p.size;
    // An object made for exactly this size gives the same stream.
    EncPtr exact = new_encoder(p.level, static_cast<std::uint32_t>(p.size));
    EXPECT_TRUE(encode_any(exact.get(), data, hunk_dictionary(p.size)) == stream) << p.level;
  }
}

// The bit price table against -log2 in floating point: each entry is the
// price of its probability band's midpoint, in 1/16 bit, rounded.
TEST(LzmaEncoder, BitPriceTable) {
  using namespace k7z::lzma;
  for (std::uint32_t i = 1; i < kPriceBands; ++i) {
    const double p = ((i << kPriceBandShift) + (1u << (kPriceBandShift - 1))) / 2048.0;
    const double expected = -std::log2(p) * (1u << kPriceShift);
    EXPECT_LE(std::abs(kBitPrices[i] - expected), 0.51) << i;
  }
  for (std::uint32_t x = 1; x < 2048; ++x)
    EXPECT_LE(std::abs(price_of_probability(x) + std::log2(x / 2048.0) * 16), 0.51) << x;
}

// All symbol prices of a tree at once equal the symbol-by-symbol sums, for
// trees of varied probabilities.
TEST(LzmaEncoder, TreePricesAgree) {
  using namespace k7z::lzma;
  testsupport::Rng rng(11);
  std::uint16_t probs[64];
  for (int round = 0; round < 20; ++round) {
    for (auto& p : probs) p = static_cast<std::uint16_t>(31 + rng.below(2048 - 62));
    std::uint32_t six[64], three[8];
    tree_prices<6>(probs, six);
    tree_prices<3>(probs, three);
    for (std::uint32_t sym = 0; sym < 64; ++sym) EXPECT_EQ(six[sym], tree_price<6>(probs, sym)) << sym;
    for (std::uint32_t sym = 0; sym < 8; ++sym) EXPECT_EQ(three[sym], tree_price<3>(probs, sym)) << sym;
  }
}

}  // namespace
