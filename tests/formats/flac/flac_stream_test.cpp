// Stream mode on stream headers built here byte by byte in front of frames from
// libFLAC's encoder: ID3v2 tags, the marker, STREAMINFO, the metadata walk and
// its length checks, headers split across spans, the seek lookup, damaged
// frames and reset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>

#include "flac_peer.h"
#include "flac_test_util.h"
#include "kflac.h"

using namespace flactest;

namespace {

// A metadata block without its 4-byte header; put_block_header derives the length from the data
// and the last-block flag from the position.
struct Block {
  std::uint8_t type;
  Bytes data;
};

// Appends the low `bytes` bytes of v, most significant first: put_be(out, 300, 3) gives 00 01 2C.
// Higher bits are dropped silently.
void put_be(Bytes& out, std::uint64_t v, unsigned bytes) {
  for (unsigned i = bytes; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The top bit of the first byte marks the last metadata block and the low seven bits hold the
// type, so a final PADDING block starts with 0x81.
void put_block_header(Bytes& out, std::uint8_t type, bool last, std::uint64_t length) {
  out.push_back(static_cast<std::uint8_t>(type | (last ? 0x80 : 0)));
  put_be(out, length, 3);
}

// "fLaC", STREAMINFO (`streaminfo_len` bytes of it, normally 34), then the blocks.
Bytes stream_header(const kflac_params& p, std::uint64_t total, const std::vector<Block>& blocks,
                    std::uint32_t streaminfo_len = 34) {
  Bytes out{'f', 'L', 'a', 'C'};
  put_block_header(out, 0, blocks.empty(), streaminfo_len);
  put_be(out, 16, 2);
  put_be(out, p.max_block_size, 2);
  // Minimum and maximum frame size, 3 bytes each; 0 means unknown in FLAC.
  put_be(out, 0, 6);
  // Packs 20 bits of sample rate, 3 of channels - 1, 5 of bits - 1 and 36 of total length. Stereo
  // 16-bit is stored as 1 and 15. A total of 2^36 or more would spill into the bit depth.
  put_be(out, (std::uint64_t{p.sample_rate} << 44) | (std::uint64_t{p.channels - 1} << 41) |
                  (std::uint64_t{p.bits_per_sample - 1} << 36) | total, 8);
  out.resize(out.size() + 16);  // MD5 left zero
  // Marker, block header and 34 bytes make 42, so this changes nothing by default. A length of 33
  // cuts the last MD5 byte and 35 adds a zero, keeping the data in step with the announced length.
  out.resize(8 + streaminfo_len);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    put_block_header(out, blocks[i].type, i + 1 == blocks.size(), blocks[i].data.size());
    out.insert(out.end(), blocks[i].data.begin(), blocks[i].data.end());
  }
  return out;
}

// The sample number that FLAC reserves for a seek point that holds no position.
constexpr std::uint64_t kPlaceholder = ~std::uint64_t{0};

// Each point takes 18 bytes. `extra` appends zero bytes, and a value below 18 leaves an incomplete
// entry at the end of the table.
Block seek_table(const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint16_t>>& points,
                 std::size_t extra = 0) {
  Block b{3, {}};
  for (const auto& [sample, offset, samples] : points) {
    put_be(b.data, sample, 8);
    put_be(b.data, offset, 8);
    put_be(b.data, samples, 2);
  }
  b.data.resize(b.data.size() + extra);
  return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A short stereo 16-bit piece in frames of 1152 PCM frames.
struct Audio {
  kflac_params params{44100, 2, 16, 1152};
  std::vector<std::int32_t> pcm;
  flacpeer::Encoded enc;
  // PCM frames, one sample per channel each, not FLAC frames: 8364 for the shared piece.
  std::uint64_t frames() const { return pcm.size() / params.channels; }
};

// Built on first use and then shared read-only by the tests. 1152 * 7 + 300 PCM frames make eight
// FLAC frames, the last with 300. The block size given to the encoder has to match
// params.max_block_size, which stream_header writes into STREAMINFO; note that the two structs
// order their fields differently.
const Audio& audio() {
  static const Audio a = [] {
    Audio x;
    x.pcm = make_pcm(Signal::music, 2, 16, 1152 * 7 + 300);
    flacpeer::encode(x.pcm, {2, 16, 44100, 5, 1152}, x.enc);
    return x;
  }();
  return a;
}

// Each call uses a fresh handle, so no decoder state carries over between runs. A capacity of 0
// counts as unset and becomes 65536, more than the shared piece needs.
DecodeRun decode_stream(const Bytes& file, Drive how = {}) {
  if (!how.capacity) how.capacity = 1u << 16;
  kflac* f = kflac_new();
  const DecodeRun run = drive(f, file, how);
  kflac_free(f);
  return run;
}

}  // namespace

TEST(KflacStream, HeaderVariantsDecode) {
  const Audio& a = audio();
  const Bytes frames = a.enc.frames;
  const auto expected = expect_s16(a.pcm, 16);
  const Bytes plain = stream_header(a.params, a.frames(), {});
  // The APPLICATION, VORBIS_COMMENT, CUESHEET and PICTURE blocks have the smallest length
  // accepted; RefusesMalformedHeaders tries each with one byte less. The list ends with an empty
  // block, so the header also has to end correctly on a block without data.
  const std::vector<Block> every_kind = {
      {1, Bytes(100)},                            // PADDING
      {2, Bytes{'t', 'e', 's', 't'}},             // APPLICATION, id only
      seek_table({{0, 0, 1152}, {kPlaceholder, 0, 0}}),
      {4, Bytes(8)},                              // VORBIS_COMMENT, empty vendor, no fields
      {5, Bytes(396)},                            // CUESHEET, no tracks
      {6, Bytes(32)},                             // PICTURE, all lengths 0
      {127, Bytes(5)},                            // reserved type, skipped
      {9, {}},
  };
  const struct {
    const char* name;
    Bytes file;
  } cases[] = {
      {"STREAMINFO only", concat({plain, frames})},
      {"every block kind", concat({stream_header(a.params, a.frames(), every_kind), frames})},
      {"ID3v2 tag", concat({id3_tag(300, false), plain, frames})},
      {"ID3v2 tag with footer", concat({id3_tag(300, true), plain, frames})},
      {"three ID3v2 tags, one empty", concat({id3_tag(0, false), id3_tag(17, true), id3_tag(40, false), plain, frames})},
      {"unknown total length", concat({stream_header(a.params, 0, {{1, Bytes(3)}}), frames})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything in front of the frames, ID3v2 tags included.
    const std::size_t header = c.file.size() - frames.size();
    const DecodeRun whole = decode_stream(c.file);
    EXPECT_EQ(whole.last, 1);
    EXPECT_EQ(whole.s16, expected);

    // Split at every byte of the header: each step before its end holds its
    // byte and counts it; the step that completes the header counts only the
    // frame bytes it decodes.
    std::vector<std::size_t> cuts;
    // There is no cut at `header` itself, so the span with the last header byte also carries the
    // frames. With the plain 42-byte header the cuts are 1 to 41: those 41 bytes are counted one
    // by one and the 42nd is not.
    for (std::size_t at = 1; at < header; ++at) cuts.push_back(at);
    const DecodeRun split = decode_stream(c.file, {cuts, false, a.frames()});
    EXPECT_EQ(split.s16, expected);
    EXPECT_EQ(split.consumed, header - 1 + frames.size());
  }
}

// The header claims 96000 Hz while the frames were encoded at 44100, so the reported rate can only
// come from STREAMINFO. The total sets all 36 bits of its field, which would expose a truncated
// read or one mixed with the bit depth.
TEST(KflacStream, ReportsTheStreamParameters) {
  const Audio& a = audio();
  const Bytes file = concat({id3_tag(10, true), stream_header({96000, 2, 16, 1152}, (std::uint64_t{1} << 36) - 1, {}), a.enc.frames});
  kflac* f = kflac_new();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(kflac_format(f), nullptr);
  EXPECT_EQ(kflac_total_frames(f), 0u);
  EXPECT_EQ(kflac_min_input(f), 0u);
  kflac_set_in(f, file.data(), file.size());
  // Nonzero start values show that the call writes both counts even when they are 0.
  std::uint64_t consumed = 9, frames = 9;
  // No output buffer yet: the header is parsed, nothing else happens.
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 0);
  // Header bytes that arrive in the same span as its end are not counted, so consumed starts at
  // the first frame.
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(frames, 0u);
  ASSERT_NE(kflac_format(f), nullptr);
  EXPECT_EQ(kflac_format(f)->sample_rate, 96000u);
  EXPECT_EQ(kflac_format(f)->channels, 2u);
  EXPECT_EQ(kflac_format(f)->bits_per_sample, 16u);
  EXPECT_EQ(kflac_format(f)->max_block_size, 1152u);
  EXPECT_EQ(kflac_total_frames(f), (std::uint64_t{1} << 36) - 1);
  EXPECT_EQ(kflac_min_input(f), 32768u);
  std::vector<std::int16_t> out(2 * 1152);
  kflac_set_out_s16(f, out.data(), 1152);
  // Continues in the span set above, without a new kflac_set_in. The room is exactly one frame, so
  // the step stops there and consumes that frame's bytes.
  EXPECT_EQ(kflac_process(f, &consumed, &frames), 0);
  EXPECT_EQ(frames, 1152u);
  EXPECT_EQ(consumed, a.enc.frame_ends[0]);
  kflac_free(f);
}

TEST(KflacStream, RefusesMalformedHeaders) {
  const Audio& a = audio();
  const kflac_params& p = a.params;
  Bytes no_marker = stream_header(p, 0, {});
  no_marker[3] = 'c';
  Bytes streaminfo_not_first = stream_header(p, 0, {});
  // Byte 4 follows the marker and is the first block's header byte. Overwriting it changes the
  // type from STREAMINFO to VORBIS_COMMENT and also clears the last-block flag.
  streaminfo_not_first[4] = 4;
  Bytes zero_block_size = stream_header({44100, 2, 16, 0}, 0, {});
  // Wrong lengths appear in a last block, in one behind PADDING and in one with a block after it,
  // so the check has to work at each place in the metadata walk.
  const struct {
    const char* name;
    Bytes header;
  } cases[] = {
      {"lower-case marker", no_marker},
      {"bare frames", {}},
      {"ID3v2 tag, then frames", id3_tag(20, false)},
      {"STREAMINFO of 33 bytes", stream_header(p, 0, {}, 33)},
      {"STREAMINFO of 35 bytes", stream_header(p, 0, {}, 35)},
      {"first block not STREAMINFO", streaminfo_not_first},
      {"APPLICATION of 3 bytes", stream_header(p, 0, {{2, Bytes(3)}})},
      {"VORBIS_COMMENT of 7 bytes", stream_header(p, 0, {{1, Bytes(10)}, {4, Bytes(7)}})},
      {"CUESHEET of 395 bytes", stream_header(p, 0, {{5, Bytes(395)}})},
      {"PICTURE of 31 bytes", stream_header(p, 0, {{6, Bytes(31)}, {1, Bytes(1)}})},
      {"maximum block size 0", zero_block_size},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Intact frames follow every bad header, so the refusal cannot come from a lack of input.
    const Bytes file = concat({c.header, a.enc.frames});
    kflac* f = kflac_new();
    kflac_set_in(f, file.data(), file.size());
    std::int16_t out[2];
    kflac_set_out_s16(f, out, 1);
    // The second attempt checks that the error stays: the same code again, still no input taken
    // and no format published.
    for (int attempt = 0; attempt < 2; ++attempt) {
      std::uint64_t consumed = 9, frames = 9;
      EXPECT_EQ(kflac_process(f, &consumed, &frames), -2);
      EXPECT_EQ(kflac_span_taken(f), 0u);
      EXPECT_EQ(consumed, 0u);
      EXPECT_EQ(frames, 0u);
      EXPECT_EQ(kflac_format(f), nullptr);
    }
    kflac_free(f);
  }
}

// Input that ends inside the header waits for more; once the caller says none
// will come, such a header is an error rather than a step that never ends.
TEST(KflacStream, TruncatedHeader) {
  const Audio& a = audio();
  // The cut positions below depend on this layout: the tag takes 70 bytes (10 header, 50 body, 10
  // footer), the marker starts at 70, STREAMINFO's data at 78, the PADDING header at 112 and its
  // data at 116.
  const Bytes header = concat({id3_tag(50, true), stream_header(a.params, a.frames(), {{1, Bytes(64)}})});
  Bytes long_block = stream_header(a.params, 0, {{4, Bytes(20)}, {127, Bytes(40)}});
  // The last block is 4 + 40 bytes, so its type is 44 from the end and the high byte of its length
  // 43 from the end. The length becomes 0xFF0028, or 16711720, with only 40 bytes present.
  long_block[long_block.size() - 43] = 0xFF;  // 16 MiB of data announced
  const struct {
    const char* name;
    Bytes input;
  } cases[] = {
      {"nothing", {}},
      {"inside the ID3v2 tag", Bytes(header.begin(), header.begin() + 30)},
      {"inside the marker", Bytes(header.begin(), header.begin() + 72)},
      {"inside STREAMINFO", Bytes(header.begin(), header.begin() + 100)},
      {"inside a block header", Bytes(header.begin(), header.begin() + 114)},
      {"inside a block's data", Bytes(header.begin(), header.end() - 1)},
      {"a block longer than the file", long_block},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& input = c.input;
    kflac* f = kflac_new();
    std::int16_t out[2];
    kflac_set_out_s16(f, out, 1);
    kflac_set_in(f, input.data(), input.size());
    std::uint64_t consumed = 9, frames = 9;
    EXPECT_EQ(kflac_process(f, &consumed, &frames), 0);
    // An unfinished header is taken in whole and counted, unlike a refused one, which takes
    // nothing.
    EXPECT_EQ(kflac_span_taken(f), input.size());
    EXPECT_EQ(consumed, input.size());
    EXPECT_EQ(frames, 0u);
    // Only the end-of-input mark turns the wait into an error, and the repeated call shows that
    // the error stays.
    kflac_set_eof(f);
    EXPECT_EQ(kflac_process(f, &consumed, &frames), -2);
    EXPECT_EQ(kflac_process(f, &consumed, &frames), -2);
    EXPECT_EQ(kflac_format(f), nullptr);
    kflac_free(f);
  }
}

// A damaged frame is skipped by its CRC or fails on its own; the frames around
// it decode, and only its PCM frames are missing.
TEST(KflacStream, BrokenFrameInTheMiddle) {
  const Audio& a = audio();
  const Bytes header = stream_header(a.params, a.frames(), {seek_table({{0, 0, 1152}})});
  const auto expected = expect_s16(a.pcm, 16);
  const std::vector<std::size_t>& ends = a.enc.frame_ends;
  for (std::size_t k : {std::size_t{1}, std::size_t{3}}) {
    // Byte 0 belongs to the sync code, byte 5 is the CRC-8 of these frame headers, and byte 300
    // lies well past the header, where the damage shows only while decoding or in the frame's
    // CRC-16.
    for (std::size_t where : {std::size_t{0}, std::size_t{5}, std::size_t{300}}) {
      SCOPED_TRACE("frame " + std::to_string(k) + " byte " + std::to_string(where));
      Bytes file = concat({header, a.enc.frames});
      // ends[k - 1] is where frame k starts, which is why k must be at least 1. XOR with a nonzero
      // value guarantees that the byte changes.
      file[header.size() + ends[k - 1] + where] ^= 0x5A;
      const DecodeRun run = decode_stream(file, {{}, false, a.frames(), true, false});
      EXPECT_EQ(run.last, 1);
      auto want = expected;
      // Removes frame k from the interleaved samples: for k = 1 these are samples 2304 to 4607,
      // two channels of 1152.
      want.erase(want.begin() + static_cast<std::ptrdiff_t>(2 * 1152 * k),
                 want.begin() + static_cast<std::ptrdiff_t>(2 * 1152 * (k + 1)));
      EXPECT_EQ(run.s16, want);
    }
  }
  // A last frame cut short delivers nothing of its PCM.
  Bytes cut = concat({header, a.enc.frames});
  cut.resize(cut.size() - 10);
  const DecodeRun run = decode_stream(cut);
  EXPECT_EQ(run.last, 1);
  EXPECT_EQ(run.frames, 7u * 1152);
  // The run is shorter than `expected`, so only the delivered samples are compared; the line above
  // has already fixed their number.
  EXPECT_TRUE(std::equal(run.s16.begin(), run.s16.end(), expected.begin()));
}

// A last frame cut short, handed over in one span with the end of input
// marked: the incomplete frame is dropped, and since every byte given was
// taken, the consumed counts add up to all the bytes after the stream header,
// in stream mode and in raw mode alike.
TEST(KflacStream, CutLastFrameCountsEveryByteAtTheEnd) {
  const Audio& a = audio();
  const Bytes header = stream_header(a.params, a.frames(), {});
  const std::vector<std::size_t>& ends = a.enc.frame_ends;
  // The end of the last frame but one is the start of the last frame, so keeping last_start + 1
  // bytes leaves a single stray byte of it.
  const std::size_t last_start = ends[ends.size() - 2];
  const struct {
    const char* name;
    std::size_t keep;  // bytes of the frames kept
  } cases[] = {
      {"last byte missing", a.enc.frames.size() - 1},
      {"last two bytes missing", a.enc.frames.size() - 2},
      {"cut inside the subframes", a.enc.frames.size() - 40},
      {"cut inside the frame header", last_start + 3},
      {"cut after the first sync byte", last_start + 1},
  };
  for (const auto& c : cases) {
    for (const bool raw : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (raw ? ", raw mode" : ", stream mode"));
      // Raw mode gets bare frames and takes its parameters from kflac_new_raw instead of a header.
      Bytes input = raw ? Bytes{} : header;
      input.insert(input.end(), a.enc.frames.begin(), a.enc.frames.begin() + static_cast<std::ptrdiff_t>(c.keep));
      kflac* f = raw ? kflac_new_raw(&a.params) : kflac_new();
      std::vector<std::int16_t> out(2 * a.frames());
      kflac_set_out_s16(f, out.data(), a.frames());
      kflac_set_in(f, input.data(), input.size());
      kflac_set_eof(f);
      std::uint64_t consumed_sum = 0, frames_sum = 0;
      int rc = 0;
      // The step limit keeps a decoder that neither ends nor fails from hanging the test.
      for (int step = 0; step < 100 && rc == 0; ++step) {
        std::uint64_t consumed = 0, frames = 0;
        rc = kflac_process(f, &consumed, &frames);
        consumed_sum += consumed;
        frames_sum += frames;
      }
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(frames_sum, 7u * 1152);
      // The same number holds in both modes because the stream header is not counted, while the
      // bytes of the dropped frame are.
      EXPECT_EQ(consumed_sum, c.keep);
      kflac_free(f);
    }
  }
}

// Looks up the last real point at or before the target: 9000 finds the point at 8192, and 8191 the
// one at 4096. Only headers are fed in, so the points need not match any audio.
TEST(KflacStream, SeekLookup) {
  const Audio& a = audio();
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint16_t>> points = {
      {4096, 1000, 4096}, {kPlaceholder, 5, 0}, {8192, 2500, 4096}, {20000, 9000, 10}, {kPlaceholder, 0, 0}};
  const Bytes id3 = id3_tag(33, true);
  const struct {
    const char* name;
    Bytes header;
    std::uint64_t target;
    std::int32_t result;
    std::uint64_t offset;  // from the first frame
  } cases[] = {
      {"before the first point", stream_header(a.params, 0, {seek_table(points)}), 4095, -2, 0},
      {"on the first point", stream_header(a.params, 0, {seek_table(points)}), 4096, 0, 1000},
      {"between points, past a placeholder", stream_header(a.params, 0, {seek_table(points)}), 8191, 0, 1000},
      {"on a later point", stream_header(a.params, 0, {seek_table(points)}), 8192, 0, 2500},
      {"after the last point", stream_header(a.params, 0, {seek_table(points)}), ~std::uint64_t{0} - 1, 0, 9000},
      {"ID3v2 tag in front", concat({id3, stream_header(a.params, 0, {seek_table(points)})}), 9000, 0, 2500},
      {"partial entry ignored", stream_header(a.params, 0, {seek_table({{0, 7, 1}}, 17)}), 99, 0, 7},
      {"later table replaces earlier",
       stream_header(a.params, 0, {seek_table({{0, 7, 1}}), {1, Bytes(3)}, seek_table({{0, 11, 1}})}), 0, 0, 11},
      {"only placeholders", stream_header(a.params, 0, {seek_table({{kPlaceholder, 0, 0}, {kPlaceholder, 1, 1}})}), 5, -2, 0},
      {"empty table", stream_header(a.params, 0, {seek_table({})}), 5, -2, 0},
      {"no table", stream_header(a.params, 0, {{1, Bytes(36)}}), 5, -2, 0},
      {"offset past 2^64", stream_header(a.params, 0, {seek_table({{0, ~std::uint64_t{0} - 10, 1}})}), 5, -2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kflac* f = kflac_new();
    std::uint64_t offset = 77;
    EXPECT_EQ(kflac_seek(f, c.target, &offset), -2);  // no header yet
    kflac_set_in(f, c.header.data(), c.header.size());
    // Both count pointers may be null, and without an output buffer this step only parses the
    // header.
    EXPECT_EQ(kflac_process(f, nullptr, nullptr), 0);
    ASSERT_NE(kflac_format(f), nullptr);
    EXPECT_EQ(kflac_seek(f, c.target, &offset), c.result);
    if (c.result == 0) {
      // The result counts from the first byte of the input, so an ID3v2 tag in front is included,
      // whereas the table's offsets count from the first frame.
      EXPECT_EQ(offset, c.header.size() + c.offset);
    }
    kflac_free(f);
  }
  // A raw handle reads no stream header, so it has neither a seek table nor a total length.
  kflac* raw = kflac_new_raw(&a.params);
  std::uint64_t offset = 0;
  EXPECT_EQ(kflac_seek(raw, 0, &offset), -2);
  EXPECT_EQ(kflac_total_frames(raw), 0u);
  kflac_free(raw);
}

// Reset makes a stream-mode handle read a new stream header, here one of
// other parameters.
TEST(KflacStream, ResetReadsANewStream) {
  const Audio& a = audio();
  const Bytes first = concat({stream_header(a.params, a.frames(), {}), a.enc.frames});
  // Channels, bit depth, sample rate and block size all differ from the first stream, so any
  // parameter left over from it would show. The 5000 samples make one frame of 4096 and one of
  // 904.
  const auto mono = make_pcm(Signal::speech, 1, 24, 5000);
  flacpeer::Encoded enc;
  ASSERT_TRUE(flacpeer::encode(mono, {1, 24, 48000, 5, 4096}, enc));
  const Bytes second = concat({id3_tag(5, false), stream_header({48000, 1, 24, 4096}, 5000, {}), enc.frames});

  kflac* f = kflac_new();
  std::vector<std::int16_t> out(2 * 1000);
  kflac_set_out_s16(f, out.data(), 1000);
  kflac_set_in(f, first.data(), first.size());
  std::uint64_t frames = 0;
  EXPECT_EQ(kflac_process(f, nullptr, &frames), 0);
  // The room ends inside the first frame of 1152, so 152 decoded PCM frames are still pending when
  // the reset comes, along with unread input. None of it may reach the second stream's output.
  EXPECT_EQ(frames, 1000u);
  kflac_reset(f);
  EXPECT_EQ(kflac_format(f), nullptr);
  kflac_set_out_s16(f, nullptr, 0);  // the driver sets its own once the format is known
  const DecodeRun run = drive(f, second, {{}, false, 6000});
  EXPECT_EQ(run.last, 1);
  EXPECT_EQ(run.s16, expect_s16(mono, 24));
  ASSERT_NE(kflac_format(f), nullptr);
  EXPECT_EQ(kflac_format(f)->bits_per_sample, 24u);
  EXPECT_EQ(kflac_total_frames(f), 5000u);
  kflac_free(f);
}
