// chd-reader: serves the decoded contents of one CHD version 5 image to the
// program that started it.
//
//   chd-reader IMAGE
//
// The image is opened without following symbolic links and checked before the
// container library sees it: a regular file, a version 5 header without a
// parent, 2048- or 2448-byte units, and a metadata chain that stays inside the
// file without loops. Any failure up to the description ends the process with
// status 1 and no output at all.
//
// Then one JSON line describes the image, and each request "OFFSET LENGTH" on
// standard input (white-space separated, LENGTH 1 to 1 MiB) is answered with
// exactly LENGTH decoded bytes on standard output. Anything wrong with a
// request ends the process silently with status 0; the caller sees end of file
// before the bytes it asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "answer_sink.h"
#include "kchd.h"
#include "request_loop.h"

namespace {

constexpr std::uint64_t kMaxImageBytes = 9663676416ull;  // 9 GiB
constexpr std::uint32_t kChunk = 1048576;                // 1 MiB: feed and request limit
constexpr std::uint32_t kReadAhead = 262144;             // bytes read at once while reading in order
constexpr std::uint32_t kMinHunkBytes = 2048;
constexpr std::uint32_t kHeaderBytes = 124;
constexpr std::uint32_t kMaxMetadataEntries = 128;
constexpr std::uint32_t kMaxMetadataLength = 4096;

std::uint8_t feed[kChunk];
std::uint8_t output[kChunk];

struct Image {
  std::FILE* stream = nullptr;
  std::uint64_t position = 0;  // where the stream stands, to skip needless seeks
  std::uint64_t size = 0;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // The file bytes `feed` holds: [window_start, window_start + window_bytes).
  std::uint64_t window_start = 0;
  std::uint32_t window_bytes = 0;
  std::uint64_t last_end = ~std::uint64_t{0};  // end of the range the library asked for last
};

std::uint64_t big(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}
std::uint64_t big64(const std::uint8_t* p) { return big(p, 8); }

// Reads exactly `count` bytes at `offset`. Hunks are mostly read in file
// order, so the stream is only repositioned when it is not already there.
bool read_at(Image& image, std::uint64_t offset, std::uint8_t* into, std::uint64_t count) {
  if (offset != image.position) {
    if (fseeko(image.stream, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    image.position = offset;
  }
  const std::size_t got = std::fread(into, 1, count, image.stream);
  image.position += got;
  if (got != count) {
    // An error or end of file leaves the stream's state uncertain: seek next time.
    image.position = ~std::uint64_t{0};
    return false;
  }
  return true;
}

// The version 5 header as this process accepts it (the full decoding is the
// library's): no parent, sizes within the reader's limits.
bool header_acceptable(const std::uint8_t* h) {
  if (std::memcmp(h, "MComprHD", 8) != 0) return false;
  if (big(h + 8, 4) != kHeaderBytes || big(h + 12, 4) != 5) return false;
  const std::uint64_t logical = big64(h + 32);
  if (logical < 1 || logical > kMaxImageBytes) return false;
  const std::uint64_t hunk = big(h + 56, 4), unit = big(h + 60, 4);
  if (hunk < kMinHunkBytes || hunk > kChunk) return false;
  if (unit != 2448 && unit != 2048) return false;
  if (hunk % unit != 0) return false;
  for (int i = 104; i < 124; ++i)
    if (h[i] != 0) return false;  // a parent image is never attached here
  return true;
}

// Walks the metadata chain: at most 128 entries, inside the file, no loops,
// payloads of 1 to 4096 bytes.
bool metadata_chain_acceptable(Image& image, std::uint64_t offset) {
  std::uint64_t visited[kMaxMetadataEntries];
  std::uint32_t count = 0;
  while (offset != 0) {
    if (count == kMaxMetadataEntries) return false;
    if (offset > image.size || image.size - offset < 16) return false;
    for (std::uint32_t i = 0; i < count; ++i)
      if (visited[i] == offset) return false;
    visited[count++] = offset;
    std::uint8_t entry[16];
    if (!read_at(image, offset, entry, sizeof entry)) return false;
    const std::uint64_t length = big(entry + 5, 3);
    if (length < 1 || length > kMaxMetadataLength || length > image.size - offset - 16) return false;
    offset = big64(entry + 8);
  }
  return true;
}

// Serves one request of the library from the image file, at most 1 MiB of it;
// the library asks again for whatever remains. The bytes are lent to the
// library in place (no copy). A whole disc is read front to back, one hunk's
// stored range after the other, so when a request starts where the previous
// one ended, `feed` is filled well beyond it and the following hunks are
// served from memory: a few large reads instead of one per hunk. `feed` is
// only refilled when a request falls outside it, by which time the library
// has moved on from every range it was lent. The image is never written
// while it is served, so bytes read ahead are the file's bytes.
int supply(kchd* handle, const kchd_request& request, Image& image) {
  if (request.tag != 0 || request.length == 0) return -1;
  const std::uint32_t count = request.length < kChunk ? request.length : kChunk;
  if (request.offset > image.size || image.size - request.offset < count) return -1;
  const bool sequential = request.offset == image.last_end;
  image.last_end = request.offset + request.length;
  if (request.offset < image.window_start ||
      request.offset - image.window_start + count > image.window_bytes) {
    std::uint64_t fill = count;
    if (sequential) {
      const std::uint64_t rest = image.size - request.offset;
      fill = rest < kReadAhead ? rest : kReadAhead;
      if (fill < count) fill = count;
    }
    // A range that starts inside the window and runs past its end keeps the
    // bytes it already has: they move to the front and the file is read on
    // from where the last read stopped, without a seek.
    const std::uint64_t window_end = image.window_start + image.window_bytes;
    std::uint64_t kept = 0;
    if (request.offset >= image.window_start && request.offset < window_end && image.position == window_end) {
      kept = window_end - request.offset;
      std::memmove(feed, feed + (request.offset - image.window_start), kept);
    }
    image.window_bytes = 0;
    if (!read_at(image, request.offset + kept, feed + kept, fill - kept)) return -1;
    image.window_start = request.offset;
    image.window_bytes = static_cast<std::uint32_t>(fill);
  }
  return kchd_feed_borrow(handle, request.offset, request.tag, feed + (request.offset - image.window_start), count);
}

// Start-up checks and the open; null on any failure.
kchd* open_image(int argc, char** argv, Image& image) {
  if (argc != 2) return nullptr;
  // O_NONBLOCK only keeps a FIFO given as the image from blocking the open
  // forever; it changes nothing for the regular file that is then required.
  const int fd = open(argv[1], O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  image.size = static_cast<std::uint64_t>(st.st_size);
  image.device = st.st_dev;
  image.inode = st.st_ino;
  image.stream = fdopen(fd, "rb");
  if (!image.stream) {
    close(fd);
    return nullptr;
  }
  // Every read is of a range the library asked for, straight into `feed`:
  // a stream buffer would only add a copy.
  std::setvbuf(image.stream, nullptr, _IONBF, 0);
  if (image.size < kHeaderBytes || image.size > kMaxImageBytes) return nullptr;

  std::uint8_t header[kHeaderBytes];
  if (!read_at(image, 0, header, sizeof header) || !header_acceptable(header)) return nullptr;
  if (!metadata_chain_acceptable(image, big64(header + 48))) return nullptr;

  kchd* handle = kchd_new();
  if (!handle) return nullptr;
  kchd_request request{};
  std::int32_t r;
  while ((r = kchd_open_step(handle, &request)) == KCHD_NEED) {
    if (supply(handle, request, image) < 0) break;
  }
  if (r != KCHD_OK) {
    kchd_free(handle);
    return nullptr;
  }
  return handle;
}

// The one-line JSON description: sizes, file identity, raw SHA-1 and tracks.
bool describe(kchd* handle, const Image& image) {
  const struct kchd_info* info = kchd_info(handle);
  if (!info || info->has_parent != 0 || kchd_track_count(handle) > 99) return false;
  std::printf("{\"version\":5,\"size\":%lu,\"unit\":%u,\"hunk\":%u,\"device\":\"%lu\",\"inode\":\"%lu\",\"sha1\":\"",
              static_cast<unsigned long>(info->logical_bytes), info->unit_bytes, info->hunk_bytes,
              static_cast<unsigned long>(image.device), static_cast<unsigned long>(image.inode));
  for (std::uint8_t b : info->raw_sha1) std::printf("%02x", b);
  std::printf("\",\"tracks\":[");
  for (std::uint32_t i = 0; i < kchd_track_count(handle); ++i) {
    const struct kchd_track* t = kchd_track(handle, i);
    std::printf("%s{\"offset\":%lu,\"number\":%u,\"type\":%u,\"dataSize\":%u,\"subSize\":%u,\"frames\":%u,"
                "\"pregap\":%u,\"storedPregap\":%u,\"postgap\":%u,\"synthetic\":%u}",
                i == 0 ? "" : ",", static_cast<unsigned long>(t->offset), t->number, t->type, t->dataSize,
                t->subSize, t->frames, t->pregap, t->storedPregap, t->postgap, t->synthetic);
  }
  std::printf("]}\n");
  std::fflush(stdout);
  return true;
}

// An answer in pieces of consecutive hunks: runs of hunks stored verbatim at
// consecutive file offsets, and runs the library decodes. A request spans at
// most 1 MiB / 2048 + 1 hunks.
struct Piece {
  std::uint32_t at;      // offset within the answer
  std::uint32_t length;
  std::uint64_t file;    // file offset of a stored piece
  bool stored;
};
constexpr std::uint32_t kMaxPieces = kChunk / kMinHunkBytes + 1;
Piece pieces[kMaxPieces];

std::uint32_t split_answer(kchd* handle, const Image& image, std::uint64_t offset, std::uint32_t length) {
  const std::uint32_t hunk_bytes = kchd_info(handle)->hunk_bytes;
  std::uint32_t count = 0;
  for (std::uint32_t at = 0; at < length;) {
    const std::uint64_t pos = offset + at;
    const std::uint32_t within = static_cast<std::uint32_t>(pos % hunk_bytes);
    const std::uint32_t n = length - at < hunk_bytes - within ? length - at : hunk_bytes - within;
    kchd_request range{};
    // A range outside the file is left to the library, whose request for it fails.
    const bool stored = kchd_hunk_stored_range(handle, static_cast<std::uint32_t>(pos / hunk_bytes), &range) == 1 &&
                        range.offset <= image.size && image.size - range.offset >= range.length;
    const std::uint64_t file = range.offset + within;
    Piece* last = count ? &pieces[count - 1] : nullptr;
    if (last && last->stored == stored && (!stored || last->file + last->length == file)) {
      last->length += n;
    } else {
      pieces[count++] = Piece{at, n, file, stored};
    }
    at += n;
  }
  return count;
}

// Answers requests from standard input until one of them cannot be served or
// input ends (request_loop.h holds the loop and request_parser.h the grammar).
static_assert(reader::kMaxRequestLength <= kChunk, "every accepted request fits the output buffer");

struct StdioRequests {
  kchd* handle;
  Image& image;
  reader::AnswerSink& sink;

  long read(std::uint8_t* into, std::size_t capacity) {
    ssize_t got;
    do {
      got = ::read(STDIN_FILENO, into, capacity);
    } while (got < 0 && errno == EINTR);
    return got;
  }

  bool decode(std::uint64_t offset, std::uint8_t* into, std::uint32_t length) {
    if (kchd_read_begin(handle, offset, into, length) != KCHD_OK) return false;
    kchd_request request{};
    std::int32_t step;
    while ((step = kchd_read_step(handle, &request)) == KCHD_NEED) {
      if (supply(handle, request, image) < 0) return false;
    }
    return step == KCHD_OK;
  }

  // Bytes decoded past the end of the last answer, in the output buffer: the
  // rest of its last hunk. While requests run on from one another, the hunk
  // an answer ends in is decoded whole, in place, and the next answer starts
  // with the bytes already there (moved to where that answer goes when the
  // buffer was written out in between) instead of both answers copying
  // their parts from the library's hunk cache. Other requests leave the
  // cache to the library, which serves them better.
  struct Ahead {
    std::uint64_t offset = 0;  // logical offset of at[0]
    std::uint8_t* at = nullptr;
    std::uint32_t bytes = 0;
  };
  Ahead ahead;
  std::uint64_t last_end = ~std::uint64_t{0};

  // Every piece is decoded (or, when the output does not splice, read from
  // the file) into its place before any of it is queued, so a request that
  // fails gets no bytes at all.
  bool answer(const reader::Request& r) {
    const std::uint32_t count = split_answer(handle, image, r.offset, r.length);
    const bool splice = sink.splicing();
    const bool continues = r.offset == last_end;
    last_end = r.offset + r.length;
    const Ahead held = continues ? ahead : Ahead{};
    ahead = {};
    const std::uint32_t have = held.bytes < r.length ? held.bytes : r.length;
    // The rest of the hunk the answer ends in, when the library decodes it.
    const struct kchd_info* info = kchd_info(handle);
    const std::uint64_t end = r.offset + r.length;
    std::uint32_t extra = 0;
    if (continues && held.bytes <= r.length && !pieces[count - 1].stored && end % info->hunk_bytes != 0) {
      const std::uint64_t to_hunk_end = info->hunk_bytes - end % info->hunk_bytes;
      const std::uint64_t rest = to_hunk_end < info->logical_bytes - end ? to_hunk_end : info->logical_bytes - end;
      if (r.length + rest <= kChunk) extra = static_cast<std::uint32_t>(rest);
    }
    const std::uint32_t room = r.length + extra > held.bytes ? r.length + extra : held.bytes;
    std::uint8_t* into = sink.reserve(room);
    if (!into) return false;
    if (held.bytes != 0 && into != held.at) std::memmove(into, held.at, held.bytes);
    for (std::uint32_t i = 0; i < count; ++i) {
      const Piece& p = pieces[i];
      // Bytes in place already (always of a decoded piece: they are the
      // rest of a hunk the library decoded).
      const std::uint32_t skip = p.at < have ? (have - p.at < p.length ? have - p.at : p.length) : 0;
      const std::uint32_t length = p.length - skip + (i + 1 == count ? extra : 0);
      const bool ok = !p.stored ? length == 0 || decode(r.offset + p.at + skip, into + p.at + skip, length)
                      : splice  ? true
                                : reader::pread_exact(fileno(image.stream), p.file, into + p.at, p.length);
      if (!ok) return false;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const Piece& p = pieces[i];
      const bool ok = p.stored && splice ? sink.add_file(p.file, p.length) : sink.add_decoded(into + p.at, p.length);
      if (!ok) return false;
    }
    if (extra != 0) ahead = {end, into + r.length, extra};
    else if (held.bytes > r.length) ahead = {end, into + r.length, held.bytes - r.length};
    return true;
  }

  bool flush() { return sink.flush(); }
};

void serve(kchd* handle, Image& image) {
  reader::AnswerSink sink(fileno(image.stream), output, kChunk);
  StdioRequests io{handle, image, sink, {}, ~std::uint64_t{0}};
  reader::run_request_loop(kchd_info(handle)->logical_bytes, io);
}

}  // namespace

int main(int argc, char** argv) {
  // A reader that goes away mid-answer makes the write fail, which ends the
  // request loop like any other failure, instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  Image image;
  kchd* handle = open_image(argc, argv, image);
  if (!handle) return 1;
  if (!describe(handle, image)) {
    kchd_free(handle);
    return 1;
  }
  serve(handle, image);
  kchd_free(handle);
  std::fclose(image.stream);
  return 0;
}
