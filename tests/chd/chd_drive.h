// Drives a kchd handle through the step protocol from an in-memory file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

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

// Flips one bit of the stored bytes of hunk `hunk` of `file` such that
// `silent()` holds: a read with the hunk check off decodes the damaged hunk
// to other bytes, damage that only its CRC can find. Bits spread over the
// payload are tried in turn, then every bit of its last bytes (a range coder
// notices most damage, but not in the last symbols); false when none of them
// is silent (the last one tried then stays flipped, so the hunk is damaged
// either way).
template <typename Silent>
bool flip_silent_bit(Bytes& file, std::uint32_t hunk, Silent silent) {
  kchd_request at{};
  {
    Handle h;
    if (open_image(h, file) != KCHD_OK || kchd_hunk_location(h, hunk, &at) != KCHD_OK || at.length == 0) return false;
  }
  const std::uint64_t bits = std::uint64_t{at.length} * 8;
  std::vector<std::uint64_t> tries;
  for (std::uint64_t k = 0; k < 48; ++k) tries.push_back((bits * (2 * k + 1)) / 96 + k % 8);  // away from stream headers
  for (std::uint64_t k = std::min<std::uint64_t>(bits, 256); k > 0; --k) tries.push_back(bits - k);
  for (std::size_t i = 0; i < tries.size(); ++i) {
    const std::uint64_t bit = at.offset * 8 + tries[i];
    file[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    if (silent()) return true;
    if (i + 1 < tries.size()) file[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  }
  return false;
}

// Whether hunk `hunk` of `file` (no parent) reads, with the hunk check off,
// as something other than `intact`.
inline bool reads_unchecked_as_other(const Bytes& file, std::uint32_t hunk, const Bytes& intact) {
  Handle h;
  if (open_image(h, file) != KCHD_OK || kchd_set_hunk_check(h, 0) != KCHD_OK) return false;
  Bytes out(intact.size());
  return read_image(h, file, std::uint64_t{hunk} * intact.size(), out.data(), out.size()) == KCHD_OK && out != intact;
}


}  // namespace testsupport::chd
