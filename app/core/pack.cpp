#include "pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "kchd.h"
#include "output.h"

namespace app {
namespace {

constexpr std::uint32_t kFrame = 2448;

// Descriptors opened once, read by positioned reads from any thread.
class Files {
 public:
  ~Files() {
    for (auto& [path, fd] : fds_) ::close(fd);
  }
  int open(const std::string& path, std::uint64_t& size, Failure& failure) {
    auto it = fds_.find(path);
    if (it == fds_.end()) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        failure = {2, path + ": " + (fd < 0 ? std::strerror(errno) : "not a regular file")};
        if (fd >= 0) ::close(fd);
        return -1;
      }
      it = fds_.emplace(path, fd).first;
      sizes_[path] = static_cast<std::uint64_t>(st.st_size);
    }
    size = sizes_[path];
    return it->second;
  }

 private:
  std::map<std::string, int> fds_;
  std::map<std::string, std::uint64_t> sizes_;
};

bool read_exact(int fd, std::uint64_t offset, std::uint8_t* into, std::uint64_t n, std::string& why) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, into, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      why = got < 0 ? std::strerror(errno) : "file ended early";
      return false;
    }
    into += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::uint64_t>(got);
  }
  return true;
}

class IsoSource : public HunkSource {
 public:
  bool fill(std::uint64_t index, std::uint8_t* into, std::string& why) const override {
    const std::uint64_t at = index * hunk_bytes;
    const std::uint64_t n = std::min<std::uint64_t>(hunk_bytes, logical_bytes - at);
    std::memset(into + n, 0, hunk_bytes - n);
    if (!read_exact(fd, at, into, n, why)) {
      why = path + ": " + why;
      return false;
    }
    return true;
  }
  Files files;
  int fd = -1;
  std::string path;
};

class CdSource : public HunkSource {
 public:
  struct Track {
    CueTrack cue;
    int fd = -1;
    std::uint64_t first_frame = 0;  // in the image
  };
  bool fill(std::uint64_t index, std::uint8_t* into, std::string& why) const override {
    std::memset(into, 0, hunk_bytes);
    const std::uint64_t frames = hunk_bytes / kFrame, first = index * frames;
    for (std::uint64_t k = 0; k < frames; ++k) {
      const std::uint64_t f = first + k;
      auto it = std::upper_bound(tracks.begin(), tracks.end(), f,
                                 [](std::uint64_t v, const Track& t) { return v < t.first_frame; });
      if (it == tracks.begin()) continue;
      const Track& t = *(it - 1);
      const std::uint64_t within = f - t.first_frame;
      if (within >= t.cue.frames) continue;  // a pad frame, or past the end
      std::uint8_t* frame = into + k * kFrame;
      if (!read_exact(t.fd, t.cue.file_offset + within * t.cue.sector_bytes, frame, t.cue.sector_bytes, why)) {
        why = t.cue.file + ": " + why;
        return false;
      }
      // Audio is kept big-endian inside the image.
      if (t.cue.type == 7)
        for (std::uint32_t b = 0; b + 1 < t.cue.sector_bytes; b += 2) std::swap(frame[b], frame[b + 1]);
    }
    return true;
  }
  Files files;
  std::vector<Track> tracks;
};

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

// A ring of hunk slots between the coding threads and the writer, as in
// ordered reading: hunk i goes to slot i mod the ring size once the writer is
// done with hunk i minus the ring size.
struct Slot {
  std::vector<std::uint8_t> raw, payload;
  kchd_coded_hunk coded{};
  std::uint64_t hunk = ~std::uint64_t{0};
  bool ok = false;
  std::string why;
};

}  // namespace

std::unique_ptr<HunkSource> iso_source(const std::string& path, std::uint32_t hunk_bytes, Failure& failure) {
  auto s = std::make_unique<IsoSource>();
  std::uint64_t size = 0;
  s->fd = s->files.open(path, size, failure);
  if (s->fd < 0) return nullptr;
  if (size == 0 || size % 2048 != 0) {
    failure = {2, path + ": size is not a whole number of 2048-byte sectors"};
    return nullptr;
  }
  s->path = path;
  s->logical_bytes = size;
  s->hunk_bytes = hunk_bytes;
  s->unit_bytes = 2048;
  return s;
}

std::unique_ptr<HunkSource> cd_source(const std::vector<CueTrack>& tracks, Failure& failure) {
  auto s = std::make_unique<CdSource>();
  std::uint64_t frame = 0;
  for (const CueTrack& t : tracks) {
    CdSource::Track track{t, -1, frame};
    std::uint64_t size = 0;
    track.fd = s->files.open(t.file, size, failure);
    if (track.fd < 0) return nullptr;
    s->tracks.push_back(track);
    frame += t.frames + (4 - t.frames % 4) % 4;
  }
  s->logical_bytes = frame * kFrame;
  s->hunk_bytes = 8 * kFrame;
  s->unit_bytes = kFrame;
  return s;
}

bool codec_list(const std::string& text, std::array<std::uint32_t, 4>& tags) {
  tags = {};
  std::size_t n = 0, start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    static const char* const known[] = {"zlib", "zstd", "huff", "cdzl", "cdzs"};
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

bool pack(const HunkSource& source, const std::array<std::uint32_t, 4>& codecs,
          const std::vector<PackMetadata>& metadata, unsigned threads, const std::string& out_path, PackResult& result,
          Failure& failure) {
  const std::uint32_t hunk_bytes = source.hunk_bytes;
  const std::uint64_t hunks = (source.logical_bytes + hunk_bytes - 1) / hunk_bytes;
  threads = static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, hunks)));
  std::vector<std::unique_ptr<kchd_hunk_coder, CoderDeleter>> coders;
  for (unsigned t = 0; t < threads; ++t) {
    coders.emplace_back(kchd_hunk_coder_new(hunk_bytes, source.unit_bytes, codecs.data()));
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
      kchd_cwrite_new(source.logical_bytes, hunk_bytes, source.unit_bytes, codecs.data(), sink_write, &sink));
  if (!writer) {
    failure = {2, out_path + ": the image's sizes are out of range"};
    return false;
  }
  for (const PackMetadata& m : metadata)
    if (kchd_cwrite_metadata(writer.get(), m.tag, m.flags, m.payload.data(), static_cast<std::uint32_t>(m.payload.size())) != 0) {
      failure = {2, "metadata too large"};
      return false;
    }

  auto code = [&](kchd_hunk_coder* coder, std::uint64_t i, Slot& slot) {
    slot.raw.resize(hunk_bytes);
    slot.ok = source.fill(i, slot.raw.data(), slot.why) && kchd_hunk_code(coder, slot.raw.data(), &slot.coded) == 0;
    if (!slot.ok) return;
    // The coder's buffer is reused by its next hunk: keep a copy.
    slot.payload.assign(slot.coded.data, slot.coded.data + slot.coded.length);
    slot.coded.data = slot.payload.data();
  };
  Progress progress("pack", source.logical_bytes);
  std::string why;
  bool ok = true;
  auto store = [&](Slot& slot) {
    if (!slot.ok) {
      why = slot.why.empty() ? "out of memory" : slot.why;
      return false;
    }
    if (kchd_cwrite_hunk(writer.get(), slot.raw.data(), &slot.coded) != 0) {
      why = sink.failure.message.empty() ? out_path + ": cannot be written" : sink.failure.message;
      return false;
    }
    progress.advance(hunk_bytes);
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
    why = sink.failure.message.empty() ? out_path + ": cannot be written" : sink.failure.message;
  }
  if (!ok) {
    failure = {2, why};
    return false;
  }
  kchd_cwrite_usage(writer.get(), result.usage);
  result.file_bytes = sink.end;
  if (!sink.out.commit(failure)) return false;
  return true;
}

}  // namespace app
