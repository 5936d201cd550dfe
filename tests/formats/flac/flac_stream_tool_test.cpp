// Stream mode on files made by Debian's flac command from generated PCM, with
// the metadata that tool writes (seek tables, padding, comments, cue sheets,
// pictures) plus an APPLICATION block and ID3v2 tags added here; the reference
// is what `flac -d` decodes. Seeking with the tool's seek tables.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "flac_test_util.h"
#include "kflac.h"
#include "test_support.h"

using namespace flactest;

namespace {

// The tests run this path for both encoding and decoding, and have_tool() checks that it exists,
// so a machine without it skips them.
const char kFlac[] = "/usr/bin/flac";

// Appends the low `bytes` bytes of v, least significant first: 0xFFFE in two bytes becomes FE FF.
// Higher bits are dropped, so a negative sample cast to 64 bits comes out as two's complement of
// the chosen width.
void put_le(Bytes& out, std::uint64_t v, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Builds the value from the highest byte down. Reading goes through at(), so a field cut off by
// the end of the file throws instead of reading past it.
std::uint64_t get_le(const Bytes& in, std::size_t at, unsigned bytes) {
  std::uint64_t v = 0;
  for (unsigned i = bytes; i-- > 0;) v = (v << 8) | in.at(at + i);
  return v;
}

// Rounds up to whole bytes: 12 gives 16, 20 gives 24, and 16 stays 16.
unsigned container_bits(unsigned bits) { return (bits + 7) / 8 * 8; }

// WAVE_FORMAT_EXTENSIBLE PCM: samples left-justified in whole bytes, 8-bit
// samples unsigned, as the tool expects for any bit depth.
Bytes wav(const std::vector<std::int32_t>& pcm, unsigned channels, unsigned bits, unsigned rate) {
  const unsigned width = container_bits(bits) / 8;
  Bytes fmt;
  put_le(fmt, 0xFFFE, 2);
  put_le(fmt, channels, 2);
  put_le(fmt, rate, 4);
  put_le(fmt, std::uint64_t{rate} * channels * width, 4);
  put_le(fmt, channels * width, 2);
  // This field holds the container width and the later one the valid bits, so 12-bit audio says 16
  // here and 12 there.
  put_le(fmt, width * 8, 2);
  // Size of the extension that follows: 2 bytes of valid bits, 4 of channel mask and 16 of GUID.
  put_le(fmt, 22, 2);
  put_le(fmt, bits, 2);
  // Indexed by channel count; each mask has as many bits set as there are channels. The table ends
  // at 8 channels.
  static const std::uint32_t kMasks[9] = {0, 0x4, 0x3, 0x7, 0x33, 0x607, 0x60F, 0x70F, 0x63F};
  put_le(fmt, kMasks[channels], 4);
  const std::uint8_t pcm_guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  fmt.insert(fmt.end(), pcm_guid, pcm_guid + 16);
  Bytes out{'R', 'I', 'F', 'F'};
  // The RIFF size counts what follows it: "WAVE", the fmt chunk with its 8-byte header, the data
  // header and the samples. With the 40-byte fmt body, 1600 bytes of samples give 1660.
  put_le(out, 4 + 8 + fmt.size() + 8 + pcm.size() * width, 4);
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put_le(out, fmt.size(), 4);
  out.insert(out.end(), fmt.begin(), fmt.end());
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  put_le(out, pcm.size() * width, 4);
  for (std::int32_t s : pcm) {
    // 8-bit samples move from -128..127 to 0..255. Wider ones shift up to fill the container: a
    // 12-bit 100 in 16 bits becomes 1600.
    const std::uint64_t v = width == 1 ? static_cast<std::uint64_t>(s + 128)
                                       : static_cast<std::uint64_t>(std::int64_t{s} << (8 * width - bits));
    put_le(out, v, width);
  }
  return out;
}

// The samples of a PCM WAV file, right-justified to `bits`.
std::vector<std::int32_t> wav_samples(const Bytes& file, unsigned bits) {
  std::vector<std::int32_t> out;
  unsigned width = 0;
  // Chunks start after the 12 bytes of "RIFF", size and "WAVE". Each turn needs a full 8-byte
  // chunk header, so a shorter file returns no samples.
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::uint64_t len = get_le(file, at + 4, 4);
    // The container width sits 14 bytes into the fmt body. Until it has been read, width is 0 and
    // a data chunk yields nothing.
    if (std::memcmp(&file[at], "fmt ", 4) == 0) width = static_cast<unsigned>(get_le(file, at + 8 + 14, 2)) / 8;
    if (std::memcmp(&file[at], "data", 4) == 0) {
      for (std::size_t i = 0; i + width <= len && width; i += width) {
        const std::uint64_t v = get_le(file, at + 8 + i, width);
        if (width == 1) {
          out.push_back(static_cast<std::int32_t>(v) - 128);
        } else {
          // Puts the sample's sign bit at bit 63, so that the right shift both extends the sign
          // and drops the padding bits. A 12-bit sample stored as 1600 comes back as 100.
          const auto left = static_cast<std::int64_t>(v << (64 - 8 * width));
          out.push_back(static_cast<std::int32_t>(left >> (64 - bits)));
        }
      }
      break;
    }
    // RIFF chunks are padded to an even length, and the padding byte is not part of len.
    at += 8 + len + (len & 1);
  }
  return out;
}

// Inserts an APPLICATION block right after STREAMINFO (the tool always writes
// further blocks, so STREAMINFO is not the last one).
Bytes with_application_block(Bytes file) {
  // Type 2 with the last-block flag clear, a 24-bit length of 12, then a 4-byte id and 8 bytes of
  // data.
  const Bytes block{2, 0, 0, 12, 'k', 't', 's', 't', 1, 2, 3, 4, 5, 6, 7, 8};
  // 42 is the 4-byte stream marker, the 4-byte block header and the 34 bytes of STREAMINFO.
  file.insert(file.begin() + 42, block.begin(), block.end());
  return file;
}

// File names within the directory are fixed, so each encode() or decode() overwrites the files of
// the one before; results are returned as bytes, not as paths.
struct Tool {
  testsupport::TempDir dir;

  std::string path(const std::string& name) const { return (dir.path / name).string(); }

  // Encodes with the given options; empty on failure.
  Bytes encode(const std::vector<std::int32_t>& pcm, unsigned channels, unsigned bits, unsigned rate,
               const std::vector<std::string>& options) const {
    testsupport::write_file(path("in.wav"), wav(pcm, channels, bits, rate));
    // -f lets the tool replace out.flac from an earlier call, and --lax permits streams outside
    // the streamable subset.
    std::vector<std::string> argv{kFlac, "-s", "-f", "--lax"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-o", path("out.flac"), path("in.wav")});
    if (testsupport::run_process(argv).status != 0) return {};
    return testsupport::read_file(path("out.flac"));
  }

  // Returns samples right-justified to `bits`, directly comparable with make_pcm() output. A
  // failing tool gives an empty vector, which cannot equal non-empty PCM.
  std::vector<std::int32_t> decode(const Bytes& flac, unsigned bits) const {
    testsupport::write_file(path("dec.flac"), flac);
    if (testsupport::run_process({kFlac, "-s", "-d", "-f", "-o", path("dec.wav"), path("dec.flac")}).status != 0)
      return {};
    return wav_samples(testsupport::read_file(path("dec.wav")), bits);
  }
};

bool have_tool() { return std::filesystem::exists(kFlac); }

}  // namespace

TEST(KflacStreamTool, DecodesWhatTheToolDecodes) {
  if (!have_tool()) GTEST_SKIP() << "the flac command is not installed";
  Tool tool;
  // Only the PNG signature and an IHDR chunk, describing a 2 by 2 image with 8 bits per channel.
  testsupport::write_file(tool.path("cover.png"),
                          {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 2, 0,
                           0, 0, 2, 8, 2, 0, 0, 0, 0, 0, 0, 0});
  {
    const std::string cue = "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    INDEX 00 00:00:20\n    INDEX 01 00:00:30\n";
    testsupport::write_file(tool.path("a.cue"), Bytes(cue.begin(), cue.end()));
  }
  const std::string cuesheet = "--cuesheet=" + tool.path("a.cue");
  const std::string picture = "--picture=" + tool.path("cover.png");
  // The APPLICATION block is inserted before the reference decode, the ID3 tags only after it, so
  // the tool never sees a tag.
  enum Extra { none, id3, id3_footer, application };
  const struct {
    unsigned bits, channels, rate, block;
    std::vector<std::string> options;
    Extra extra;
  } cases[] = {
      {16, 2, 44100, 4096, {"-8"}, none},
      {16, 2, 44100, 4096, {"-8", "-S", "1s"}, id3_footer},
      {8, 1, 8000, 192, {"--no-seektable", "--no-padding", "-0"}, none},
      {12, 3, 22050, 576, {"-P", "1000", "-T", "TITLE=twelve", "-T", "ARTIST=bits"}, id3},
      {16, 4, 48000, 1152, {"-5", picture}, id3},
      {16, 5, 32000, 1000, {"-3", "--no-seektable"}, application},
      {20, 6, 96000, 16384, {"-5", "-S", "X"}, none},
      {24, 2, 96000, 4608, {"-8", picture, "-T", "COMMENT=hi"}, id3_footer},
      {24, 7, 176400, 2048, {"-4"}, application},
      {24, 8, 192000, 8192, {"-6"}, none},
      {16, 2, 44100, 2352, {"-7", cuesheet, picture}, application},
      {16, 2, 88200, 16384, {"-5", "--no-padding"}, id3},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " ch, " +
                             std::to_string(c.rate) + " Hz, block " + std::to_string(c.block) + ", extra " +
                             std::to_string(c.extra);
    SCOPED_TRACE(name);
    // At least two full blocks and 77 more PCM frames, or a fifth of a second if that is longer.
    // Blocks of 4096 at 44100 Hz give 8820, which ends in a partial block of 628; blocks of 16384
    // at 96000 Hz give 32845.
    const std::size_t frames = std::max<std::size_t>(2 * c.block + 77, c.rate / 5);
    const auto pcm = make_pcm(Signal::music, c.channels, c.bits, frames, c.bits + c.channels);
    const Bytes made = tool.encode(pcm, c.channels, c.bits, c.rate,
                                   [&] {
                                     auto o = c.options;
                                     o.push_back("-b");
                                     o.push_back(std::to_string(c.block));
                                     return o;
                                   }());
    // An empty result means the tool failed. ASSERT leaves the whole test, so later cases do not
    // run either.
    ASSERT_FALSE(made.empty());
    Bytes file = made;
    if (c.extra == application) file = with_application_block(made);
    const auto reference = tool.decode(file, c.bits);
    // Lossless coding must return the source. Checking it here separates trouble in the WAV
    // helpers or the tool from a wrong result of the decoder under test.
    ASSERT_EQ(reference, pcm);
    if (c.extra == id3 || c.extra == id3_footer) {
      const Bytes tag = id3_tag(200, c.extra == id3_footer);
      file.insert(file.begin(), tag.begin(), tag.end());
    }
    for (bool as_float : {false, true}) {
      kflac* f = kflac_new();
      // One PCM frame of spare capacity keeps drive() from stopping at its full-buffer check
      // before the handle has reported the end with 1.
      const DecodeRun run = drive(f, file, {{}, as_float, frames + 1});
      EXPECT_EQ(run.last, 1);
      EXPECT_EQ(run.errors, 0);
      if (as_float)
        EXPECT_TRUE(run.f32 == expect_f32(reference, c.bits));
      else
        EXPECT_TRUE(run.s16 == expect_s16(reference, c.bits));
      // Must be an ASSERT, because the next lines dereference the pointer.
      ASSERT_NE(kflac_format(f), nullptr);
      EXPECT_EQ(kflac_format(f)->sample_rate, c.rate);
      EXPECT_EQ(kflac_format(f)->channels, c.channels);
      EXPECT_EQ(kflac_format(f)->bits_per_sample, c.bits);
      EXPECT_EQ(kflac_total_frames(f), frames);
      kflac_free(f);
    }
  }
}

// The tool places a seek point at the start of the frame holding each sample
// asked for: with frames of 4096, 10000 -> 8192, 50000 -> 49152, 100000 -> 98304;
// "X" adds a placeholder.
TEST(KflacStreamTool, SeekAndResume) {
  if (!have_tool()) GTEST_SKIP() << "the flac command is not installed";
  Tool tool;
  const std::size_t frames = 150000;
  const auto pcm = make_pcm(Signal::speech, 2, 16, frames);
  const auto expected = expect_s16(pcm, 16);
  const Bytes made = tool.encode(pcm, 2, 16, 44100,
                                 {"-b", "4096", "-S", "10000", "-S", "50000", "-S", "100000", "-S", "X"});
  ASSERT_FALSE(made.empty());
  // The tag takes 1020 bytes (header, body and footer), and offsets in the tagged file must grow
  // by exactly that.
  const Bytes tag = id3_tag(1000, true);
  Bytes tagged = tag;
  tagged.insert(tagged.end(), made.begin(), made.end());

  // Targets sit on both sides of the points: 8191 has none before it, 8192 hits the first. The
  // total frame count and the largest 64-bit value still get the last point.
  const struct {
    std::uint64_t target;
    std::int64_t point;  // -1: no point at or before the target
  } cases[] = {{0, -1}, {8191, -1}, {8192, 8192}, {8193, 8192}, {49151, 8192}, {49152, 49152},
               {100000, 98304}, {frames, 98304}, {~std::uint64_t{0}, 98304}};
  std::uint64_t untagged_offset[std::size(cases)] = {};
  // The untagged file must come first, since its pass records the offsets that the tagged pass
  // compares with. The cast gives both pointers the same type, which the braced list needs.
  for (const Bytes* file : {&made, const_cast<const Bytes*>(&tagged)}) {
    kflac* f = kflac_new();
    kflac_set_in(f, file->data(), file->size());
    // This step takes in the stream header and metadata before any seek is asked for. The handle
    // then serves every target, so later seeks start from a stream already decoded to its end.
    ASSERT_EQ(kflac_process(f, nullptr, nullptr), 0);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      SCOPED_TRACE("target " + std::to_string(c.target) + (file == &tagged ? ", tagged" : ""));
      std::uint64_t offset = 0;
      if (c.point < 0) {
        EXPECT_EQ(kflac_seek(f, c.target, &offset), -2);
        continue;
      }
      ASSERT_EQ(kflac_seek(f, c.target, &offset), 0);
      if (file == &made) {
        untagged_offset[i] = offset;
      } else {
        EXPECT_EQ(offset, untagged_offset[i] + tag.size());
      }
      // Resume there, handing the rest over in pieces: every PCM frame from
      // the point on comes out, and the position ends at the total.
      kflac_seek_resumed(f, static_cast<std::uint64_t>(c.point));
      // Drops the buffer of the previous case, which went away with its DecodeRun. drive() sets a
      // new one on its first turn, as the format is already known.
      kflac_set_out_s16(f, nullptr, 0);
      const Bytes rest(file->begin() + static_cast<std::ptrdiff_t>(offset), file->end());
      std::vector<std::size_t> cuts;
      // Cuts count from the resume offset, not from the start of the file.
      for (std::size_t at = 5000; at < rest.size(); at += 5000) cuts.push_back(at);
      const DecodeRun run = drive(f, rest, {cuts, false, frames});
      EXPECT_EQ(run.last, 1);
      // Two samples per PCM frame, hence 2 * point. The four-iterator form also fails on a length
      // mismatch, so missing or extra output is caught.
      EXPECT_TRUE(std::equal(run.s16.begin(), run.s16.end(), expected.begin() + 2 * c.point, expected.end()));
      EXPECT_EQ(run.frames, frames - static_cast<std::uint64_t>(c.point));
      // The position is absolute: resuming at 8192 delivers 141808 PCM frames, yet the handle must
      // report 150000.
      EXPECT_EQ(kflac_tell(f), frames);
    }
    kflac_free(f);
  }

  // A stream without a seek table and one whose table has just a placeholder must both answer -2,
  // even for a target inside the stream.
  for (const auto& options : {std::vector<std::string>{"--no-seektable"}, std::vector<std::string>{"-S", "X"}}) {
    SCOPED_TRACE(options.back());
    const Bytes file = tool.encode(pcm, 2, 16, 44100, options);
    kflac* f = kflac_new();
    kflac_set_in(f, file.data(), file.size());
    ASSERT_EQ(kflac_process(f, nullptr, nullptr), 0);
    std::uint64_t offset = 0;
    EXPECT_EQ(kflac_seek(f, 100000, &offset), -2);
    kflac_free(f);
  }
}
