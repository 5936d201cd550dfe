// Packing a disc into a compressed version 5 image: the hunks of a source are
// read and hashed on N threads, each distinct hunk compressed once by that
// thread's coder, and stored in order by one writer into a temporary file.
// Before the file is renamed into place it is opened as an image, decoded, and
// the SHA-1 of what it gives back compared with the input's.
#include "pack.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "encoding_sha1.h"
#include "kchd.h"
#include "output.h"
#include "parallel.h"

namespace app {
namespace {

// Output by positioned writes, for the library's write function.
struct Sink {
  AtomicOutput out;
  Failure failure;
  std::uint64_t end = 0;
};

std::int32_t sink_write(void* user, std::uint64_t offset, const void* bytes, std::uint64_t length) {
  auto* s = static_cast<Sink*>(user);
  s->end = std::max(s->end, offset + length);
  return s->out.write_at(offset, static_cast<const std::uint8_t*>(bytes), length, s->failure) ? 1 : 0;
}

struct CoderDeleter {
  void operator()(kchd_hunk_coder* c) const { kchd_hunk_coder_free(c); }
};
struct WriterDeleter {
  void operator()(kchd_cwriter* w) const { kchd_cwrite_free(w); }
};

// The first hunk seen with each SHA-1. A hunk whose bytes an earlier hunk
// already has is not compressed: the writer stores it as a copy of that hunk,
// which is written before it. Two equal hunks read at the same moment may
// both be compressed; the writer still keeps only the first.
class FirstSeen {
 public:
  bool has_earlier(const std::uint8_t sha1[20], std::uint64_t index) {
    Digest d;
    std::memcpy(d.bytes, sha1, 20);
    std::lock_guard lock(mutex_);
    auto [it, inserted] = first_.try_emplace(d, index);
    if (inserted) return false;
    if (it->second < index) return true;
    it->second = index;
    return false;
  }

 private:
  struct Digest {
    std::uint8_t bytes[20];
    bool operator==(const Digest& o) const { return std::memcmp(bytes, o.bytes, 20) == 0; }
  };
  struct Hash {
    std::size_t operator()(const Digest& d) const {
      std::size_t h;
      std::memcpy(&h, d.bytes, sizeof h);
      return h;
    }
  };
  std::mutex mutex_;
  std::unordered_map<Digest, std::uint64_t, Hash> first_;
};

// A ring of hunk slots between the coding threads and the writer, as in
// ordered reading: hunk i goes to slot i mod the ring size once the writer is
// done with hunk i minus the ring size.
struct Slot {
  std::vector<std::uint8_t> raw, payload;
  kchd_coded_hunk coded{};
  std::uint64_t hunk = ~std::uint64_t{0};
  bool ok = false;
  Failure failure;
};

std::int32_t effort_code(Effort e) {
  return e == Effort::kFast ? KCHD_EFFORT_FAST : e == Effort::kBest ? KCHD_EFFORT_BEST : KCHD_EFFORT_NORMAL;
}

}  // namespace

bool verify_packed(const std::string& path, const std::string& shown, unsigned threads, Failure& failure) {
  Failure f;
  auto image = Image::open(path, "", f);
  if (!image) {
    failure = {1, shown + ": the written image does not open: " + f.message};
    return false;
  }
  // The writer's own CRCs are checked whatever --no-crc said of the image copied.
  image->set_hunk_check(true);
  const struct kchd_info info = image->info();
  const std::uint64_t chunk = std::max<std::uint64_t>(1, (1u << 20) / info.hunk_bytes) * info.hunk_bytes;
  const std::uint64_t chunks = (info.logical_bytes + chunk - 1) / chunk;
  auto pool = HandlePool::create(std::move(image), static_cast<unsigned>(std::clamp<std::uint64_t>(chunks, 1, threads)), f);
  if (!pool) {
    failure = {1, shown + ": the written image does not open: " + f.message};
    return false;
  }
  std::uint8_t raw[20];
  ReadError error;
  const Ordered r = logical_sha1(*pool, info.logical_bytes, chunk, "verify", raw, error);
  if (r != Ordered::kDone) {
    failure = {1, shown + ": verification failed: the written image does not decode at byte " +
                      std::to_string(error.offset) + " (" + describe_status(error.status) + ")"};
    return false;
  }
  if (std::memcmp(raw, info.raw_sha1, 20) != 0) {
    failure = {1, shown + ": verification failed: the written image decodes to other bytes than the input"};
    return false;
  }
  return true;
}

bool codec_list(const std::string& text, std::array<std::uint32_t, 4>& tags) {
  tags = {};
  std::size_t n = 0, start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    static const char* const known[] = {"zlib", "zstd", "huff", "lzma", "flac", "cdzl", "cdzs", "cdlz", "cdfl"};
    if (name.size() != 4 || n == 4 || std::find(std::begin(known), std::end(known), name) == std::end(known))
      return false;
    const std::uint32_t tag = std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24 |
                              std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16 |
                              std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8 | static_cast<std::uint8_t>(name[3]);
    if (std::find(tags.begin(), tags.begin() + static_cast<long>(n), tag) != tags.begin() + static_cast<long>(n))
      return false;
    tags[n++] = tag;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool pack(const HunkSource& source, const PackOptions& options, const std::vector<PackMetadata>& metadata,
          const std::string& out_path, PackResult& result, Failure& failure) {
  const std::uint32_t hunk_bytes = source.hunk_bytes;
  const std::uint64_t hunks = (source.logical_bytes + hunk_bytes - 1) / hunk_bytes;
  const unsigned threads =
      static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(options.threads, hunks)));
  std::vector<std::unique_ptr<kchd_hunk_coder, CoderDeleter>> coders;
  for (unsigned t = 0; t < threads; ++t) {
    coders.emplace_back(
        kchd_hunk_coder_new_ex(hunk_bytes, source.unit_bytes, options.codecs.data(), effort_code(options.effort)));
    if (!coders.back()) {
      failure = {2, "these codecs cannot compress hunks of " + std::to_string(hunk_bytes) + " bytes"};
      return false;
    }
  }
  Sink sink;
  if (!sink.out.open(out_path, sink.failure)) {
    failure = sink.failure;
    return false;
  }
  std::unique_ptr<kchd_cwriter, WriterDeleter> writer(
      kchd_cwrite_new(source.logical_bytes, hunk_bytes, source.unit_bytes, options.codecs.data(), sink_write, &sink));
  if (!writer) {
    failure = {2, out_path + ": the image's sizes are out of range"};
    return false;
  }
  for (const PackMetadata& m : metadata)
    if (kchd_cwrite_metadata(writer.get(), m.tag, m.flags, m.payload.data(), static_cast<std::uint32_t>(m.payload.size())) != 0) {
      failure = {2, "metadata too large"};
      return false;
    }

  FirstSeen seen;
  auto code = [&](kchd_hunk_coder* coder, std::uint64_t i, Slot& slot) {
    slot.raw.resize(hunk_bytes);
    slot.ok = source.fill(i, slot.raw.data(), slot.failure);
    if (!slot.ok) return;
    encoding_sha1(slot.raw.data(), hunk_bytes, slot.coded.sha1);
    if (seen.has_earlier(slot.coded.sha1, i)) {
      slot.coded.type = 4;  // becomes a copy when stored
      slot.coded.data = slot.raw.data();
      slot.coded.length = hunk_bytes;
      return;
    }
    if (kchd_hunk_compress(coder, slot.raw.data(), &slot.coded) != 0) {
      slot.ok = false;
      slot.failure = {2, "out of memory"};
      return;
    }
    // The coder's buffer is reused by its next hunk: keep a copy.
    if (slot.coded.type != 4) {
      slot.payload.assign(slot.coded.data, slot.coded.data + slot.coded.length);
      slot.coded.data = slot.payload.data();
    } else {
      slot.coded.data = slot.raw.data();
    }
  };
  Progress progress(options.label, source.logical_bytes);
  Failure stopped;
  bool ok = true;
  auto store = [&](Slot& slot) {
    if (!slot.ok) {
      stopped = slot.failure;
      return false;
    }
    if (kchd_cwrite_hunk(writer.get(), slot.raw.data(), &slot.coded) != 0) {
      stopped = {2, sink.failure.message.empty() ? out_path + ": cannot be written" : sink.failure.message};
      return false;
    }
    progress.advance(hunk_bytes, sink.end);
    return true;
  };

  if (threads == 1) {
    Slot slot;
    for (std::uint64_t i = 0; i < hunks && ok; ++i) {
      code(coders[0].get(), i, slot);
      ok = store(slot);
    }
  } else {
    std::vector<Slot> ring(2 * std::size_t{threads} + 2);
    const std::uint64_t ring_size = ring.size();
    std::uint64_t next = 0, consumed = 0;
    bool stop = false;
    std::mutex mutex;
    std::condition_variable changed;
    auto worker = [&](kchd_hunk_coder* coder) {
      std::unique_lock lock(mutex);
      for (;;) {
        const std::uint64_t i = next;
        if (stop || i >= hunks) return;
        ++next;
        changed.wait(lock, [&] { return stop || i < consumed + ring_size; });
        if (stop) return;
        Slot& slot = ring[i % ring_size];
        lock.unlock();
        code(coder, i, slot);
        lock.lock();
        slot.hunk = i;
        changed.notify_all();
      }
    };
    std::vector<std::thread> pool;
    for (auto& c : coders) pool.emplace_back(worker, c.get());
    for (std::uint64_t i = 0; i < hunks && ok; ++i) {
      Slot& slot = ring[i % ring_size];
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return slot.hunk == i; });
      }
      ok = store(slot);
      std::lock_guard lock(mutex);
      consumed = i + 1;
      changed.notify_all();
    }
    {
      std::lock_guard lock(mutex);
      stop = true;
      changed.notify_all();
    }
    for (auto& t : pool) t.join();
  }
  progress.finish();
  if (ok && kchd_cwrite_finish(writer.get()) != 0) {
    ok = false;
    stopped = {2, sink.failure.message.empty() ? out_path + ": cannot be written" : sink.failure.message};
  }
  if (!ok) {
    failure = stopped;
    return false;
  }
  kchd_cwrite_usage(writer.get(), result.usage);
  result.file_bytes = sink.end;
  if (options.before_commit && !options.before_commit(sink.out.temporary_path(), failure)) return false;
  if (options.verify && !verify_packed(sink.out.temporary_path(), out_path, threads, failure))
    return false;
  return sink.out.commit(failure);
}

}  // namespace app
