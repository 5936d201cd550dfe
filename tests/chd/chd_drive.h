// Drives a kchd handle through the step protocol from an in-memory file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "kchd.h"
#include "test_support.h"

namespace testsupport::chd {

// Returned when the library asks for bytes the file does not have.
constexpr std::int32_t kPastEnd = -100;

// Serves one request from `file`, at most `piece` bytes of it.
inline std::int32_t serve(kchd* h, const Bytes& file, const kchd_request& r, std::size_t piece) {
  if (r.offset > file.size() || file.size() - r.offset < r.length) return kPastEnd;
  const std::size_t n = std::min<std::size_t>(r.length, piece);
  return kchd_feed(h, file.data() + r.offset, n);
}

template <typename Step>
std::int32_t drive(kchd* h, const Bytes& file, std::size_t piece, Step step) {
  kchd_request r{};
  std::int32_t result;
  while ((result = step(h, &r)) == KCHD_NEED) {
    if (std::int32_t e = serve(h, file, r, piece)) return e;
  }
  return result;
}

inline std::int32_t open_image(kchd* h, const Bytes& file, std::size_t piece = std::numeric_limits<std::size_t>::max()) {
  return drive(h, file, piece, kchd_open_step);
}

inline std::int32_t read_image(kchd* h, const Bytes& file, std::uint64_t offset, void* into, std::uint64_t length,
                               std::size_t piece = std::numeric_limits<std::size_t>::max()) {
  if (std::int32_t e = kchd_read_begin(h, offset, into, length)) return e;
  return drive(h, file, piece, kchd_read_step);
}

// A handle that frees itself.
struct Handle {
  kchd* h = kchd_new();
  ~Handle() { kchd_free(h); }
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  operator kchd*() const { return h; }
};

}  // namespace testsupport::chd
