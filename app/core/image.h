// An image file opened for the programs: the file read by positioned reads
// (pread, so several handles on several threads share one descriptor), a kchd
// handle driven through the step protocol, and an optional parent image whose
// handle serves the child's parent references.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kchd.h"

namespace app {

// Statuses of this layer, beside the library's own (KCHD_ERR_*).
enum : std::int32_t {
  kFileEnded = -100,  // the library asked for bytes past the end of the file
  kFileError = -101,  // the file could not be read
};

// What went wrong, and how the program should end: exit status 1 for a damaged
// image, 2 for a usage error or a file that cannot be read as an image.
struct Failure {
  int exit_code = 0;
  std::string message;
};

// A failed read: the status and the logical offset it stopped at.
struct ReadError {
  std::int32_t status = 0;
  std::uint64_t offset = 0;
};

// Short text for a status ("bad data", "CRC-32 mismatch", ...).
std::string describe_status(std::int32_t status);

// Where hunk `hunk` of the image lies, for messages: "hunk 12 (bytes
// 235008-254591)", with the tracks and sectors its frames belong to for an
// image with a CD or GD-ROM track table ("; track 2, sectors 96-103").
std::string describe_hunk(const kchd* handle, std::uint32_t hunk);

// Whether the handles opened from now on compare every decoded hunk with the
// CRC its map stores (kchd_set_hunk_check): on unless a program's --no-crc
// turned it off, for images whose writer stored wrong CRCs.
void set_default_hunk_check(bool on);
bool default_hunk_check();
// The line a program prints once when --no-crc is given (without a newline).
const char* no_crc_notice();

class FileRef;

// A regular file opened read-only; its descriptor is shared by every handle,
// and the file stays open while any FileRef names it.
class ImageFile {
 public:
  static FileRef open(const std::string& path, Failure& failure);
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  // Whether the file holds `count` bytes at `offset`.
  bool holds(std::uint64_t offset, std::uint64_t count) const { return offset <= size_ && size_ - offset >= count; }
  // Exactly `count` bytes at `offset`: 0, kFileEnded or kFileError. Thread-safe.
  std::int32_t read_at(std::uint64_t offset, void* into, std::uint64_t count) const;
  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  friend class FileRef;
  ImageFile(int fd, std::uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  ~ImageFile();
  std::atomic<std::uint32_t> references_{1};
  int fd_;
  std::uint64_t size_;
  std::string path_;
};

// A counted reference to an ImageFile. (A plain reference count rather than a
// shared_ptr: its control block is polymorphic, which code built without RTTI
// and code built with it cannot share under the sanitizers' checks.)
class FileRef {
 public:
  FileRef() = default;
  explicit FileRef(ImageFile* file) : file_(file) {}
  FileRef(const FileRef& other) : file_(other.file_) {
    if (file_) file_->references_.fetch_add(1, std::memory_order_relaxed);
  }
  FileRef& operator=(const FileRef& other) {
    FileRef copy(other);
    std::swap(file_, copy.file_);
    return *this;
  }
  ~FileRef() {
    if (file_ && file_->references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete file_;
  }
  explicit operator bool() const { return file_ != nullptr; }
  const ImageFile* operator->() const { return file_; }
  const ImageFile& operator*() const { return *file_; }

 private:
  ImageFile* file_ = nullptr;
};

// One open image with its handles. Not thread-safe: each thread uses its own
// Image, made with another_handle(), over the same files.
class Image {
 public:
  // Opens `path`, and `parent_path` as its parent unless empty. Null with
  // `failure` filled when either cannot be opened or they do not belong
  // together, or when the image needs a parent and none is given, unless
  // `parent_optional` (describing an image needs no parent; reading its
  // parent's hunks then fails).
  static std::unique_ptr<Image> open(const std::string& path, const std::string& parent_path, Failure& failure,
                                     bool parent_optional = false);
  // Fresh handles on the same files (for another thread).
  std::unique_ptr<Image> another_handle(Failure& failure) const;
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  const struct kchd_info& info() const { return *::kchd_info(handle_); }
  const kchd* handle() const { return handle_; }
  const ImageFile& file() const { return *own_.file; }

  // Turns the hunk CRC check of this image's handles (and of those
  // another_handle() makes from it) on or off; opening sets the default.
  void set_hunk_check(bool on);

  // Decoded bytes [offset, offset + length) of the logical data: 0, or a
  // status with the offset it stopped at in `error`.
  std::int32_t read(std::uint64_t offset, void* into, std::uint64_t length, ReadError& error);

 private:
  struct Side {
    FileRef file;
    kchd* handle = nullptr;
    std::vector<std::uint8_t> feed;  // lent to the handle for the range it asked for
  };
  Image() = default;
  static std::int32_t open_side(Side& side);
  static std::int32_t supply(Side& side, const kchd_request& request);
  std::int32_t drive_read();

  kchd* handle_ = nullptr;
  bool hunk_check_ = true;
  Side own_;
  Side parent_;
};

}  // namespace app
