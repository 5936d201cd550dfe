// The decoder's interface: results and counts on minimal streams, wrapper
// headers and trailers, stop-at-block with bit positions, start bits, the
// window across output spans, dictionaries, reset and null handles.
#include <gtest/gtest.h>

#include <memory>

#include "inflate_helpers.h"

namespace {

using namespace inflate_test;
using testsupport::Bytes;

// Owns one decoder for a test's scope. The destructor runs even when a failing ASSERT returns
// early, and the deleted copy operations keep two handles from freeing the same decoder.
struct Handle {
  kinflate* d;
  explicit Handle(int window_bits) : d(kinflate_new(window_bits)) {}
  ~Handle() { kinflate_free(d); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

// A fixed-code block holding the given bytes as literals (RFC 1951 section 3.2.6).
void write_fixed_literals(BitWriter& w, bool final_block, const Bytes& bytes) {
  // The block header is the final-block bit followed by the two-bit type, where 1 selects the
  // fixed code.
  w.bits(final_block ? 1 : 0, 1);
  w.bits(1, 2);
  for (std::uint8_t b : bytes) {
    if (b < 144) {
      // Bytes 0..143 have 8-bit codes counting up from 0x30, so 'a' (97) is sent as 0x91.
      w.code(0x30 + b, 8);
    } else {
      // Bytes 144..255 need 9 bits, counting up from 0x190, so 0xF0 (240) becomes 0x190 + 96 =
      // 0x1F0.
      w.code(0x190 + (b - 144), 9);
    }
  }
  w.code(0, 7);  // end of block
}

TEST(InflateApi, FinalEmptyStoredBlock) {
  // The first byte holds the final bit, type 0 and five padding bits. LEN 0 and its complement
  // 0xFFFF follow, which makes 5 bytes or 40 bits.
  const Bytes in = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  Handle h(-15);
  kinflate_set_in(h.d, in.data(), in.size());
  std::uint8_t out[4];
  kinflate_set_out(h.d, out, sizeof out);
  // Non-zero start values show that the call writes both counts, even when nothing was produced.
  std::uint64_t consumed = 99, produced = 99;
  EXPECT_EQ(kinflate_process(h.d, &consumed, &produced), KINFLATE_END);
  EXPECT_EQ(consumed, 5u);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(kinflate_tell_bits(h.d), 40);
  EXPECT_EQ(kinflate_process(h.d, &consumed, &produced), KINFLATE_END) << "the end is reported again";
  EXPECT_EQ(consumed, 0u);
}

TEST(InflateApi, ZlibHeaderAndTrailer) {
  const Bytes data = testsupport::text_data(3000);
  Bytes z = zlib_compress(data, 6, 15, Z_DEFAULT_STRATEGY);
  // The cases below patch these two bytes, so their values must be known first: 0x789C is 30876 =
  // 31 * 996, and changing the second byte to 0x9D leaves a remainder of 1.
  ASSERT_EQ(z[0], 0x78);
  ASSERT_EQ(z[1], 0x9C);
  EXPECT_EQ(inflate_whole(z, 15, data.size()).out, data);
  struct Case {
    const char* what;
    std::size_t index;
    std::uint8_t value;
  } cases[] = {
      {"check bits", 1, 0x9D},
      {"method 7 (check bits fixed up)", 0, 0x77},
      {"FDICT", 1, 0xBB},  // 0x78BB: FDICT set, a multiple of 31
      {"Adler-32", z.size() - 1, static_cast<std::uint8_t>(z.back() ^ 1)},
  };
  for (const auto& c : cases) {
    Bytes bad = z;
    bad[c.index] = c.value;
    // 0x7700 leaves 22 modulo 31, so the second byte becomes 9 and 0x7709 divides evenly. The
    // method is then the only thing wrong with the header.
    if (c.index == 0) bad[1] = static_cast<std::uint8_t>(31 - (0x77 * 256) % 31);  // keep the check valid
    // Only the first case may break the modulo-31 check. Otherwise the other cases could be
    // rejected for the wrong reason and still pass.
    ASSERT_EQ(((bad[0] * 256) + bad[1]) % 31 == 0, std::string(c.what) != "check bits") << c.what;
    EXPECT_EQ(inflate_whole(bad, 15, data.size()).result, KINFLATE_DATA_ERROR) << c.what;
  }
}

// A gzip member with every optional header field (RFC 1952 section 2.3),
// which the gzip command cannot write.
Bytes gzip_member(const Bytes& data, std::uint8_t flags, std::uint32_t isize_delta = 0) {
  // The fixed ten bytes: magic, method 8, flags, four bytes of time, extra flags and system. The
  // optional fields must follow in the order extra, name, comment, header CRC, which is not the
  // order of their flag bits.
  Bytes m = {0x1F, 0x8B, 0x08, flags, 0x12, 0x34, 0x56, 0x78, 0x02, 0x03};
  if (flags & 0x04) {
    // Two subfields, "AB" with 5 bytes of data and "CD" with none, give 4 + 5 + 4 = 13 bytes. The
    // total goes in front as a 16-bit little-endian length.
    const Bytes extra = {'A', 'B', 5, 0, 'h', 'e', 'l', 'l', 'o', 'C', 'D', 0, 0};
    m.push_back(static_cast<std::uint8_t>(extra.size()));
    m.push_back(0);
    m.insert(m.end(), extra.begin(), extra.end());
  }
  if (flags & 0x08) {
    for (char ch : std::string("file-name.txt")) m.push_back(static_cast<std::uint8_t>(ch));
    m.push_back(0);
  }
  if (flags & 0x10) {
    for (char ch : std::string("a comment\nover two lines")) m.push_back(static_cast<std::uint8_t>(ch));
    m.push_back(0);
  }
  if (flags & 0x02) {
    // The header CRC is the low 16 bits of the CRC-32 over every header byte before it, so this
    // step has to come after all the other fields.
    const auto crc = crc32(0, m.data(), static_cast<uInt>(m.size()));
    m.push_back(static_cast<std::uint8_t>(crc));
    m.push_back(static_cast<std::uint8_t>(crc >> 8));
  }
  // Negative window bits give a bare DEFLATE body, because the gzip wrapper is written by hand
  // here.
  const Bytes body = zlib_compress(data, 6, -15, Z_DEFAULT_STRATEGY);
  m.insert(m.end(), body.begin(), body.end());
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
  // A non-zero isize_delta falsifies the length alone and leaves the CRC correct, so a test can
  // reach the length check by itself.
  const std::uint32_t isize = static_cast<std::uint32_t>(data.size()) + isize_delta;
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) m.push_back(static_cast<std::uint8_t>(isize >> (8 * i)));
  return m;
}

TEST(InflateApi, GzipHeaderFieldsAndTrailer) {
  const Bytes data = testsupport::binary_data(5000);
  // 0x01 is the text flag, which adds no field; 0x1F sets all five defined flags at once.
  for (std::uint8_t flags : {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}) {
    const Bytes m = gzip_member(data, flags);
    // 31 asks for gzip; 47 is 15 + 32, which in zlib's convention detects the wrapper from the
    // header.
    for (int wb : {31, 47}) {
      EXPECT_EQ(inflate_whole(m, wb, data.size()).out, data) << int{flags};
      // One-byte spans split the header fields and the trailer across calls, so the decoder has to
      // keep its place inside them.
      const Decoded bytewise = inflate_spans(m, wb, Spans{1, 1}, data.size());
      EXPECT_EQ(bytewise.result, KINFLATE_END) << int{flags};
      EXPECT_EQ(bytewise.out, data) << int{flags};
    }
  }
  for (std::uint8_t reserved : {0x20, 0x40, 0x80}) {
    EXPECT_EQ(inflate_whole(gzip_member(data, reserved), 31, data.size()).result, KINFLATE_DATA_ERROR);
  }
  EXPECT_EQ(inflate_whole(gzip_member(data, 0x1F, 1), 31, data.size()).result, KINFLATE_DATA_ERROR) << "ISIZE";
  Bytes bad_crc = gzip_member(data, 0);
  // The trailer is eight bytes, CRC first and length second, so size - 8 is the lowest CRC byte.
  bad_crc[bad_crc.size() - 8] ^= 0x80;
  EXPECT_EQ(inflate_whole(bad_crc, 31, data.size()).result, KINFLATE_DATA_ERROR);
  Bytes bad_magic = gzip_member(data, 0);
  bad_magic[1] = 0x8C;
  EXPECT_EQ(inflate_whole(bad_magic, 31, data.size()).result, KINFLATE_DATA_ERROR);
  bad_magic = gzip_member(data, 0);
  bad_magic[2] = 7;
  EXPECT_EQ(inflate_whole(bad_magic, 31, data.size()).result, KINFLATE_DATA_ERROR);
}

TEST(InflateApi, StopAtBlockReportsEachBoundaryWithItsBitPosition) {
  BitWriter w;
  std::vector<std::int64_t> starts;
  starts.push_back(0);
  write_fixed_literals(w, false, {'a', 'b'});
  // Three header bits, two 8-bit literals and the 7-bit end code put the second block at bit 26.
  // The third starts 18 bits later, at bit 44.
  starts.push_back(3 + 8 + 8 + 7);
  write_fixed_literals(w, false, {'c'});
  starts.push_back(starts.back() + 3 + 8 + 7);
  write_fixed_literals(w, true, {'d', 0xF0});
  const Bytes in = w.finish();

  Handle h(-15);
  kinflate_set_stop_at_block(h.d, 1);
  kinflate_set_in(h.d, in.data(), in.size());
  std::uint8_t out[16];
  kinflate_set_out(h.d, out, sizeof out);
  std::uint64_t total = 0, consumed = 0, produced = 0;
  for (std::int64_t start : starts) {
    ASSERT_EQ(kinflate_process(h.d, &consumed, &produced), KINFLATE_BLOCK_STOP);
    // At the three stops total is 0, 2 and 3, the number of bytes that the earlier blocks
    // produced.
    total += produced;
    EXPECT_EQ(kinflate_tell_bits(h.d), start);
    // A second decoder started at that bit decodes the rest of the stream
    // (these blocks do not refer back).
    Handle part(-15);
    // The start splits into a whole-byte offset and a remainder: bit 26 is byte 3, bit 2, and bit
    // 44 is byte 5, bit 4.
    kinflate_set_in(part.d, in.data() + start / 8, in.size() - start / 8);
    kinflate_set_start_bit(part.d, static_cast<std::int32_t>(start % 8));
    std::uint8_t rest[16];
    kinflate_set_out(part.d, rest, sizeof rest);
    std::uint64_t p = 0;
    ASSERT_EQ(kinflate_process(part.d, nullptr, &p), KINFLATE_END);
    EXPECT_EQ(Bytes(rest, rest + p), Bytes(std::begin("abcd\xF0") + total, std::begin("abcd\xF0") + 5));
  }
  ASSERT_EQ(kinflate_process(h.d, &consumed, &produced), KINFLATE_END);
  total += produced;
  EXPECT_EQ(Bytes(out, out + total), (Bytes{'a', 'b', 'c', 'd', 0xF0}));

  // After a reset the stop before the first block is not made again; the
  // stops after blocks still are.
  kinflate_reset(h.d, -15);
  kinflate_set_in(h.d, in.data(), in.size());
  kinflate_set_out(h.d, out, sizeof out);
  EXPECT_EQ(kinflate_process(h.d, nullptr, &produced), KINFLATE_BLOCK_STOP);
  EXPECT_EQ(produced, 2u);
  // The position is 26 again, so the reset also restarts the bit count.
  EXPECT_EQ(kinflate_tell_bits(h.d), starts[1]);
}

TEST(InflateApi, MatchesReachIntoEarlierOutputSpansAndNoFurther) {
  // 'a' 'b' 'c', then a match of 5 at distance 3, given in two output spans.
  const auto stream = [](unsigned distance) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    for (std::uint8_t b : {'a', 'b', 'c'}) w.code(0x30 + b, 8);
    // Symbols 256..279 have 7-bit codes equal to the symbol minus 256, hence 3 for 259.
    w.code(3, 7);  // symbol 259: length 5
    w.code(distance - 1, 5);  // distance codes 0..3 are distances 1..4
    w.code(0, 7);
    return w.finish();
  };
  const Bytes good = stream(3);
  // The whole output is 8 bytes, so each first span fills up early. Sizes 1 and 2 end among the
  // literals, 3 ends just before the match, and 4 and 7 end inside it.
  for (std::size_t first : {1, 2, 3, 4, 7}) {
    Handle h(-15);
    kinflate_set_in(h.d, good.data(), good.size());
    auto a = std::make_unique<std::uint8_t[]>(first);
    kinflate_set_out(h.d, a.get(), first);
    std::uint64_t p1 = 0, p2 = 0;
    ASSERT_EQ(kinflate_process(h.d, nullptr, &p1), KINFLATE_NEED_MORE);
    Bytes got(a.get(), a.get() + p1);
    // The first span is freed before decoding goes on, so the rest of the match must come from
    // history the decoder keeps itself.
    a.reset();
    auto b = std::make_unique<std::uint8_t[]>(16);
    kinflate_set_out(h.d, b.get(), 16);
    ASSERT_EQ(kinflate_process(h.d, nullptr, &p2), KINFLATE_END);
    got.insert(got.end(), b.get(), b.get() + p2);
    EXPECT_EQ(got, (Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'})) << first;
  }
  EXPECT_EQ(inflate_whole(stream(4), -15, 100).result, KINFLATE_DATA_ERROR) << "one byte too far back";
  // With one-byte spans the three literals are still delivered before the bad distance is
  // reported.
  const Decoded split = inflate_spans(stream(4), -15, Spans{1, 1}, 100);
  EXPECT_EQ(split.result, KINFLATE_DATA_ERROR);
  EXPECT_EQ(split.out, (Bytes{'a', 'b', 'c'}));
  // With a one-byte dictionary the same distance is fine.
  const Bytes dict = {'z'};
  // The history is z, a, b, c, so distance 4 starts at 'z', and the fifth copied byte is the 'z'
  // just written.
  EXPECT_EQ(inflate_whole(stream(4), -15, 100, &dict).out, (Bytes{'a', 'b', 'c', 'z', 'a', 'b', 'c', 'z'}));
}

TEST(InflateApi, DictionaryKeepsItsLast32KiB) {
  Bytes dict = testsupport::random_data(40000);
  // A match of 258 at distance 32768 copies the dictionary's byte 40000 - 32768 on.
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  // Symbols 280..287 have 8-bit codes from 0xC0, so 285 is 0xC5. Length 258 takes no extra bits.
  w.code(0xC5, 8);  // symbol 285: length 258
  w.code(29, 5);    // distance code 29: 24577 + 13 bits
  // The extra value is 8191, all 13 bits set, which gives the largest distance the format allows.
  w.bits(32768 - 24577, 13);
  w.code(0, 7);
  const Bytes in = w.finish();
  const Decoded d = inflate_whole(in, -15, 300, &dict);
  ASSERT_EQ(d.result, KINFLATE_END);
  EXPECT_EQ(d.out, Bytes(dict.begin() + (40000 - 32768), dict.begin() + (40000 - 32768) + 258));
  // One byte less than the distance needs, so the same stream must now fail.
  Bytes small(dict.begin(), dict.begin() + 32767);
  EXPECT_EQ(inflate_whole(in, -15, 300, &small).result, KINFLATE_DATA_ERROR);
}

TEST(InflateApi, StartBitAndStoredBlocksAfterUnalignedData) {
  // Three junk bits, then a fixed block, a stored block entered with bits in
  // the bit buffer, and a final stored block.
  const Bytes payload = testsupport::text_data(700);
  BitWriter w;
  // Read as a block header, these bits would mean a final block of type 2.
  w.bits(5, 3);
  write_fixed_literals(w, false, {'x', 'y'});
  w.bits(0, 1);
  w.bits(0, 2);
  // Junk, fixed block and stored header take 3 + 26 + 3 = 32 bits, so LEN starts at byte 4.
  w.align();
  w.bits(static_cast<std::uint32_t>(payload.size()), 16);
  // A stored block repeats its length as a one's complement, and the two must agree.
  w.bits(static_cast<std::uint32_t>(payload.size()) ^ 0xFFFF, 16);
  w.bytes(payload);
  w.bits(1, 1);
  w.bits(0, 2);
  w.align();
  w.bits(3, 16);
  w.bits(3 ^ 0xFFFF, 16);
  w.bytes({'e', 'n', 'd'});
  const Bytes in = w.finish();
  Bytes want = {'x', 'y'};
  want.insert(want.end(), payload.begin(), payload.end());
  want.insert(want.end(), {'e', 'n', 'd'});
  for (std::size_t in_span : {0, 1, 3}) {
    for (std::size_t out_span : {0, 1, 100}) {
      Handle h(-15);
      kinflate_set_start_bit(h.d, 3 + 8);  // only bit AND 7 counts
      Bytes got;
      std::size_t pos = 0;
      int r = KINFLATE_NEED_MORE;
      while (r == KINFLATE_NEED_MORE) {
        const std::size_t n = in_span == 0 ? in.size() - pos : std::min(in_span, in.size() - pos);
        // Each round offers input again from the first byte not yet consumed, since a call may
        // take only part of its span.
        kinflate_set_in(h.d, in.data() + pos, n);
        // A new buffer each round means earlier output is not at hand in the span. 2000 bytes hold
        // the full 705-byte result at once.
        Bytes buf(out_span == 0 ? 2000 : out_span);
        kinflate_set_out(h.d, buf.data(), buf.size());
        std::uint64_t c = 0, p = 0;
        r = kinflate_process(h.d, &c, &p);
        pos += c;
        got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(p));
        // A call that wants more but moved no byte would repeat forever, so the test stops here
        // instead.
        ASSERT_TRUE(r != KINFLATE_NEED_MORE || c != 0 || p != 0) << "no progress";
      }
      EXPECT_EQ(r, KINFLATE_END);
      EXPECT_EQ(got, want) << in_span << " " << out_span;
    }
  }
  // Without the start bit the junk bits are read as a block header.
  EXPECT_NE(inflate_whole(in, -15, 2000).out, want);
}

TEST(InflateApi, NullHandlesAndEmptySpans) {
  // Each call on a null handle must return without touching anything; a crash is the failure here,
  // apart from the position, which must read 0.
  kinflate_free(nullptr);
  kinflate_reset(nullptr, 15);
  kinflate_set_in(nullptr, nullptr, 0);
  kinflate_set_out(nullptr, nullptr, 0);
  kinflate_set_dictionary(nullptr, "x", 1);
  kinflate_set_stop_at_block(nullptr, 1);
  kinflate_set_start_bit(nullptr, 1);
  EXPECT_EQ(kinflate_tell_bits(nullptr), 0);
  Handle h(15);
  std::uint64_t c = 1, p = 1;
  EXPECT_EQ(kinflate_process(h.d, &c, &p), KINFLATE_NEED_MORE) << "no spans yet";
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(p, 0u);
  // A null dictionary with a non-zero length must not be read, and the handle must still be fit to
  // free afterwards.
  kinflate_set_dictionary(h.d, nullptr, 5);
}

}  // namespace
