/*
 * Computes the size, CRC-32 and SHA-1 of the files an image splits into, from the decoded bytes
 * alone. hash_images starts workers that claim image indices from an atomic counter, run
 * hash_image and store the result under a mutex. The calling thread meanwhile waits for index 0,
 * then 1 and so on, and passes each result to the callback, so output order does not depend on
 * which image finishes first. Within an image, one SHA-1 context and one CRC run over the bytes
 * and are closed and restarted at the end of each file.
 */
#include "image_hashes.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "commands.h"
#include "encoding_crc32.h"
#include "encoding_sha1.h"
#include "disc_files.h"
#include "split_view.h"

namespace chd_tool {
namespace {

ImageHashes hash_image(const std::string& path, unsigned threads) {
  ImageHashes result;
  result.path = path;
  auto image = app::Image::open(path, "", result.failure);
  if (!image) return result;
  const struct kchd_info info = image->info();
  app::SplitDisc disc;
  std::string why;
  if (!app::split_disc(*image, app::image_stem(path), disc, why)) {
    result.failure = {1, path + ": " + why};
    return result;
  }
  const std::uint64_t chunk = app::split_chunk(info, disc);
  const std::uint64_t chunks = (disc.whole.size + chunk - 1) / chunk;
  // One handle even for an empty disc, and none without a chunk to read: 8 threads and 3 chunks
  // give 3 handles.
  const unsigned handles = static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, chunks)));
  auto pool = app::HandlePool::create(std::move(image), handles, result.failure);
  if (!pool) return result;

  encoding_sha1_ctx sha1;
  encoding_sha1_init(&sha1);
  std::uint32_t crc = 0;
  app::ReadError error;
  const app::Ordered r = app::read_split(
      *pool, disc, chunk,
      [&](std::size_t, const std::uint8_t* bytes, std::uint64_t n) {
        encoding_sha1_update(&sha1, bytes, n);
        crc = encoding_crc32(crc, bytes, n);
        return true;
      },
      [&](std::size_t file) {
        // The digest is taken before the context is initialised again; without both resets the
        // next file's hashes would include this one's bytes.
        FileHashes f;
        f.name = disc.files[file].name;
        f.track = disc.files[file].track;
        f.size = disc.files[file].view.size;
        f.crc32 = crc;
        encoding_sha1_final(&sha1, f.sha1.data());
        encoding_sha1_init(&sha1);
        crc = 0;
        result.files.push_back(std::move(f));
        return true;
      },
      error);
  if (r != app::Ordered::kDone) {
    result.failure = read_failure(path, pool->at(0).handle(), error);
    // Files finished before the failure are dropped, so a failed result carries no hashes.
    result.files.clear();
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace

std::string crc_hex(std::uint32_t crc) {
  char s[9];
  std::snprintf(s, sizeof s, "%08x", crc);
  return s;
}

void hash_images(const std::vector<std::string>& paths, unsigned threads,
                 const std::function<void(const ImageHashes&)>& done) {
  if (paths.empty()) return;
  threads = std::max(1u, threads);
  const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(threads, paths.size()));
  std::vector<ImageHashes> results(paths.size());
  // vector<bool> packs its flags into shared bytes, so even flags of different images may be
  // written only under the mutex.
  std::vector<bool> ready(paths.size(), false);
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<std::size_t> next{0};
  // Each image spreads its hunks over all the threads, so that an image
  // that finishes last (or a large one beside small ones) still keeps every
  // processor busy; while several images run, their threads share them.
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < paths.size();) {
      ImageHashes h = hash_image(paths[i], threads);
      std::lock_guard lock(mutex);
      results[i] = std::move(h);
      ready[i] = true;
      finished.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) pool.emplace_back(worker);
  // The calling thread reports the results in order as they come.
  for (std::size_t i = 0; i < paths.size(); ++i) {
    {
      std::unique_lock lock(mutex);
      finished.wait(lock, [&] { return ready[i]; });
    }
    // Called without the lock, so workers can store results while the callback prints; results[i]
    // is not written by a worker once ready[i] is set.
    done(results[i]);
    results[i] = ImageHashes();
  }
  for (auto& t : pool) t.join();
}

}  // namespace chd_tool
