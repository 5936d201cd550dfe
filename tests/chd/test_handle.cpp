// The request buffer, the feed functions and the step protocol's bookkeeping.
#include <gtest/gtest.h>

#include <cstring>

#include "chd_drive.h"
#include "chd_image.h"
#include "kchd.h"

using namespace testsupport;
using namespace testsupport::chd;

namespace {

Bytes small_image() {
  V5Image image;
  image.data = testsupport::random_data(10000);
  return v5_image(image);
}

TEST(Handle, FreshHandleHasNothingOutstanding) {
  Handle h;
  const std::uint8_t byte = 0;
  kchd_request r{};
  EXPECT_EQ(kchd_feed(h, &byte, 1), KCHD_ERR_STATE);
  EXPECT_EQ(kchd_read_pending(h, &r, 1), 0u);
  EXPECT_EQ(kchd_info(h), nullptr);
  EXPECT_EQ(kchd_read_step(h, &r), KCHD_ERR_STATE);
  kchd_free(nullptr);
}

TEST(Handle, NullArguments) {
  Handle h;
  kchd_request r{};
  const std::uint8_t byte = 0;
  EXPECT_EQ(kchd_open_step(nullptr, &r), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_open_step(h, nullptr), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_feed(nullptr, &byte, 1), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_open_step(h, &r), KCHD_NEED);
  EXPECT_EQ(kchd_feed(h, nullptr, 1), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_feed_at(h, 0, 0, nullptr, 1), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_read_pending(nullptr, &r, 1), 0u);
  EXPECT_EQ(kchd_read_pending(h, nullptr, 1), 0u);
}

TEST(Handle, PartialFeedReducesTheRequest) {
  const Bytes file = small_image();
  Handle h;
  kchd_request r{};
  ASSERT_EQ(kchd_open_step(h, &r), KCHD_NEED);
  EXPECT_EQ(r.offset, 0u);
  EXPECT_EQ(r.length, 124u);
  EXPECT_EQ(r.tag, 0u);
  EXPECT_EQ(kchd_feed(h, file.data(), 100), KCHD_OK);
  ASSERT_EQ(kchd_open_step(h, &r), KCHD_NEED);
  EXPECT_EQ(r.offset, 100u);
  EXPECT_EQ(r.length, 24u);
  kchd_request pending[2]{};
  EXPECT_EQ(kchd_read_pending(h, pending, 0), 0u);  // capacity 0 reports nothing
  ASSERT_EQ(kchd_read_pending(h, pending, 2), 1u);
  EXPECT_EQ(pending[0].offset, 100u);
  EXPECT_EQ(pending[0].length, 24u);
  // A repeated step without feeding asks for the same bytes again.
  ASSERT_EQ(kchd_open_step(h, &r), KCHD_NEED);
  EXPECT_EQ(r.offset, 100u);
}

TEST(Handle, ExcessBytesAreDroppedAndACompleteRangeRefusesMore) {
  Bytes file = small_image();
  file.resize(file.size() + 200);
  Handle h;
  kchd_request r{};
  ASSERT_EQ(kchd_open_step(h, &r), KCHD_NEED);
  EXPECT_EQ(kchd_feed(h, file.data(), 200), KCHD_OK);  // 124 wanted
  EXPECT_EQ(kchd_feed(h, file.data(), 1), KCHD_ERR_STATE);
  EXPECT_EQ(kchd_read_pending(h, &r, 1), 0u);
  EXPECT_EQ(kchd_feed(h, file.data(), 0), KCHD_ERR_STATE);
}

TEST(Handle, FeedAtChecksOffsetAndTag) {
  const Bytes file = small_image();
  Handle h;
  kchd_request r{};
  ASSERT_EQ(kchd_open_step(h, &r), KCHD_NEED);
  EXPECT_EQ(kchd_feed_at(h, 1, 0, file.data(), 10), KCHD_ERR_STATE);
  EXPECT_EQ(kchd_feed_at(h, 0, 1, file.data(), 10), KCHD_ERR_STATE);
  EXPECT_EQ(kchd_feed_at(h, 0, 0, file.data(), 10), KCHD_OK);
  EXPECT_EQ(kchd_feed_at(h, 0, 0, file.data(), 10), KCHD_ERR_STATE);  // now 10 is expected
  EXPECT_EQ(kchd_feed_at(h, 10, 0, file.data() + 10, 0), KCHD_OK);   // a count of 0 changes nothing
  EXPECT_EQ(kchd_feed_at(h, 10, 0, file.data() + 10, 114), KCHD_OK);
  EXPECT_EQ(kchd_open_step(h, &r), KCHD_NEED);  // on to the map
  EXPECT_EQ(r.offset, 124u);
}

TEST(Handle, BorrowUsesCallerMemoryOnlyForAWholeUntouchedRange) {
  const Bytes file = small_image();
  // Whole range at once: the step reads straight from the caller's copy.
  {
    Handle h;
    kchd_request r{};
    ASSERT_EQ(kchd_open_step(h, &r), KCHD_NEED);
    Bytes header(file.begin(), file.begin() + 124);
    EXPECT_EQ(kchd_feed_borrow(h, 0, 0, header.data(), header.size()), KCHD_OK);
    header[0] = 'X';  // the handle reads this very memory: the magic is now wrong
    EXPECT_EQ(kchd_open_step(h, &r), KCHD_ERR_DATA);
  }
  // After a partial feed the borrow copies.
  {
    Handle h;
    kchd_request r{};
    ASSERT_EQ(kchd_open_step(h, &r), KCHD_NEED);
    EXPECT_EQ(kchd_feed(h, file.data(), 4), KCHD_OK);
    Bytes rest(file.begin() + 4, file.begin() + 124);
    EXPECT_EQ(kchd_feed_borrow(h, 4, 0, rest.data(), rest.size()), KCHD_OK);
    rest.assign(rest.size(), 0);
    ASSERT_EQ(kchd_open_step(h, &r), KCHD_NEED);
    EXPECT_EQ(r.offset, 124u);
  }
  // Freeing a handle whose range was borrowed leaves the caller's memory alone
  // (the sanitizer run would report a free of memory the handle does not own).
  {
    Bytes header(file.begin(), file.begin() + 124);
    kchd* h = kchd_new();
    kchd_request r{};
    ASSERT_EQ(kchd_open_step(h, &r), KCHD_NEED);
    ASSERT_EQ(kchd_feed_borrow(h, 0, 0, header.data(), header.size()), KCHD_OK);
    kchd_free(h);
    EXPECT_EQ(header[0], 'M');
  }
}

TEST(Handle, PipelineDepth) {
  Handle h;
  EXPECT_EQ(kchd_set_pipeline_depth(h, 1), KCHD_OK);
  EXPECT_EQ(kchd_set_pipeline_depth(h, 2), KCHD_ERR_UNSUPPORTED);
  EXPECT_EQ(kchd_set_pipeline_depth(h, 0), KCHD_ERR_ARG);
  EXPECT_EQ(kchd_set_pipeline_depth(nullptr, 1), KCHD_ERR_ARG);
}

// Opening gives the same result however the caller splits the bytes it feeds.
TEST(Handle, OpenIsIndependentOfFeedSizes) {
  V5Image image;
  image.data = testsupport::random_data(50000);
  image.unit_bytes = 2048;
  image.hunk_bytes = 4096;
  image.metadata = {{tag("CHT2"), text(cd_track(1, "MODE1", "NONE", 20))},
                    {tag("XXXX"), text("other")}};
  const Bytes file = v5_image(image);
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{123}, file.size()}) {
    Handle h;
    ASSERT_EQ(open_image(h, file, piece), KCHD_OK) << piece;
    EXPECT_EQ(kchd_track_count(h), 1u);
    EXPECT_EQ(kchd_metadata_count(h), 2u);
    Bytes out(image.data.size());
    ASSERT_EQ(read_image(h, file, 0, out.data(), out.size(), piece), KCHD_OK);
    EXPECT_EQ(out, image.data);
  }
}

}  // namespace
