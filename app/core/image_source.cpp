/*
 * Prepares what is needed to repack an existing image: its kind is settled first, the unit follows
 * from the kind, and the hunk size from both. Metadata is copied separately, with an entry built
 * from header fields for versions 1 and 2. The data itself is served hunk by hunk through a source
 * that borrows a pool handle for each call, so concurrent calls share no decoder state.
 */
#include "image_source.h"

#include <algorithm>
#include <cstdio>

#include "disc_layout.h"
#include "gdi.h"

namespace app {
namespace {

constexpr std::uint32_t kCdFrame = 2448, kDvdSector = 2048;
constexpr std::uint32_t kDvdTag = 0x44564420;       // "DVD "
constexpr std::uint32_t kGeometryTag = 0x47444444;  // "GDDD"

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A handle of the pool, given back when done.
struct Borrowed {
  explicit Borrowed(HandlePool& p) : pool(p), image(p.acquire()) {}
  ~Borrowed() { pool.release(image); }
  Borrowed(const Borrowed&) = delete;
  Borrowed& operator=(const Borrowed&) = delete;
  HandlePool& pool;
  Image& image;
};

class ImageSource : public HunkSource {
 public:
  // `index` must name a hunk that starts within the logical data; beyond it `end - start` would
  // wrap around.
  bool fill(std::uint64_t index, std::uint8_t* into, Failure& failure) const override {
    // The last hunk may run past the logical end: its rest is zeros.
    const std::uint64_t start = index * hunk_bytes, end = std::min(start + hunk_bytes, logical_bytes);
    // With 4096-byte hunks and 10000 logical bytes, hunk 2 starts at 8192: 1808 bytes are read and
    // the other 2288 zeroed.
    std::fill(into + (end - start), into + hunk_bytes, std::uint8_t{0});
    Borrowed handle(*pool);
    ReadError error;
    if (handle.image.read(start, into, end - start, error) == 0) return true;
    failure = describe(error);
    return false;
  }
  std::unique_ptr<HandlePool> pool;
  // Called by fill() while the failing handle is still borrowed.
  ReadFailure describe;
};

}  // namespace

DiscKind disc_kind(const Image& image) {
  const kchd* h = image.handle();
  if (kchd_track_count(h) > 0 && !kchd_track(h, 0)->synthetic) {
    DiscLayout layout;
    std::string why;
    // Real tracks that cannot be laid out as 2448-byte frames end here as other data; the DVD
    // entry is not looked for.
    if (!cd_layout(image, layout, why) || layout.frame_bytes != kCdFrame) return DiscKind::kOther;
    return is_gdrom(image) ? DiscKind::kGdrom : DiscKind::kCd;
  }
  return kchd_metadata_find(h, kDvdTag, 0) ? DiscKind::kDvd : DiscKind::kOther;
}

std::uint32_t copy_unit_bytes(const Image& image, DiscKind kind) {
  if (kind == DiscKind::kCd || kind == DiscKind::kGdrom) return kCdFrame;
  if (kind == DiscKind::kDvd) return kDvdSector;
  const struct kchd_info& info = image.info();
  if (info.unit_bytes <= kMaxHunkBytes) return info.unit_bytes;
  // x & -x keeps the lowest set bit, the largest power of two dividing the hunk: 0x90000 gives
  // 0x10000.
  const std::uint32_t lowest_bit = info.hunk_bytes & (~info.hunk_bytes + 1);
  return std::min(lowest_bit, kMaxHunkBytes);
}

std::uint32_t copy_hunk_bytes(const Image& image, DiscKind kind, std::uint32_t unit_bytes) {
  const std::uint32_t hunk = image.info().hunk_bytes;
  // `unit_bytes` must not be zero. With 2448-byte units a hunk of 19584 is kept (8 units), while
  // 4096 leaves a remainder and gets the default.
  if (hunk <= kMaxHunkBytes && hunk % unit_bytes == 0) return hunk;
  return default_hunk_bytes(kind, unit_bytes);
}

bool copy_metadata(const Image& image, std::vector<PackMetadata>& out, Failure& failure) {
  out.clear();
  const kchd* h = image.handle();
  const std::uint32_t count = kchd_metadata_count(h);
  for (std::uint32_t i = 0; i < count; ++i) {
    const kchd_metadata_entry* e = kchd_metadata(h, i);
    // The explicit length keeps zero bytes inside a payload.
    out.push_back({e->tag, e->flags, std::string(reinterpret_cast<const char*>(e->data), e->length)});
  }
  const struct kchd_info& info = image.info();
  if (info.version <= 2) {
    // Cylinders, heads and sectors per track at bytes 32, 36 and 40 of the
    // header; the sector length is the unit the library reports.
    std::uint8_t header[44];
    if (const std::int32_t e = image.file().read_at(0, header, sizeof header)) {
      failure = {2, image.file().path() + ": " + describe_status(e)};
      return false;
    }
    char text[96];
    std::snprintf(text, sizeof text, "CYLS:%u,HEADS:%u,SECS:%u,BPS:%u", be32(header + 32), be32(header + 36),
                  be32(header + 40), info.unit_bytes);
    // The terminating zero is counted as part of the payload.
    out.push_back({kGeometryTag, 1, std::string(text) + '\0'});
  }
  return true;
}

std::unique_ptr<HunkSource> image_source(std::unique_ptr<HandlePool> pool, std::uint32_t hunk_bytes,
                                         std::uint32_t unit_bytes, ReadFailure describe) {
  auto s = std::make_unique<ImageSource>();
  // Must be read before `pool` is moved from below.
  s->logical_bytes = pool->at(0).info().logical_bytes;
  s->hunk_bytes = hunk_bytes;
  s->unit_bytes = unit_bytes;
  s->pool = std::move(pool);
  s->describe = std::move(describe);
  return s;
}

}  // namespace app
