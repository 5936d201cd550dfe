// Where chd-reader's answers go: standard output, in request order.
//
// Answers are collected while further requests are already at hand and go
// out in large writes before the process waits for input again (the request
// loop calls flush() then). A caller that sends requests ahead thus gets its
// bytes in a few large writes; one that waits for each answer gets it at once.
//
// Two kinds of bytes are collected, one kind at a time, so that the order
// holds: decoded bytes, which the caller places in the sink's buffer, and
// runs of the image file itself (hunks stored as they are). A run of file
// bytes is spliced into standard output when that is a pipe: the pipe takes
// references to the file's cached pages and this process copies nothing.
// (The image is never written while it is served, so what the pipe refers
// to stays the file's bytes.) Where the file or the output cannot splice,
// the run is read and written through a bounce buffer from then on.
#pragma once

#include <cstdint>

namespace reader {

class AnswerSink {
 public:
  // `buffer` of `capacity` bytes holds decoded answers; `image_fd` is read
  // with explicit offsets only (its file position is never moved).
  AnswerSink(int image_fd, std::uint8_t* buffer, std::uint32_t capacity);

  // Whether file runs are spliced; when not, the caller reads stored bytes
  // into the buffer itself and adds them as decoded bytes.
  bool splicing() const { return splice_; }

  // Room for `length` (at most the capacity) bytes of the next answer, after
  // every byte collected so far; writes them out first when the buffer is
  // too full. Null when that write fails.
  std::uint8_t* reserve(std::uint32_t length);

  // Queues `length` decoded bytes at `bytes`, inside the region reserve()
  // returned and after anything queued from it before.
  bool add_decoded(const std::uint8_t* bytes, std::uint32_t length);

  // Queues `length` bytes of the image file from `offset`.
  bool add_file(std::uint64_t offset, std::uint64_t length);

  // Writes out everything queued. False when a write fails (the caller has
  // gone): the request loop then ends.
  bool flush();

 private:
  bool write_decoded();
  bool send_file();

  int image_fd_;
  std::uint8_t* buffer_;
  std::uint32_t capacity_;
  bool splice_;
  // Queued decoded bytes: buffer_[start_, end_). end_ is also where the next
  // reserved region begins.
  std::uint32_t start_ = 0;
  std::uint32_t end_ = 0;
  // Queued file run.
  std::uint64_t file_offset_ = 0;
  std::uint64_t file_bytes_ = 0;
};

// Writes all `count` bytes to standard output; false on any failure.
bool write_all(const std::uint8_t* bytes, std::uint64_t count);

// Reads exactly `count` bytes at `offset` of `fd` without moving its file
// position; false on an error or an early end of file.
bool pread_exact(int fd, std::uint64_t offset, std::uint8_t* into, std::uint64_t count);

}  // namespace reader
