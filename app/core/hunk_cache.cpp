#include "hunk_cache.h"

#include <algorithm>
#include <cstring>

namespace app {
namespace {

constexpr std::size_t kMinEntries = 4;
constexpr std::size_t kSpareBuffers = 4;

}  // namespace

HunkCache::HunkCache(std::unique_ptr<HandlePool> pool, const HunkCacheSettings& settings)
    : pool_(std::move(pool)), info_(pool_->at(0).info()) {
  const std::uint64_t hunk = std::max<std::uint32_t>(info_.hunk_bytes, 1);
  max_entries_ = static_cast<std::size_t>(std::max<std::uint64_t>(settings.capacity_bytes / hunk, kMinEntries));
  // A quarter of the cache at most goes ahead of a reader: hunks decoded for
  // it, and those it read last, then fit together, so that nothing decoded
  // ahead is pushed out before it is read.
  const std::uint64_t window = std::max<std::uint64_t>(settings.readahead_bytes / hunk, 1);
  window_ = settings.readahead_threads == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(window, max_entries_ / 4));
  for (unsigned i = 0; window_ > 0 && i < settings.readahead_threads; ++i) threads_.emplace_back([this] { worker(); });
}

HunkCache::~HunkCache() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  queued_.notify_all();
  for (auto& t : threads_) t.join();
}

std::uint64_t HunkCache::decoded() const {
  std::lock_guard lock(mutex_);
  return decoded_;
}

std::int32_t HunkCache::read(std::uint64_t offset, std::uint8_t* into, std::uint64_t length, ReadError& error) {
  if (offset > info_.logical_bytes || info_.logical_bytes - offset < length) {
    error = {KCHD_ERR_ARG, offset};
    return KCHD_ERR_ARG;
  }
  const std::uint64_t hunk_bytes = info_.hunk_bytes;
  while (length > 0) {
    const std::uint64_t hunk = offset / hunk_bytes;
    const std::uint64_t within = offset % hunk_bytes;
    const std::uint64_t n = std::min(length, hunk_bytes - within);
    if (hunk >= info_.hunk_count) {
      error = {KCHD_ERR_DATA, offset};
      return KCHD_ERR_DATA;
    }
    if (std::int32_t e = copy_from_hunk(static_cast<std::uint32_t>(hunk), within, into, n, error)) return e;
    into += n;
    offset += n;
    length -= n;
  }
  return 0;
}

std::int32_t HunkCache::copy_from_hunk(std::uint32_t hunk, std::uint64_t within, std::uint8_t* into, std::uint64_t n,
                                       ReadError& error) {
  Lock lock(mutex_);
  EntryPtr entry;
  if (auto it = entries_.find(hunk); it != entries_.end()) {
    entry = it->second;
    read_ahead(hunk);
    if (entry->state == State::kQueued) {
      // Queued for read-ahead but not begun: decoding it here beats waiting.
      entry->state = State::kLoading;
      decode(hunk, entry, lock);
    } else {
      settled_.wait(lock, [&] { return entry->state != State::kLoading; });
    }
  } else {
    make_room(1);  // readers never wait for room: the cache may briefly hold more
    entry = std::make_shared<Entry>();
    entry->state = State::kLoading;
    entries_.emplace(hunk, entry);
    read_ahead(hunk);  // the next hunks start decoding beside this one
    decode(hunk, entry, lock);
  }
  if (entry->state == State::kFailed) {
    error = entry->error;
    return error.status;
  }
  ready_.splice(ready_.begin(), ready_, entry->age);
  lock.unlock();
  // Our reference keeps the entry from being evicted while its bytes are copied.
  std::memcpy(into, entry->bytes.data() + within, n);
  return 0;
}

void HunkCache::decode(std::uint32_t hunk, const EntryPtr& entry, Lock& lock) {
  std::vector<std::uint8_t> bytes;
  if (!spare_.empty()) {
    bytes = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  // The last hunk may reach past the logical end; only its logical bytes are read.
  const std::uint64_t at = std::uint64_t{hunk} * info_.hunk_bytes;
  bytes.resize(std::min<std::uint64_t>(info_.hunk_bytes, info_.logical_bytes - at));
  Image& image = pool_->acquire();
  ReadError error;
  const std::int32_t status = image.read(at, bytes.data(), bytes.size(), error);
  pool_->release(image);
  lock.lock();
  ++decoded_;
  if (status == 0) {
    entry->bytes = std::move(bytes);
    entry->state = State::kReady;
    ready_.push_front(hunk);
    entry->age = ready_.begin();
  } else {
    entry->state = State::kFailed;
    entry->error = error;
    if (auto it = entries_.find(hunk); it != entries_.end() && it->second == entry) entries_.erase(it);
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(bytes));
  }
  settled_.notify_all();
}

// Evicts least recently used hunks that no reader holds until `entries` more
// fit; false when they do not.
bool HunkCache::make_room(std::size_t entries) {
  while (entries_.size() + entries > max_entries_) {
    // Entries are shared with the readers copying from them; only those that
    // nobody else holds may go. A count of 1 is exact here: references are
    // only taken under the lock, and dropping one elsewhere only lowers it.
    auto victim = std::find_if(ready_.rbegin(), ready_.rend(),
                               [this](std::uint32_t h) { return entries_.find(h)->second.use_count() == 1; });
    if (victim == ready_.rend()) return false;
    auto it = entries_.find(*victim);
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(it->second->bytes));
    entries_.erase(it);
    ready_.erase(std::next(victim).base());
  }
  return true;
}

// A reader at `hunk` that has just read the hunk before it is moving forward:
// queue the next hunks for the read-ahead threads.
void HunkCache::read_ahead(std::uint32_t hunk) {
  if (window_ == 0 || hunk == 0 || !entries_.contains(hunk - 1)) return;
  bool added = false;
  for (std::uint32_t k = 1; k <= window_; ++k) {
    const std::uint64_t next = std::uint64_t{hunk} + k;
    if (next >= info_.hunk_count) break;
    const auto h = static_cast<std::uint32_t>(next);
    if (entries_.contains(h)) continue;
    if (!make_room(1)) break;
    entries_.emplace(h, std::make_shared<Entry>());
    queue_.push_back(h);
    added = true;
  }
  if (added) queued_.notify_all();
}

void HunkCache::worker() {
  Lock lock(mutex_);
  for (;;) {
    queued_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    const std::uint32_t hunk = queue_.front();
    queue_.pop_front();
    auto it = entries_.find(hunk);
    if (it == entries_.end() || it->second->state != State::kQueued) continue;  // a reader took it
    const EntryPtr entry = it->second;
    entry->state = State::kLoading;
    decode(hunk, entry, lock);
  }
}

}  // namespace app
