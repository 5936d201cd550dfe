#include "image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace app {
namespace {

// Feeds of at most this much; the library asks again for what remains.
constexpr std::uint64_t kFeedLimit = std::uint64_t{1} << 20;

constexpr std::uint8_t kMagic[8] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};

// Set once by a program's option parsing, before any image is opened.
std::atomic<bool> hunk_check_default{true};

bool all_zero(const std::uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

std::string describe_status(std::int32_t status) {
  switch (status) {
    case KCHD_ERR_DATA: return "bad data";
    case KCHD_ERR_ARG: return "out of range";
    case KCHD_ERR_NOMEM: return "out of memory";
    case KCHD_ERR_UNSUPPORTED: return "unsupported format or codec";
    case KCHD_ERR_CHECKSUM: return "checksum mismatch";
    case KCHD_ERR_PARENT: return "needs its parent image";
    case kFileEnded: return "stored bytes lie past the end of the file";
    case kFileError: return "the file could not be read";
    default: return "error " + std::to_string(status);
  }
}

namespace {

// The track that holds a frame, if any.
const struct kchd_track* track_of(const kchd* handle, std::uint64_t frame) {
  return frame > 0xFFFFFFFFu ? nullptr : kchd_track_for_lba(handle, static_cast<std::uint32_t>(frame));
}

}  // namespace

std::string describe_hunk(const kchd* handle, std::uint32_t hunk) {
  const struct kchd_info* info = kchd_info(handle);
  std::string text = "hunk " + std::to_string(hunk);
  if (!info || info->hunk_bytes == 0) return text;
  const std::uint64_t first = std::uint64_t{hunk} * info->hunk_bytes;
  const std::uint64_t end = std::min(first + info->hunk_bytes, info->logical_bytes);
  const std::uint64_t last = end > first ? end - 1 : first;
  text += " (bytes " + std::to_string(first) + "-" + std::to_string(last);
  // CD and GD-ROM frames: the track and sector of the hunk's first and last frame.
  const struct kchd_track* first_track = kchd_track(handle, 0);  // DVD images have one made up
  const std::uint32_t unit = info->unit_bytes ? info->unit_bytes : 1;
  const std::uint64_t a = first / unit, b = last / unit;
  const struct kchd_track *ta = track_of(handle, a), *tb = track_of(handle, b);
  if (info->unit_bytes != 0 && first_track && !first_track->synthetic && ta && tb) {
    const std::string sa = std::to_string(a - ta->startFrame), sb = std::to_string(b - tb->startFrame);
    const std::string track = "; track " + std::to_string(ta->number);
    if (a == b) text += track + ", sector " + sa;
    else if (ta == tb) text += track + ", sectors " + sa + "-" + sb;
    else text += track + ", sector " + sa + " to track " + std::to_string(tb->number) + ", sector " + sb;
  }
  return text + ")";
}

void set_default_hunk_check(bool on) { hunk_check_default.store(on, std::memory_order_relaxed); }
bool default_hunk_check() { return hunk_check_default.load(std::memory_order_relaxed); }

const char* no_crc_notice() {
  return "hunk CRCs not checked (--no-crc): damaged hunks may be served as good data; use only for images whose "
         "writer stored wrong CRCs";
}

FileRef ImageFile::open(const std::string& path, Failure& failure) {
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are used.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    failure = {2, path + ": " + std::strerror(errno)};
    return FileRef();
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    failure = {2, path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file")};
    ::close(fd);
    return FileRef();
  }
  return FileRef(new ImageFile(fd, static_cast<std::uint64_t>(st.st_size), path));
}

ImageFile::~ImageFile() { ::close(fd_); }

std::int32_t ImageFile::read_at(std::uint64_t offset, void* into, std::uint64_t count) const {
  if (!holds(offset, count)) return kFileEnded;
  auto* p = static_cast<std::uint8_t*>(into);
  while (count > 0) {
    const ssize_t got = ::pread(fd_, p, count, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return kFileError;
    if (got == 0) return kFileEnded;  // the file shrank under us
    p += got;
    offset += static_cast<std::uint64_t>(got);
    count -= static_cast<std::uint64_t>(got);
  }
  return 0;
}

std::int32_t Image::supply(Side& side, const kchd_request& request) {
  const std::uint64_t count = request.length < kFeedLimit ? request.length : kFeedLimit;
  // A damaged map or metadata chain can ask for up to a feed's worth past the
  // end of a small file: refuse before the buffer grows for it.
  if (!side.file->holds(request.offset, count)) return kFileEnded;
  if (side.feed.size() < count) side.feed.resize(count);
  if (std::int32_t e = side.file->read_at(request.offset, side.feed.data(), count)) return e;
  // The parent handle's own ranges carry tag 0.
  return kchd_feed_borrow(side.handle, request.offset, 0, side.feed.data(), count);
}

std::int32_t Image::open_side(Side& side) {
  side.handle = kchd_new();
  if (!side.handle) return KCHD_ERR_NOMEM;
  kchd_request request{};
  std::int32_t r;
  while ((r = kchd_open_step(side.handle, &request)) == KCHD_NEED) {
    if (std::int32_t e = supply(side, request)) return e;
  }
  return r;
}

namespace {

// Why an image could not be opened, and whether that is damage (1) or a file
// that is not an image at all (2): a file whose header is sound but whose map
// or metadata is broken is a damaged image.
Failure open_failure(const ImageFile& file, std::int32_t status) {
  std::uint8_t head[16] = {};
  const bool looks_like_chd = file.read_at(0, head, sizeof head) == 0 && std::memcmp(head, kMagic, 8) == 0;
  if (!looks_like_chd) return {2, file.path() + ": not a CHD image"};
  if (status == KCHD_ERR_UNSUPPORTED) return {2, file.path() + ": unsupported CHD version or compression"};
  if (status == kFileEnded) return {2, file.path() + ": truncated image"};
  if (status == kFileError || status == KCHD_ERR_NOMEM) return {2, file.path() + ": " + describe_status(status)};
  return {1, file.path() + ": damaged image (" + describe_status(status) + " in its header, map or metadata)"};
}

}  // namespace

std::unique_ptr<Image> Image::open(const std::string& path, const std::string& parent_path, Failure& failure,
                                   bool parent_optional) {
  std::unique_ptr<Image> image(new Image);
  image->own_.file = ImageFile::open(path, failure);
  if (!image->own_.file) return nullptr;
  if (std::int32_t e = open_side(image->own_)) {
    failure = open_failure(*image->own_.file, e);
    return nullptr;
  }
  image->handle_ = image->own_.handle;
  image->set_hunk_check(default_hunk_check());
  const struct kchd_info& info = image->info();
  if (parent_path.empty()) {
    if (info.has_parent && !parent_optional) {
      failure = {2, path + ": needs its parent image (--parent FILE)"};
      return nullptr;
    }
    return image;
  }
  if (!info.has_parent) {
    failure = {2, path + ": has no parent image, but --parent was given"};
    return nullptr;
  }
  image->parent_.file = ImageFile::open(parent_path, failure);
  if (!image->parent_.file) return nullptr;
  if (std::int32_t e = open_side(image->parent_)) {
    failure = open_failure(*image->parent_.file, e);
    return nullptr;
  }
  // The child names its parent by SHA-1 (versions 3 to 5); versions 1 and 2
  // carry only MD5s, which the library does not keep.
  const struct kchd_info* parent = kchd_info(image->parent_.handle);
  if (!all_zero(info.parent_sha1, 20) && !kchd_parent_sha1_matches(image->handle_, parent->sha1) &&
      !kchd_parent_sha1_matches(image->handle_, parent->raw_sha1)) {
    failure = {2, parent_path + ": not the parent of " + path + " (SHA-1 differs)"};
    return nullptr;
  }
  if (std::int32_t e = kchd_set_parent(image->handle_, image->parent_.handle)) {
    failure = {2, parent_path + ": cannot be used as the parent (" + describe_status(e) + ")"};
    return nullptr;
  }
  image->set_hunk_check(image->hunk_check_);
  return image;
}

std::unique_ptr<Image> Image::another_handle(Failure& failure) const {
  std::unique_ptr<Image> image(new Image);
  image->own_.file = own_.file;
  if (std::int32_t e = open_side(image->own_)) {
    failure = open_failure(*own_.file, e);
    return nullptr;
  }
  image->handle_ = image->own_.handle;
  if (parent_.file) {
    image->parent_.file = parent_.file;
    if (std::int32_t e = open_side(image->parent_)) {
      failure = open_failure(*parent_.file, e);
      return nullptr;
    }
    if (std::int32_t e = kchd_set_parent(image->handle_, image->parent_.handle)) {
      failure = {2, parent_.file->path() + ": " + describe_status(e)};
      return nullptr;
    }
  }
  image->set_hunk_check(hunk_check_);
  return image;
}

void Image::set_hunk_check(bool on) {
  hunk_check_ = on;
  kchd_set_hunk_check(own_.handle, on ? 1 : 0);
  kchd_set_hunk_check(parent_.handle, on ? 1 : 0);  // a null handle is refused harmlessly
}

Image::~Image() {
  // The child refers to the parent handle: it goes first.
  kchd_free(own_.handle);
  kchd_free(parent_.handle);
}

std::int32_t Image::drive_read() {
  kchd_request request{};
  std::int32_t r;
  while ((r = kchd_read_step(handle_, &request)) == KCHD_NEED) {
    Side& side = request.tag == 1 ? parent_ : own_;
    if (!side.handle) return KCHD_ERR_PARENT;
    if (std::int32_t e = supply(side, request)) return e;
  }
  return r;
}

std::int32_t Image::read(std::uint64_t offset, void* into, std::uint64_t length, ReadError& error) {
  std::int32_t r = kchd_read_begin(handle_, offset, into, length);
  if (r == KCHD_OK) r = drive_read();
  if (r != KCHD_OK) error = {r, offset + kchd_read_progress(handle_)};
  return r;
}

}  // namespace app
