// The writer of uncompressed version 5 images, read back through the reader.
#include <gtest/gtest.h>

#include <cstring>

#include "chd_drive.h"
#include "chd_image.h"

using namespace testsupport;
using namespace testsupport::chd;

namespace {

// A file in memory; `fail_at` makes the n-th write fail.
struct Sink {
  Bytes file;
  int writes = 0;
  int fail_at = -1;
  // Returns 1 for success and 0 for failure. The file grows with zeros up to the end of the write,
  // so writes may come at any offset and in any order.
  static std::int32_t write(void* user, std::uint64_t offset, const void* bytes, std::uint64_t length) {
    auto* s = static_cast<Sink*>(user);
    // fail_at counts from 0 and the failing call is counted too, so just one call fails and a
    // repeat gets through. The default -1 never matches.
    if (s->writes++ == s->fail_at) return 0;
    if (s->file.size() < offset + length) s->file.resize(offset + length, 0);
    std::memcpy(s->file.data() + offset, bytes, length);
    return 1;
  }
};

// Owns the handle and frees it at the end of the scope. The tests declare it after the Sink, so it
// is freed while the Sink still exists.
struct Writer {
  kchd_writer* w;
  explicit Writer(kchd_writer* p) : w(p) {}
  ~Writer() { kchd_write_free(w); }
  operator kchd_writer*() const { return w; }
};

TEST(Writer, Geometry) {
  Sink s;
  {
    Writer w(kchd_write_new(10000, 4096, 512, Sink::write, &s));
    ASSERT_NE(w.w, nullptr);
    // 3 hunks need 124 + 3 * 4 = 136 bytes of header and map, rounded up to one whole hunk.
    EXPECT_EQ(kchd_write_prefix_size(w), 4096u);
  }
  {
    Writer w(kchd_write_new(4096ull * 1000000, 4096, 512, Sink::write, &s));
    ASSERT_NE(w.w, nullptr);
    // 124 + 4 * 1000000 = 4000124 bytes, which fill 976 hunks and part of the 977th.
    EXPECT_EQ(kchd_write_prefix_size(w), 977u * 4096);
  }
  EXPECT_EQ(kchd_write_new(10000, 4096, 3000, Sink::write, &s), nullptr);
  EXPECT_EQ(kchd_write_new(10000, 4096, 512, nullptr, &s), nullptr);
  EXPECT_EQ(kchd_write_new(0, 4096, 512, Sink::write, &s), nullptr);
  EXPECT_EQ(kchd_write_new(std::uint64_t{1} << 44, 4096, 512, Sink::write, &s), nullptr);  // 2^32 hunks
  EXPECT_EQ(kchd_write_prefix_size(nullptr), 0u);
  kchd_write_free(nullptr);
}

TEST(Writer, RoundTrip) {
  const std::uint32_t hb = 4096;
  Bytes data = testsupport::random_data(3 * hb + 100, 21);
  std::fill_n(data.begin(), hb, 0);  // hunk 0 all zero: not stored
  Sink s;
  Writer w(kchd_write_new(data.size(), hb, 512, Sink::write, &s));
  ASSERT_NE(w.w, nullptr);
  EXPECT_EQ(kchd_write_finish(w), KCHD_ERR_DATA);  // no hunks yet
  for (std::size_t at = 0; at < data.size(); at += hb) {
    // 12388 bytes make three full hunks and a last one of 100 bytes.
    const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(hb, data.size() - at));
    ASSERT_EQ(kchd_write_hunk(w, data.data() + at, n), KCHD_OK);
  }
  EXPECT_EQ(kchd_write_hunk(w, data.data(), 1), KCHD_ERR_DATA);  // one too many
  // Neither the early finish nor the surplus hunk has spoiled the writer.
  ASSERT_EQ(kchd_write_finish(w), KCHD_OK);
  // Hunk 0 has map value 0; hunk 1 is in the first slot after the prefix.
  EXPECT_EQ(s.file.size(), 4u * hb);
  // The map starts at 124 with 4-byte big-endian entries, so + 3 picks the low byte of an entry.
  EXPECT_EQ(s.file[124 + 3], 0);
  EXPECT_EQ(s.file[124 + 4 + 3], 1);
  // The short last hunk is padded with zeros.
  EXPECT_EQ(s.file[3 * hb + 100], 0);

  Handle h;
  ASSERT_EQ(open_image(h, s.file), KCHD_OK);
  EXPECT_EQ(kchd_info(h)->logical_bytes, data.size());
  Bytes out(data.size());
  ASSERT_EQ(read_image(h, s.file, 0, out.data(), out.size()), KCHD_OK);
  EXPECT_EQ(out, data);
  Bytes last(hb);
  // A hunk read returns all 4096 bytes, so it shows the padding that the read above, ending at the
  // logical size, cannot.
  ASSERT_EQ(kchd_read_hunk_begin(h, 3, last.data()), KCHD_OK);
  ASSERT_EQ(drive(h, s.file, 1 << 20, kchd_read_step), KCHD_OK);
  EXPECT_EQ(last[99], data[3 * hb + 99]);
  EXPECT_EQ(last[100], 0);
}

TEST(Writer, Misuse) {
  Sink s;
  Writer w(kchd_write_new(3 * 4096, 4096, 512, Sink::write, &s));
  const Bytes hunk(4097, 1);
  EXPECT_EQ(kchd_write_hunk(w, hunk.data(), 4097), KCHD_ERR_DATA);
  EXPECT_EQ(kchd_write_hunk(w, nullptr, 1), KCHD_ERR_DATA);
  EXPECT_EQ(kchd_write_hunk(nullptr, hunk.data(), 1), KCHD_ERR_DATA);
  ASSERT_EQ(kchd_write_hunk(w, hunk.data(), 4096), KCHD_OK);
  ASSERT_EQ(kchd_write_hunk(w, hunk.data(), 4096), KCHD_OK);
  EXPECT_EQ(kchd_write_finish(w), KCHD_ERR_DATA);  // two of three
  EXPECT_EQ(kchd_write_finish(nullptr), KCHD_ERR_DATA);
}

TEST(Writer, FailedWritesAreReportedAndHunksMayBeGivenAgain) {
  Sink s;
  Writer w(kchd_write_new(2 * 4096, 4096, 512, Sink::write, &s));
  const Bytes a(100, 7), b(4096, 9);
  s.fail_at = 1;  // the padding write of the first hunk
  EXPECT_EQ(kchd_write_hunk(w, a.data(), 100), KCHD_ERR_STATE);
  ASSERT_EQ(kchd_write_hunk(w, a.data(), 100), KCHD_OK);  // not counted: given again
  ASSERT_EQ(kchd_write_hunk(w, b.data(), 4096), KCHD_OK);
  // s.writes is the index of the next call, which finish spends on the header, so the call after
  // it is the one to fail.
  s.fail_at = s.writes + 1;  // the first map value
  EXPECT_EQ(kchd_write_finish(w), KCHD_ERR_STATE);
  ASSERT_EQ(kchd_write_finish(w), KCHD_OK);  // finishing again rewrites header and map
  Handle h;
  ASSERT_EQ(open_image(h, s.file), KCHD_OK);
  Bytes out(2 * 4096);
  ASSERT_EQ(read_image(h, s.file, 0, out.data(), out.size()), KCHD_OK);
  // The nines start right at hunk 1, so the failed first attempt did not take up a hunk of its
  // own.
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[100], 0);
  EXPECT_EQ(out[4096], 9);
}

}  // namespace
