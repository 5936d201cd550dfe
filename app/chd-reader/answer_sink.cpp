#include "answer_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace reader {

namespace {

// Decoded answers are collected up to about this many bytes: enough to save
// most writes of requests of up to 64 KiB (a system call costs microseconds
// on a virtual machine), and little enough that the answers are still in the
// processor's second-level cache when they are written out. (Spreading them
// over the whole buffer costs more in cache misses than the writes it saves.)
constexpr std::uint32_t kBatchBytes = 262144;
constexpr std::uint32_t kBounceBytes = 65536;
std::uint8_t bounce[kBounceBytes];  // file runs, once splicing has failed

}  // namespace

bool write_all(const std::uint8_t* bytes, std::uint64_t count) {
  while (count > 0) {
    const ssize_t n = write(STDOUT_FILENO, bytes, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::uint64_t>(n);
  }
  return true;
}

bool pread_exact(int fd, std::uint64_t offset, std::uint8_t* into, std::uint64_t count) {
  while (count > 0) {
    const ssize_t n = pread(fd, into, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::uint64_t>(n);
  }
  return true;
}

AnswerSink::AnswerSink(int image_fd, std::uint8_t* buffer, std::uint32_t capacity)
    : image_fd_(image_fd), buffer_(buffer), capacity_(capacity) {
  struct stat out;
  splice_ = fstat(STDOUT_FILENO, &out) == 0 && S_ISFIFO(out.st_mode);
}

std::uint8_t* AnswerSink::reserve(std::uint32_t length) {
  if ((capacity_ - end_ < length || end_ >= kBatchBytes) && !flush()) return nullptr;
  return buffer_ + end_;
}

bool AnswerSink::add_decoded(const std::uint8_t* bytes, std::uint32_t length) {
  if (file_bytes_ != 0 && !send_file()) return false;
  const auto at = static_cast<std::uint32_t>(bytes - buffer_);
  // Bytes after a gap (where a file run went out instead) start a new region.
  if (at != end_) {
    if (start_ != end_ && !write_decoded()) return false;
    start_ = at;
  }
  end_ = at + length;
  return true;
}

bool AnswerSink::add_file(std::uint64_t offset, std::uint64_t length) {
  if (start_ != end_ && !write_decoded()) return false;
  if (file_bytes_ != 0 && file_offset_ + file_bytes_ == offset) {
    file_bytes_ += length;
    return true;
  }
  if (file_bytes_ != 0 && !send_file()) return false;
  file_offset_ = offset;
  file_bytes_ = length;
  return true;
}

bool AnswerSink::flush() {
  const bool ok = (start_ == end_ || write_decoded()) && (file_bytes_ == 0 || send_file());
  start_ = end_ = 0;
  return ok;
}

bool AnswerSink::write_decoded() {
  const bool ok = write_all(buffer_ + start_, end_ - start_);
  start_ = end_;
  return ok;
}

bool AnswerSink::send_file() {
  std::uint64_t offset = file_offset_, count = file_bytes_;
  file_bytes_ = 0;
  while (count > 0 && splice_) {
    loff_t from = static_cast<loff_t>(offset);
    const ssize_t n = splice(image_fd_, &from, STDOUT_FILENO, nullptr, count, 0);
    if (n > 0) {
      offset += static_cast<std::uint64_t>(n);
      count -= static_cast<std::uint64_t>(n);
    } else if (n == 0 || errno == EPIPE) {
      return false;  // the file ends early, or the caller has gone
    } else if (errno != EINTR) {
      splice_ = false;  // this file or this output does not splice
    }
  }
  while (count > 0) {
    const std::uint64_t n = count < kBounceBytes ? count : kBounceBytes;
    if (!pread_exact(image_fd_, offset, bounce, n) || !write_all(bounce, n)) return false;
    offset += n;
    count -= n;
  }
  return true;
}

}  // namespace reader
