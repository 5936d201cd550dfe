/*
 * Writes output through a hidden temporary file and draws a progress line on standard error. An
 * AtomicOutput takes open(), then any mix of write() and write_at(), then commit(), whose rename
 * makes the bytes appear under the destination name. If it is destroyed before a successful
 * commit, the destructor deletes the temporary file, so an early return needs no cleanup. Progress
 * adds up byte counts from advance() and redraws through draw(), which limits its own rate.
 */
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace app {

bool AtomicOutput::open(const std::string& path, Failure& failure) {
  path_ = path;
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // A hidden name in the same directory, so the rename stays on one file system.
  std::vector<char> name(dir.size() + base.size() + 16);
  // For "out/a.bin" the template is "out/.a.bin.XXXXXX"; without a slash it lands in the current
  // directory. The 16 spare bytes cover two dots, six X and the terminator.
  std::snprintf(name.data(), name.size(), "%s.%s.XXXXXX", dir.c_str(), base.c_str());
  fd_ = mkstemp(name.data());
  if (fd_ < 0) {
    failure = {2, path + ": " + std::strerror(errno)};
    return false;
  }
  temporary_ = name.data();
  // mkstemp makes the file private; give it the mode a plain creation would.
  const mode_t mask = umask(0);
  // The mask can only be read by replacing it, so it is put back at once. A mask of 022 gives mode
  // 0644.
  umask(mask);
  fchmod(fd_, 0666 & ~mask);
  return true;
}

bool AtomicOutput::write(const std::uint8_t* bytes, std::uint64_t length, Failure& failure) {
  while (length > 0) {
    const ssize_t n = ::write(fd_, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk.
      failure = {2, path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC)};
      return false;
    }
    bytes += n;
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

// pwrite leaves the file position alone, so these writes do not move where write() continues.
bool AtomicOutput::write_at(std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t length, Failure& failure) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd_, bytes, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = {2, path_ + ": " + std::strerror(n < 0 ? errno : ENOSPC)};
      return false;
    }
    bytes += n;
    offset += static_cast<std::uint64_t>(n);
    length -= static_cast<std::uint64_t>(n);
  }
  return true;
}

bool AtomicOutput::commit(Failure& failure) {
  const int fd = fd_;
  // Cleared before the close, so the destructor cannot close the same descriptor again even when
  // this fails.
  fd_ = -1;
  if (::close(fd) != 0 || std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    failure = {2, path_ + ": " + std::strerror(errno)};
    return false;
  }
  committed_ = true;
  return true;
}

AtomicOutput::~AtomicOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
}

namespace {

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

Progress::Progress(const char* label, std::uint64_t total)
    : label_(label), total_(total), enabled_(isatty(STDERR_FILENO) == 1), start_(now_seconds()) {}

void Progress::advance(std::uint64_t bytes) {
  done_ += bytes;
  draw();
}

void Progress::advance(std::uint64_t bytes, std::uint64_t output_so_far) {
  done_ += bytes;
  output_ = output_so_far;
  has_output_ = true;
  draw();
}

void Progress::draw() {
  if (!enabled_) return;
  const double t = now_seconds();
  // The update that reaches the total is drawn even within the quarter second.
  if (t - last_ < 0.25 && done_ < total_) return;
  last_ = t;
  const double done = static_cast<double>(done_), elapsed = t - start_;
  const double percent = total_ ? 100.0 * done / static_cast<double>(total_) : 100.0;
  const double rate = elapsed > 0 ? done / elapsed : 0.0;
  char ratio[32] = "", left[32] = "";
  if (has_output_ && done_ > 0) std::snprintf(ratio, sizeof ratio, "  ratio %.3f", static_cast<double>(output_) / done);
  // The time left at the rate so far, once there is a rate to go by.
  if (rate > 0 && done_ < total_ && elapsed >= 1.0) {
    // Rounded to whole seconds: 600 MB left at 4 MB/s is 150, shown as 2:30.
    const auto s = static_cast<unsigned long>(static_cast<double>(total_ - done_) / rate + 0.5);
    std::snprintf(left, sizeof left, "  %lu:%02lu left", s / 60, s % 60);
  }
  std::fprintf(stderr, "\r%s %5.1f %%  %8.1f MB/s%s%s   ", label_, percent, rate / 1e6, ratio, left);
  std::fflush(stderr);
  shown_ = true;
}

void Progress::finish() {
  if (!shown_) return;
  // Blanks out the line and returns to its start, so later messages begin on a clean row.
  std::fprintf(stderr, "\r%*s\r", 72, "");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace app
