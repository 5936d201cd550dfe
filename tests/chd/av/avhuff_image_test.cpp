// A/V hunks read through the library from whole images: a version 5 image
// whose codec is "avhu" and a version 3 image of compression type 3, whose
// hunks are also checked against their CRC-32.
#include <gtest/gtest.h>
#include <zlib.h>

#include "av_encoder.h"
#include "chd_drive.h"
#include "chd_image.h"
#include "map_encoder.h"

using namespace testsupport;
using namespace testsupport::chd;
using namespace testsupport::av;

namespace {

struct Source {
  std::vector<Bytes> hunks;    // compressed
  std::vector<Bytes> decoded;  // padded to the hunk size
  std::uint32_t hunk_bytes = 0;
};

// One hunk per audio coding, with room left after the largest frame.
Source av_source() {
  const std::vector<std::pair<Frame, Audio>> frames = {
      {sample_frame(2, 1602, 720, 24, 4, 41), Audio::kHuffman},
      {sample_frame(2, 1602, 720, 24, 0, 42), Audio::kFlac},
      {sample_frame(1, 1000, 720, 24, 9, 43), Audio::kRaw},
  };
  Source s;
  for (const auto& [f, coding] : frames) s.hunk_bytes = std::max<std::uint32_t>(s.hunk_bytes, decoded(f).size() + 100);
  for (const auto& [f, coding] : frames) {
    s.hunks.push_back(encode(f, coding));
    s.decoded.push_back(decoded(f, s.hunk_bytes));
  }
  return s;
}

std::int32_t read_hunk(kchd* h, const Bytes& file, std::uint32_t index, Bytes& out) {
  out.assign(kchd_info(h)->hunk_bytes, 0);
  if (std::int32_t e = kchd_read_hunk_begin(h, index, out.data())) return e;
  return drive(h, file, 1000, kchd_read_step);
}

TEST(AvImages, VersionFiveWithAvhuHunks) {
  const Source s = av_source();
  MapSpec m;
  Bytes stored;
  for (std::size_t i = 0; i < s.hunks.size(); ++i) {
    const Bytes& hunk = s.hunks[i];
    m.symbols.push_back(0);
    m.hunks.push_back({0, static_cast<std::uint32_t>(hunk.size()), crc16(s.decoded[i])});
    stored.insert(stored.end(), hunk.begin(), hunk.end());
  }
  const Bytes file = compressed_image(m, s.hunk_bytes, s.hunk_bytes, stored, 0, false, {tag("avhu"), 0, 0, 0});
  Handle h;
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  Bytes out;
  for (std::uint32_t i : {2u, 0u, 1u, 0u}) {
    SCOPED_TRACE(i);
    ASSERT_EQ(read_hunk(h, file, i, out), KCHD_OK);
    EXPECT_EQ(out, s.decoded[i]);
  }
}

TEST(AvImages, VersionThreeOfCompressionTypeThree) {
  const Source s = av_source();
  const auto n = static_cast<std::uint32_t>(s.hunks.size());
  Header hd;
  hd.version = 3;
  hd.compression = 3;
  hd.hunk_bytes = s.hunk_bytes;
  hd.total_hunks = n + 1;  // the last hunk repeats hunk 0 with a wrong CRC
  hd.logical_bytes = std::uint64_t{hd.total_hunks} * s.hunk_bytes;
  Bytes file = header_bytes(hd);
  const std::uint64_t first = file.size() + 16 * (n + 2);  // after the map and its end marker
  std::uint64_t at = first;
  auto entry = [&](std::uint64_t offset, std::uint32_t crc, std::uint32_t length) {
    append_be(file, offset, 8);
    append_be(file, crc, 4);
    append_be(file, length & 0xFFFF, 2);
    file.push_back(static_cast<std::uint8_t>(length >> 16));
    file.push_back(1);  // compressed with the image's codec
  };
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto crc = static_cast<std::uint32_t>(crc32(0, s.decoded[i].data(), static_cast<uInt>(s.hunk_bytes)));
    entry(at, crc, static_cast<std::uint32_t>(s.hunks[i].size()));
    at += s.hunks[i].size();
  }
  entry(first, 0x12345678, static_cast<std::uint32_t>(s.hunks[0].size()));
  for (char c : std::string("EndOfListCookie")) file.push_back(static_cast<std::uint8_t>(c));
  file.push_back(0);
  for (const Bytes& hunk : s.hunks) file.insert(file.end(), hunk.begin(), hunk.end());

  Handle h;
  ASSERT_EQ(open_image(h, file), KCHD_OK);
  Bytes out;
  for (std::uint32_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(read_hunk(h, file, i, out), KCHD_OK);
    EXPECT_EQ(out, s.decoded[i]);
  }
  EXPECT_EQ(read_hunk(h, file, n, out), KCHD_ERR_CHECKSUM);
}

}  // namespace
