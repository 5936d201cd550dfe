// Output files that never look complete before they are: bytes go to a
// temporary file beside the destination, which is renamed over it only when
// everything was written. Also the progress line on a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "image.h"

namespace app {

class AtomicOutput {
 public:
  // Creates the temporary file beside `path`; false with `failure` filled.
  bool open(const std::string& path, Failure& failure);
  bool write(const std::uint8_t* bytes, std::uint64_t length, Failure& failure);
  // Writes at a given offset (for formats whose header is written last).
  bool write_at(std::uint64_t offset, const std::uint8_t* bytes, std::uint64_t length, Failure& failure);
  // Closes the file and renames it to its destination.
  bool commit(Failure& failure);
  // Removes the temporary file unless it was committed.
  ~AtomicOutput();
  const std::string& path() const { return path_; }
  // Where the bytes are until the commit: written bytes can be read back here.
  const std::string& temporary_path() const { return temporary_; }

 private:
  int fd_ = -1;
  std::string path_, temporary_;
  bool committed_ = false;
};

// "pack  42.0 %   123.4 MB/s  ratio 0.612  0:35 left" on standard error,
// redrawn at most a few times a second, when standard error is a terminal;
// silent otherwise. The ratio (output bytes so far over input bytes so far)
// shows only when a writer reports its output.
class Progress {
 public:
  Progress(const char* label, std::uint64_t total);
  void advance(std::uint64_t bytes);
  void advance(std::uint64_t bytes, std::uint64_t output_so_far);
  void finish();
  ~Progress() { finish(); }

 private:
  void draw();
  const char* label_;
  std::uint64_t total_, done_ = 0, output_ = 0;
  bool enabled_, shown_ = false, has_output_ = false;
  double start_, last_ = 0;
};

}  // namespace app
