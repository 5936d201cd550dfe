// chd-tool copy: any image the library opens (versions 1 to 5, with its
// parent) rewritten as a version 5 image of the same logical bytes with other
// codecs or another hunk size, every metadata entry carried over. The
// original is only read; the copy is written under a temporary name, decoded
// and checked, and renamed when complete.
#include <cstring>

#include "commands.h"
#include "describe.h"
#include "image_source.h"
#include "pack.h"

namespace chd_tool {
namespace {

bool all_zero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

// The raw SHA-1 (bytes 64 to 83 of a version 5 header) of the file at `path`.
bool written_raw_sha1(const std::string& path, std::uint8_t raw[20], app::Failure& failure) {
  const app::FileRef file = app::ImageFile::open(path, failure);
  if (!file) return false;
  if (const std::int32_t e = file->read_at(64, raw, 20)) {
    failure = {2, path + ": " + app::describe_status(e)};
    return false;
  }
  return true;
}

}  // namespace

int copy(const Options& options) {
  const std::string& path = options.operands[0];
  const std::string& out = options.operands[1];
  if (same_file(path, out) || same_file(options.parent, out)) return report({2, out + ": is the image being read"});
  app::Failure failure;
  auto image = app::Image::open(path, options.parent, failure);
  if (!image) return report(failure);
  const struct kchd_info info = image->info();

  const app::DiscKind kind = app::disc_kind(*image);
  app::PackOptions settings;
  if (!pack_options(options, kind, settings, failure)) return report(failure);
  settings.label = "copy";
  const std::uint32_t unit = app::copy_unit_bytes(*image, kind);
  std::string why;
  if (options.hunk != 0 && !app::hunk_fits(kind, unit, options.hunk, why)) return report({2, why});
  const std::uint32_t hunk = options.hunk != 0 ? options.hunk : app::copy_hunk_bytes(*image, kind, unit);
  std::vector<app::PackMetadata> metadata;
  if (!app::copy_metadata(*image, metadata, failure)) return report(failure);

  // The copy's raw SHA-1 is that of the bytes read; versions 4 and 5 record
  // what the original's should be. Bytes that decode but differ from it are
  // damage, which the copy must not carry on under a checksum of its own.
  if (info.version >= 4 && !all_zero(info.raw_sha1, 20))
    settings.before_commit = [&](const std::string& written, app::Failure& f) {
      std::uint8_t raw[20];
      if (!written_raw_sha1(written, raw, f)) return false;
      if (std::memcmp(raw, info.raw_sha1, 20) == 0) return true;
      f = {1, path + ": raw SHA-1 mismatch: the data gives " + app::hex(raw, 20) + ", the header has " +
                  app::hex(info.raw_sha1, 20)};
      return false;
    };

  const std::uint64_t hunks = (info.logical_bytes + hunk - 1) / hunk;
  const unsigned threads = static_cast<unsigned>(std::min<std::uint64_t>(options.threads, hunks));
  auto pool = app::HandlePool::create(std::move(image), std::max(1u, threads), failure);
  if (!pool) return report(failure);
  const kchd* handle = pool->at(0).handle();  // lives as long as the source that owns the pool
  const auto source = app::image_source(std::move(pool), hunk, unit, [&path, handle](const app::ReadError& e) {
    return read_failure(path, handle, e);
  });
  app::PackResult result;
  if (!app::pack(*source, settings, metadata, out, result, failure)) return report(failure);
  return 0;
}

}  // namespace chd_tool
