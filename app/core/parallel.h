// Several handles on one image, for reading on several threads: the pool a
// server takes handles from, and ordered reading, which decodes consecutive
// chunks of an output on N threads and hands them to one consumer in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "image.h"

namespace app {

// Online logical processors (at least 1): the default thread count.
unsigned default_thread_count();

// N images over the same files, each used by one thread at a time.
class HandlePool {
 public:
  // The first handle is `first` itself; the others are opened beside it.
  static std::unique_ptr<HandlePool> create(std::unique_ptr<Image> first, unsigned count, Failure& failure);
  unsigned size() const { return static_cast<unsigned>(images_.size()); }
  Image& at(unsigned i) { return *images_[i]; }

  // Takes a free handle, waiting for one; give it back with release().
  Image& acquire();
  void release(Image& image);

 private:
  std::vector<std::unique_ptr<Image>> images_;
  std::vector<Image*> free_;
  std::mutex mutex_;
  std::condition_variable returned_;
};

// Fills `into` with `length` bytes of an output at `offset`, using `image`.
using ChunkReader =
    std::function<std::int32_t(Image& image, std::uint64_t offset, std::uint8_t* into, std::uint64_t length, ReadError& error)>;
// Takes the next bytes of the output; false stops the reading.
using ChunkConsumer = std::function<bool(const std::uint8_t* bytes, std::uint64_t length)>;

enum class Ordered { kDone, kReadFailed, kStopped };

// Reads [0, total) in chunks of `chunk` bytes, one thread per handle of the
// pool (none besides the caller's for a pool of one), and gives every chunk to
// `consume` on the calling thread, in order. On a failed read, the chunks
// before it are consumed and `error` names the earliest failure.
Ordered read_in_order(HandlePool& pool, std::uint64_t total, std::uint64_t chunk, const ChunkReader& read,
                      const ChunkConsumer& consume, ReadError& error);

// The SHA-1 of the logical bytes [0, total), read in order on the pool's
// threads, with a progress line named `label` on a terminal: kDone with the
// digest in `sha1`, or kReadFailed with the earliest failure in `error`.
// With `damaged`, a hunk that fails to decode does not stop the reading: it
// is listed there (in hunk order, its bytes hashed as zeros), and only a file
// that cannot be read or memory that runs out ends with kReadFailed.
Ordered logical_sha1(HandlePool& pool, std::uint64_t total, std::uint64_t chunk, const char* label, std::uint8_t sha1[20],
                     ReadError& error, std::vector<ReadError>* damaged = nullptr);

}  // namespace app
