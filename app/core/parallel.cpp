#include "parallel.h"

#include "encoding_sha1.h"
#include "features_cpu.h"
#include "output.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace app {

// One thread per processor this process may run on.
unsigned default_thread_count() {
  const std::uint32_t n = cpu_features_get_core_amount();
  return n > 0 ? n : 1;
}

std::unique_ptr<HandlePool> HandlePool::create(std::unique_ptr<Image> first, unsigned count, Failure& failure) {
  std::unique_ptr<HandlePool> pool(new HandlePool);
  pool->images_.push_back(std::move(first));
  while (pool->images_.size() < count) {
    std::unique_ptr<Image> image = pool->images_.front()->another_handle(failure);
    if (!image) return nullptr;
    pool->images_.push_back(std::move(image));
  }
  for (auto& image : pool->images_) pool->free_.push_back(image.get());
  return pool;
}

Image& HandlePool::acquire() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [this] { return !free_.empty(); });
  Image* image = free_.back();
  free_.pop_back();
  return *image;
}

void HandlePool::release(Image& image) {
  {
    std::lock_guard lock(mutex_);
    free_.push_back(&image);
  }
  returned_.notify_one();
}

namespace {

// A ring of chunk buffers shared by the readers and the consumer. Chunk i goes
// to slot i mod the ring size; a reader may start on it once the consumer is
// done with chunk i minus the ring size, so at most that many chunks are
// decoded ahead of the consumer.
struct Ring {
  struct Slot {
    std::vector<std::uint8_t> bytes;
    std::uint64_t chunk = ~std::uint64_t{0};  // which chunk the bytes are, once ready
    std::int32_t status = 0;
    ReadError error;
  };
  std::vector<Slot> slots;
  std::uint64_t next = 0;      // the next chunk a reader takes
  std::uint64_t consumed = 0;  // chunks the consumer is done with
  bool stop = false;
  std::mutex mutex;
  std::condition_variable changed;
};

}  // namespace

Ordered read_in_order(HandlePool& pool, std::uint64_t total, std::uint64_t chunk, const ChunkReader& read,
                      const ChunkConsumer& consume, ReadError& error) {
  const std::uint64_t chunks = (total + chunk - 1) / chunk;
  auto chunk_length = [&](std::uint64_t i) { return total - i * chunk < chunk ? total - i * chunk : chunk; };

  if (pool.size() == 1) {
    std::vector<std::uint8_t> bytes(chunks ? chunk_length(0) : 0);
    for (std::uint64_t i = 0; i < chunks; ++i) {
      const std::uint64_t n = chunk_length(i);
      if (read(pool.at(0), i * chunk, bytes.data(), n, error) != 0) return Ordered::kReadFailed;
      if (!consume(bytes.data(), n)) return Ordered::kStopped;
    }
    return Ordered::kDone;
  }

  Ring ring;
  ring.slots.resize(2 * std::size_t{pool.size()} + 2);
  const std::uint64_t ring_size = ring.slots.size();
  auto reader = [&](Image& image) {
    std::unique_lock lock(ring.mutex);
    for (;;) {
      const std::uint64_t i = ring.next;
      if (ring.stop || i >= chunks) return;
      ++ring.next;
      ring.changed.wait(lock, [&] { return ring.stop || i < ring.consumed + ring_size; });
      if (ring.stop) return;
      Ring::Slot& slot = ring.slots[i % ring_size];
      lock.unlock();
      const std::uint64_t n = chunk_length(i);
      if (slot.bytes.size() < n) slot.bytes.resize(n);
      ReadError e;
      const std::int32_t status = read(image, i * chunk, slot.bytes.data(), n, e);
      lock.lock();
      slot.status = status;
      slot.error = e;
      slot.chunk = i;
      ring.changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < pool.size(); ++t) threads.emplace_back(reader, std::ref(pool.at(t)));

  Ordered result = Ordered::kDone;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    Ring::Slot& slot = ring.slots[i % ring_size];
    {
      std::unique_lock lock(ring.mutex);
      ring.changed.wait(lock, [&] { return slot.chunk == i; });
    }
    if (slot.status != 0) {
      error = slot.error;
      result = Ordered::kReadFailed;
      break;
    }
    if (!consume(slot.bytes.data(), chunk_length(i))) {
      result = Ordered::kStopped;
      break;
    }
    std::lock_guard lock(ring.mutex);
    ring.consumed = i + 1;
    ring.changed.notify_all();
  }
  {
    std::lock_guard lock(ring.mutex);
    ring.stop = true;
    ring.changed.notify_all();
  }
  for (auto& t : threads) t.join();
  return result;
}

namespace {

// Failures that say nothing about a hunk: reading cannot go on past them.
bool stops_reading(std::int32_t status) { return status == kFileError || status == KCHD_ERR_NOMEM; }

// Reads [offset, offset + n) hunk by hunk after a read of it failed: each
// hunk that fails is added to `damaged` and left as zeros.
std::int32_t read_listing_damage(Image& image, std::uint64_t offset, std::uint8_t* into, std::uint64_t n,
                                 ReadError& error, std::vector<ReadError>& damaged, std::mutex& mutex) {
  const std::uint64_t hunk = image.info().hunk_bytes;
  for (std::uint64_t done = 0; done < n;) {
    const std::uint64_t at = offset + done;
    const std::uint64_t piece = std::min(n - done, hunk - at % hunk);
    ReadError e;
    if (const std::int32_t r = image.read(at, into + done, piece, e)) {
      if (stops_reading(r)) {
        error = e;
        return r;
      }
      std::memset(into + done, 0, piece);
      std::lock_guard lock(mutex);
      damaged.push_back({r, at});
    }
    done += piece;
  }
  return 0;
}

}  // namespace

Ordered logical_sha1(HandlePool& pool, std::uint64_t total, std::uint64_t chunk, const char* label, std::uint8_t sha1[20],
                     ReadError& error, std::vector<ReadError>* damaged) {
  encoding_sha1_ctx ctx;
  encoding_sha1_init(&ctx);
  Progress progress(label, total);
  std::mutex damaged_mutex;
  const Ordered r = read_in_order(
      pool, total, chunk,
      [&](Image& im, std::uint64_t offset, std::uint8_t* into, std::uint64_t n, ReadError& e) {
        const std::int32_t status = im.read(offset, into, n, e);
        if (status == 0 || !damaged || stops_reading(status)) return status;
        return read_listing_damage(im, offset, into, n, e, *damaged, damaged_mutex);
      },
      [&](const std::uint8_t* bytes, std::uint64_t n) {
        encoding_sha1_update(&ctx, bytes, n);
        progress.advance(n);
        return true;
      },
      error);
  progress.finish();
  encoding_sha1_final(&ctx, sha1);
  if (damaged)
    std::sort(damaged->begin(), damaged->end(),
              [](const ReadError& a, const ReadError& b) { return a.offset < b.offset; });
  return r;
}

}  // namespace app
