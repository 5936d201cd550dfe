// The inputs pack reads hunks from: an ISO file of 2048-byte sectors, and
// CD frames built from the BIN files a CUE sheet names.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "pack.h"

namespace app {
namespace {

constexpr std::uint32_t kFrame = 2448;

// Descriptors opened once, read by positioned reads from any thread.
class Files {
 public:
  ~Files() {
    for (auto& [path, fd] : fds_) ::close(fd);
  }
  // Opens each path once, so tracks sharing a BIN file share a descriptor, which stays owned by
  // this object. Nothing locks the maps, so calls belong in the setup of a source, before threads
  // read from it. Returns -1 with `failure` filled.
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

// Loops because pread may return fewer bytes than asked. Reaching the end of the file before `n`
// bytes counts as a failure.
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
  bool fill(std::uint64_t index, std::uint8_t* into, Failure& failure) const override {
    const std::uint64_t at = index * hunk_bytes;
    // The last hunk may be partial: with 16384-byte hunks and 20480 logical bytes, hunk 1 reads
    // 4096 bytes and zeroes 12288. The index must lie below the hunk count, or this subtraction
    // wraps.
    const std::uint64_t n = std::min<std::uint64_t>(hunk_bytes, logical_bytes - at);
    std::memset(into + n, 0, hunk_bytes - n);
    std::string why;
    if (!read_exact(fd, at, into, n, why)) {
      failure = {2, path + ": " + why};
      return false;
    }
    return true;
  }
  Files files;
  int fd = -1;
  std::string path;
};

// Lays tracks out as one run of frames. `tracks` must stay sorted by first_frame, as fill()
// searches it by halves; fill() changes no member, so threads can share the object.
class CdSource : public HunkSource {
 public:
  struct Track {
    CueTrack cue;
    int fd = -1;
    std::uint64_t first_frame = 0;  // in the image
  };
  bool fill(std::uint64_t index, std::uint8_t* into, Failure& failure) const override {
    // Zeroing first supplies the subcode bytes, the pad frames and the rest of any short sector,
    // none of which are written below.
    std::memset(into, 0, hunk_bytes);
    const std::uint64_t frames = hunk_bytes / kFrame, first = index * frames;
    for (std::uint64_t k = 0; k < frames; ++k) {
      const std::uint64_t f = first + k;
      // Finds the first track that starts after `f`; the one before it is the candidate. With
      // tracks of 5 and 10 frames starting at 0 and 8, frame 9 is frame 1 of the second, and frame
      // 6 falls in the first track's padding.
      auto it = std::upper_bound(tracks.begin(), tracks.end(), f,
                                 [](std::uint64_t v, const Track& t) { return v < t.first_frame; });
      if (it == tracks.begin()) continue;
      const Track& t = *(it - 1);
      const std::uint64_t within = f - t.first_frame;
      if (within >= t.cue.frames) continue;  // a pad frame, or past the end
      std::uint8_t* frame = into + k * kFrame;
      std::string why;
      if (!read_exact(t.fd, t.cue.file_offset + within * t.cue.sector_bytes, frame, t.cue.sector_bytes, why)) {
        failure = {2, t.cue.file + ": " + why};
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

}  // namespace

std::unique_ptr<HunkSource> iso_source(const std::string& path, std::uint32_t hunk_bytes, Failure& failure) {
  auto s = std::make_unique<IsoSource>();
  std::uint64_t size = 0;
  s->fd = s->files.open(path, size, failure);
  if (s->fd < 0) return nullptr;
  // An empty file is refused too, so a source always has at least one sector.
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

// On failure the source is destroyed, which closes the files already opened for earlier tracks.
std::unique_ptr<HunkSource> cd_source(const std::vector<CueTrack>& tracks, Failure& failure) {
  auto s = std::make_unique<CdSource>();
  std::uint64_t frame = 0;
  for (const CueTrack& t : tracks) {
    CdSource::Track track{t, -1, frame};
    std::uint64_t size = 0;
    track.fd = s->files.open(t.file, size, failure);
    if (track.fd < 0) return nullptr;
    s->tracks.push_back(track);
    // Rounds each track up to a multiple of 4 frames: 5 frames take 8, and 8 stay 8. The next
    // track starts there.
    frame += t.frames + (4 - t.frames % 4) % 4;
  }
  // Padding counts as logical data. A total of 12 frames makes two hunks, the second with 4 frames
  // past the end that fill() leaves zero.
  s->logical_bytes = frame * kFrame;
  s->hunk_bytes = 8 * kFrame;
  s->unit_bytes = kFrame;
  return s;
}

}  // namespace app
