// The DEFLATE encoder: every level, wrapper and kind of data decodes back to
// its source with zlib and with kinflate; input in pieces and output one byte
// at a time give the same bytes as one large call; block types, code lengths
// and the wrapper fields are checked on the streams themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "deflate_encoder.h"
#include "features_cpu.h"
#include "inflate_helpers.h"

namespace {

using namespace inflate_test;
using testsupport::Bytes;

#ifdef INFLATE_TEST_SMALL
constexpr std::size_t kLarge = 600 * 1024;
#else
constexpr std::size_t kLarge = 3 * 1024 * 1024;
#endif

// Input and output piece sizes; 0 means everything at once. With `rng` set,
// each piece is drawn from 0..size (empty pieces included).
struct Pieces {
  std::size_t in = 0;
  std::size_t out = 0;
  testsupport::Rng* rng = nullptr;
};

// Encodes with the given pieces; every span is an exact-size heap block so
// the address sanitizer catches access outside it. `configure` may adjust
// the fresh encoder (tests switch the hash path with it).
template <typename Configure>
Bytes deflate_pieces(const Bytes& data, int level, int window_bits, Pieces pieces, Configure configure) {
  kdeflate* e = kdeflate_new(level, window_bits);
  if (e == nullptr) throw std::runtime_error("kdeflate_new failed");
  configure(*e);
  const auto draw = [&](std::size_t size, std::size_t left) {
    std::size_t n = size;
    if (pieces.rng != nullptr) n = pieces.rng->below(static_cast<std::uint32_t>(std::max<std::size_t>(size, 1) + 1));
    else if (n == 0) n = left;
    return std::min(n, left);
  };
  Bytes out;
  std::unique_ptr<std::uint8_t[]> in_span, out_span;
  std::size_t in_off = 0, in_len = 0, in_used = 0, out_len = 0, out_used = 0;
  const auto next_in = [&] {
    in_off += in_used;
    in_len = draw(pieces.in, data.size() - in_off);
    in_span = std::make_unique<std::uint8_t[]>(in_len);
    if (in_len > 0) std::memcpy(in_span.get(), data.data() + in_off, in_len);
    in_used = 0;
    kdeflate_set_in(e, in_span.get(), in_len);
    if (in_off + in_len == data.size()) kdeflate_finish(e);
  };
  const auto next_out = [&] {
    out_len = pieces.out == 0 && pieces.rng == nullptr ? data.size() + data.size() / 8 + 1024 : draw(pieces.out, 1 << 30);
    out_span = std::make_unique<std::uint8_t[]>(out_len);
    out_used = 0;
    kdeflate_set_out(e, out_span.get(), out_len);
  };
  next_in();
  next_out();
  for (int idle = 0; idle < 1000;) {
    std::uint64_t consumed = 0, produced = 0;
    const int r = kdeflate_process(e, &consumed, &produced);
    if (consumed > in_len - in_used || produced > out_len - out_used) {
      kdeflate_free(e);
      throw std::runtime_error("kdeflate_process reported more than its spans");
    }
    out.insert(out.end(), out_span.get() + out_used, out_span.get() + out_used + produced);
    in_used += consumed;
    out_used += produced;
    if (r == 1) {
      kdeflate_free(e);
      return out;
    }
    idle = consumed == 0 && produced == 0 ? idle + 1 : 0;
    if (in_used == in_len && in_off + in_len < data.size() && (out_used < out_len || idle > 0)) {
      next_in();
    } else {
      next_out();
    }
  }
  kdeflate_free(e);
  throw std::runtime_error("kdeflate_process made no progress");
}

Bytes deflate_pieces(const Bytes& data, int level, int window_bits, Pieces pieces = {}) {
  return deflate_pieces(data, level, window_bits, pieces, [](kdeflate&) {});
}

// zlib's inflate on a whole stream; empty on any error or a size mismatch.
bool zlib_decodes_to(const Bytes& packed, int window_bits, const Bytes& expected) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return false;
  Bytes out(expected.size() + 1);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int r = inflate(&z, Z_FINISH);
  const bool ok = r == Z_STREAM_END && z.total_out == expected.size() && z.avail_in == 0 &&
                  std::equal(expected.begin(), expected.end(), out.begin());
  inflateEnd(&z);
  return ok;
}

void expect_round_trip(const Bytes& data, const Bytes& packed, int window_bits, const std::string& what) {
  EXPECT_TRUE(zlib_decodes_to(packed, window_bits, data)) << what << ": zlib";
  const Decoded d = inflate_whole(packed, window_bits, data.size() + 1);
  EXPECT_EQ(d.result, KINFLATE_END) << what << ": kinflate";
  EXPECT_EQ(d.consumed, packed.size()) << what;
  EXPECT_TRUE(d.out == data) << what << ": kinflate output differs";
}

// CD-ROM Mode 1 sectors: sync, header, text-like user data, random-looking ECC.
Bytes sector_data(std::size_t size) {
  const Bytes text = testsupport::text_data(2048 * 16, 9);
  const Bytes noise = testsupport::random_data(288 * 16, 10);
  Bytes out;
  for (std::uint32_t lba = 0; out.size() < size; ++lba) {
    Bytes s(2352, 0xFF);
    s[0] = s[11] = 0;
    s[12] = static_cast<std::uint8_t>(lba >> 8);
    s[13] = static_cast<std::uint8_t>(lba);
    s[15] = 1;
    if (lba % 5 != 4) std::memcpy(s.data() + 16, text.data() + 2048 * (lba % 16), 2048);
    else std::fill(s.begin() + 16, s.begin() + 2064, 0);
    std::memcpy(s.data() + 2064, noise.data() + 288 * (lba % 16), 288);
    out.insert(out.end(), s.begin(), s.end());
  }
  out.resize(size);
  return out;
}

struct Sample {
  std::string name;
  Bytes data;
};

// Sizes: empty, tiny, around the token buffer (16382 literals fill one level 0
// block), the 19,584-byte hunk, around 64 KiB and the input buffer (65544).
std::vector<Sample> samples() {
  std::vector<Sample> s;
  const auto add = [&](const char* kind, Bytes (*make)(std::size_t, std::uint32_t), std::uint32_t seed,
                       std::size_t size) { s.push_back({std::string(kind) + "/" + std::to_string(size), make(size, seed)}); };
  for (std::size_t size : {0, 1, 2, 3, 4, 259, 16381, 16382, 16383, 19584, 65535, 65536, 65544, 65545, 100000}) {
    add("text", testsupport::text_data, 1, size);
  }
  for (std::size_t size : {1, 16383, 65545}) add("binary", testsupport::binary_data, 2, size);
  for (std::size_t size : {1, 16382, 70000}) add("random", testsupport::random_data, 3, size);
  for (std::size_t size : {5, 19584, 140000}) add("repetitive", testsupport::repetitive_data, 4, size);
  s.push_back({"sectors/60000", sector_data(60000)});
  s.push_back({"zeros/100000", Bytes(100000, 0)});
  return s;
}

TEST(Deflate, EveryLevelAndWrapperRoundTrips) {
  const auto all = samples();
  for (int wb : {-15, 15, 31}) {
    for (int level = -1; level <= 9; ++level) {
      for (const auto& sample : all) {
        const Bytes packed = deflate_pieces(sample.data, level, wb);
        expect_round_trip(sample.data, packed, wb,
                          sample.name + " level " + std::to_string(level) + " wb " + std::to_string(wb));
      }
    }
  }
}

TEST(Deflate, SeveralMegabytesRoundTrip) {
  const Sample large[] = {{"text", testsupport::text_data(kLarge)},
                          {"binary", testsupport::binary_data(kLarge)},
                          {"sectors", sector_data(kLarge)},
                          {"random", testsupport::random_data(kLarge)}};
  for (const auto& sample : large) {
    for (int level : {0, 1, 6, 9}) {
      const Bytes packed = deflate_pieces(sample.data, level, 15);
      expect_round_trip(sample.data, packed, 15, sample.name + " level " + std::to_string(level));
    }
  }
}

// Output must not depend on how input arrives or how much room each call gets.
TEST(Deflate, PiecesGiveTheSameBytesAsOneCall) {
  const Bytes text = testsupport::text_data(200000, 5);
  const Bytes mixed = sector_data(90000);
  struct Case {
    const Bytes* data;
    int level;
    int window_bits;
    Pieces pieces;
  };
  testsupport::Rng rng(11);
  const Case cases[] = {
      {&text, 6, 31, {0, 1, nullptr}},      // one byte of output room per call
      {&text, 1, -15, {1, 0, nullptr}},     // one byte of input per call
      {&mixed, 0, 15, {0, 1, nullptr}},     // stored blocks drained byte by byte
      {&text, 9, 15, {7000, 3, &rng}},      // random pieces, empty ones included
      {&mixed, 4, -15, {300, 300, &rng}},
      {&mixed, -1, 31, {5000, 11, &rng}},
  };
  for (const auto& c : cases) {
    const std::string what = "level " + std::to_string(c.level) + " pieces " + std::to_string(c.pieces.in) + "/" +
                             std::to_string(c.pieces.out);
    const Bytes whole = deflate_pieces(*c.data, c.level, c.window_bits);
    const Bytes split = deflate_pieces(*c.data, c.level, c.window_bits, c.pieces);
    EXPECT_TRUE(whole == split) << what;
    expect_round_trip(*c.data, split, c.window_bits, what);
  }
}

// A handle reset between streams produces what a fresh one does.
TEST(Deflate, ResetReusesTheHandle) {
  const Bytes a = testsupport::text_data(19584, 1), b = testsupport::binary_data(19584, 2);
  kdeflate* e = kdeflate_new(9, -15);
  ASSERT_NE(e, nullptr);
  for (const auto& [data, level, wb] : {std::tuple{&a, 6, -15}, std::tuple{&b, 1, 15}, std::tuple{&a, 6, -15}}) {
    kdeflate_reset(e, level, wb);
    Bytes out(data->size() + 1024);
    kdeflate_set_in(e, data->data(), data->size());
    kdeflate_set_out(e, out.data(), out.size());
    kdeflate_finish(e);
    std::uint64_t consumed = 0, produced = 0;
    ASSERT_EQ(kdeflate_process(e, &consumed, &produced), 1);
    EXPECT_EQ(consumed, data->size());
    out.resize(produced);
    EXPECT_TRUE(out == deflate_pieces(*data, level, wb));
    // Once done, later calls report done and do nothing.
    EXPECT_EQ(kdeflate_process(e, &consumed, &produced), 1);
    EXPECT_EQ(consumed + produced, 0u);
  }
  kdeflate_free(e);
  kdeflate_free(nullptr);
  // Levels above 9 count as 9.
  EXPECT_TRUE(deflate_pieces(a, 12, -15) == deflate_pieces(a, 9, -15));
}

// Hash heads age by raising a base; near the top of its range the table is
// rebased. Starting just below that point, during a stream (slides) or at a
// reset, must not change the output.
TEST(Deflate, HeadBaseRebaseChangesNothing) {
  const Bytes data = sector_data(300000);
  const Bytes expected = deflate_pieces(data, 6, -15);
  for (std::uint32_t below : {1u, 32768u * 3, 200000u}) {
    const Bytes out = deflate_pieces(data, 6, -15, {}, [below](kdeflate& e) {
      e.head_base = 0xF0000000u - below;
      std::fill(std::begin(e.head), std::end(e.head), e.head_base - 5);  // stale entries
    });
    EXPECT_TRUE(out == expected) << below;
  }
}

// Reads the stream's block headers with kinflate's stop-at-block mode, which
// stops before each block with the bit position of its header.
struct BlockHeader {
  unsigned type;
  unsigned hdist;    // dynamic blocks
  unsigned stored;   // stored blocks: LEN
};
std::vector<BlockHeader> block_headers(const Bytes& raw) {
  const auto bits_at = [&](std::uint64_t bit, unsigned n) {
    unsigned v = 0;
    for (unsigned i = 0; i < n; ++i, ++bit) v |= ((raw[bit / 8] >> (bit % 8)) & 1u) << i;
    return v;
  };
  std::vector<BlockHeader> headers;
  kinflate* d = kinflate_new(-15);
  kinflate_set_stop_at_block(d, 1);
  kinflate_set_in(d, raw.data(), raw.size());
  Bytes out(1 << 24);
  kinflate_set_out(d, out.data(), out.size());
  for (;;) {
    const int r = kinflate_process(d, nullptr, nullptr);
    if (r != KINFLATE_BLOCK_STOP) break;
    const std::uint64_t at = static_cast<std::uint64_t>(kinflate_tell_bits(d));
    BlockHeader h{bits_at(at + 1, 2), 0, 0};
    if (h.type == flate::kBlockDynamic) h.hdist = bits_at(at + 8, 5) + 1;
    if (h.type == flate::kBlockStored) h.stored = bits_at((at + 3 + 7) / 8 * 8, 16);
    headers.push_back(h);
  }
  kinflate_free(d);
  return headers;
}

TEST(Deflate, BlockTypeChoice) {
  const Bytes text = testsupport::text_data(100000, 3);
  struct Case {
    const char* what;
    Bytes data;
    int level;
    unsigned expected_type;
  };
  const Case cases[] = {
      {"random data is stored", testsupport::random_data(70000), 6, flate::kBlockStored},
      {"a short phrase uses the fixed code", Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b', 'c', 'd'}, 6,
       flate::kBlockFixed},
      {"the empty stream is one fixed block", {}, 6, flate::kBlockFixed},
      {"text uses dynamic codes", text, 6, flate::kBlockDynamic},
      {"literals only, dynamic", text, -1, flate::kBlockDynamic},
  };
  for (const auto& c : cases) {
    const auto headers = block_headers(deflate_pieces(c.data, c.level, -15));
    ASSERT_FALSE(headers.empty()) << c.what;
    for (const auto& h : headers) EXPECT_EQ(h.type, c.expected_type) << c.what;
  }
  // A block without matches sends one distance code (of length zero).
  for (const auto& h : block_headers(deflate_pieces(text, -1, -15))) EXPECT_EQ(h.hdist, 1u);
}

TEST(Deflate, LevelZeroStoresBlocksOfAtMost16382Bytes) {
  const Bytes data = testsupport::text_data(100000, 4);
  const auto headers = block_headers(deflate_pieces(data, 0, -15));
  std::size_t total = 0;
  for (const auto& h : headers) {
    EXPECT_EQ(h.type, flate::kBlockStored);
    EXPECT_LE(h.stored, 16382u);
    total += h.stored;
  }
  EXPECT_EQ(total, data.size());
}

TEST(Deflate, EmptyZlibStream) {
  EXPECT_TRUE((deflate_pieces({}, 6, 15) == Bytes{0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
}

TEST(Deflate, GzipHeaderAndTrailer) {
  const Bytes data = testsupport::binary_data(123457, 6);
  const Bytes gz = deflate_pieces(data, 6, 31);
  ASSERT_GT(gz.size(), 18u);
  EXPECT_TRUE((Bytes(gz.begin(), gz.begin() + 10) == Bytes{0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF}));
  const auto le32 = [&](std::size_t at) {
    return std::uint32_t{gz[at]} | std::uint32_t{gz[at + 1]} << 8 | std::uint32_t{gz[at + 2]} << 16 |
           std::uint32_t{gz[at + 3]} << 24;
  };
  EXPECT_EQ(le32(gz.size() - 8), crc32(0, data.data(), static_cast<uInt>(data.size())));
  EXPECT_EQ(le32(gz.size() - 4), data.size());
}

TEST(Deflate, LongRunBecomesMaximalMatches) {
  const Bytes run(100000, 'x');
  const Bytes packed = deflate_pieces(run, 9, -15);
  // 388 matches of 258 bytes at distance 1 plus a few symbols: well under
  // 2 bits per match with dynamic codes.
  EXPECT_LT(packed.size(), 150u);
  expect_round_trip(run, packed, -15, "run");
}

// Code lengths stay within the limit (15 for literal/length and distance
// codes, 7 for the code-length code) and form complete prefix codes, also
// for frequencies that would make a far deeper tree (Fibonacci weights).
TEST(Deflate, CodeLengthsAreLimitedAndComplete) {
  struct Case {
    unsigned n, limit;
    std::vector<std::uint32_t> freq;
  };
  std::vector<std::uint32_t> fib(30), fib19(19), flat(286, 7), mixed(286, 0);
  fib[0] = fib[1] = 1;
  for (std::size_t i = 2; i < fib.size(); ++i) fib[i] = fib[i - 1] + fib[i - 2];
  std::copy(fib.begin(), fib.begin() + 19, fib19.begin());
  for (std::size_t i = 0; i < mixed.size(); i += 3) mixed[i] = static_cast<std::uint32_t>(1 + i * i * i % 9973);
  const Case cases[] = {{30, 15, fib}, {19, 7, fib19}, {286, 15, flat}, {286, 15, mixed}, {2, 7, {1, 1000000}}};
  for (const auto& c : cases) {
    std::uint8_t len[288] = {};
    flate::enc::kd_gen_lengths(c.freq.data(), c.n, c.limit, len);
    double kraft = 0;
    for (unsigned s = 0; s < c.n; ++s) {
      EXPECT_LE(len[s], c.limit);
      EXPECT_EQ(len[s] == 0, c.freq[s] == 0);
      if (len[s] != 0) kraft += 1.0 / static_cast<double>(1u << len[s]);
    }
    EXPECT_EQ(kraft, 1.0) << "n " << c.n;
  }
  // One symbol alone gets length 1; no symbol, no lengths.
  std::uint32_t one[30] = {};
  one[7] = 5;
  std::uint8_t len[30];
  flate::enc::kd_gen_lengths(one, 30, 15, len);
  EXPECT_EQ(std::count(len, len + 30, 0), 29);
  EXPECT_EQ(len[7], 1);
  one[7] = 0;
  flate::enc::kd_gen_lengths(one, 30, 15, len);
  EXPECT_EQ(std::count(len, len + 30, 0), 30);
}

#if defined(__x86_64__)
// CRC32C bit by bit (Castagnoli, reflected polynomial 0x82F63B78), no inversion.
std::uint32_t crc32c_reference(std::uint32_t v) {
  std::uint32_t c = 0;
  for (int byte = 0; byte < 4; ++byte) {
    c ^= (v >> (8 * byte)) & 0xFF;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
  }
  return c;
}

TEST(Deflate, CrcHashMatchesReference) {
  if ((cpu_features_get() & CPU_FEATURE_SSE42) == 0) GTEST_SKIP() << "no SSE4.2";
  testsupport::Rng rng(5);
  for (int i = 0; i < 20000; ++i) {
    const std::uint32_t v = static_cast<std::uint32_t>(rng.next());
    const std::uint8_t p[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                               static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    ASSERT_EQ(flate::enc::kd_hash_crc(p), crc32c_reference(v & 0xFFFFFF) & 0x7FFF);
  }
}
#endif

// Both hash paths give valid streams of about the same size.
TEST(Deflate, BothHashPathsRoundTrip) {
  const bool have_crc = (cpu_features_get() & CPU_FEATURE_SSE42) != 0;
  const Bytes data = sector_data(300000);
  for (int level : {1, 3, 5, 9}) {
    const Bytes shift = deflate_pieces(data, level, -15, {}, [](kdeflate& e) { e.crc_hash = false; });
    expect_round_trip(data, shift, -15, "shift hash, level " + std::to_string(level));
    if (!have_crc) continue;
    const Bytes crc = deflate_pieces(data, level, -15, {}, [](kdeflate& e) { e.crc_hash = true; });
    expect_round_trip(data, crc, -15, "CRC hash, level " + std::to_string(level));
    EXPECT_LT(static_cast<double>(std::max(crc.size(), shift.size())),
              1.03 * static_cast<double>(std::min(crc.size(), shift.size())));
  }
}

}  // namespace
