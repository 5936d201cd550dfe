// Decoded hunks shared by the threads of a server (the mount's request
// threads): a bounded cache in front of a handle pool, so that readers of
// neighbouring ranges decode each hunk once, plus read-ahead of whole hunks
// for readers that move forward through the image.
//
// A hunk is decoded by whichever thread first needs it, with a handle taken
// from the pool; other threads wanting the same hunk wait for it rather than
// decode it again. A hunk that fails to decode is never kept: every read that
// needs it fails with the decoder's status, and the next one tries again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "parallel.h"

namespace app {

struct HunkCacheSettings {
  std::uint64_t capacity_bytes = 8 << 20;  // decoded hunks kept (at least a few hunks whatever their size)
  std::uint64_t readahead_bytes = 1 << 20;  // decoded ahead of a forward reader (at least one hunk)
  unsigned readahead_threads = 1;           // threads decoding ahead; 0: no read-ahead
};

class HunkCache {
 public:
  // Takes the pool; read-ahead threads start here, so create the cache only
  // in the process that serves (after any fork).
  HunkCache(std::unique_ptr<HandlePool> pool, const HunkCacheSettings& settings);
  ~HunkCache();
  HunkCache(const HunkCache&) = delete;
  HunkCache& operator=(const HunkCache&) = delete;

  // Decoded bytes [offset, offset + length) of the logical data: 0, or a
  // status with the offset of the failing hunk in `error`. Thread-safe.
  std::int32_t read(std::uint64_t offset, std::uint8_t* into, std::uint64_t length, ReadError& error);

  const struct kchd_info& info() const { return info_; }
  // Hunks decoded so far (read-ahead included), for tests and measurements.
  std::uint64_t decoded() const;

 private:
  enum class State { kQueued, kLoading, kReady, kFailed };
  struct Entry {
    State state = State::kQueued;
    std::vector<std::uint8_t> bytes;
    ReadError error;                  // why it failed (kFailed)
    std::list<std::uint32_t>::iterator age;  // place in ready_ (kReady)
  };
  using EntryPtr = std::shared_ptr<Entry>;
  using Lock = std::unique_lock<std::mutex>;

  std::int32_t copy_from_hunk(std::uint32_t hunk, std::uint64_t within, std::uint8_t* into, std::uint64_t n,
                              ReadError& error);
  // Decodes the claimed (kLoading) entry of `hunk`; the lock is released meanwhile.
  void decode(std::uint32_t hunk, const EntryPtr& entry, Lock& lock);
  void read_ahead(std::uint32_t hunk);
  bool make_room(std::size_t entries);
  void worker();

  std::unique_ptr<HandlePool> pool_;
  struct kchd_info info_;
  std::size_t max_entries_;
  std::uint32_t window_;  // hunks decoded ahead

  mutable std::mutex mutex_;
  std::condition_variable settled_;  // an entry left kLoading
  std::condition_variable queued_;   // work for the read-ahead threads, or stop
  std::unordered_map<std::uint32_t, EntryPtr> entries_;
  std::list<std::uint32_t> ready_;  // ready hunks, most recently used first
  std::deque<std::uint32_t> queue_;  // hunks to decode ahead, in order
  std::vector<std::vector<std::uint8_t>> spare_;  // buffers of evicted hunks
  std::uint64_t decoded_ = 0;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace app
