// The push source: one logical input made of the held bytes followed by the
// caller's current span, read and repositioned through one cursor.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "flac_internal.h"

std::uint64_t kflac__on_read_push(kflac_source* src, std::uint8_t* dst, std::uint64_t n) {
  const std::uint64_t total = src->held + src->span_len;
  const std::uint64_t avail = src->cursor < total ? total - src->cursor : 0;
  const std::uint64_t take = n < avail ? n : avail;
  std::uint64_t done = 0;
  if (src->cursor < src->held) {
    const std::uint64_t from_hold = std::min(take, src->held - src->cursor);
    std::memcpy(dst, src->hold + src->cursor, from_hold);
    done = from_hold;
  }
  if (done < take) std::memcpy(dst + done, src->span + (src->cursor + done - src->held), take - done);
  src->cursor += take;
  if (take < n) src->short_read = 1;
  return take;
}

std::int32_t kflac__on_seek_push(kflac_source* src, std::int32_t offset, std::int32_t origin) {
  std::int64_t target = offset;
  if (origin == 1) target += static_cast<std::int64_t>(src->cursor);
  if (target < 0) return 0;
  if (static_cast<std::uint64_t>(target) > src->held + src->span_len) {
    src->short_read = 1;
    return 0;
  }
  src->cursor = static_cast<std::uint64_t>(target);
  return 1;
}

std::int32_t kflac__src_hold(kflac_source* src, std::uint64_t position) {
  const std::uint64_t total = src->held + src->span_len;
  if (position >= total) {
    src->held = 0;
    return 1;
  }
  const std::uint64_t keep = total - position;
  if (src->hold_capacity < keep) {
    // Grown to exactly the length kept; realloc preserves the held bytes that
    // are moved down below.
    auto* grown = static_cast<std::uint8_t*>(std::realloc(src->hold, keep));
    if (!grown) return 0;
    src->hold = grown;
    src->hold_capacity = keep;
  }
  std::uint64_t kept = 0;
  if (position < src->held) {
    kept = src->held - position;
    // Keeping everything from 0 (a stream header that waits for its end) moves nothing.
    if (position > 0) std::memmove(src->hold, src->hold + position, kept);
  }
  const std::uint64_t span_from = position > src->held ? position - src->held : 0;
  if (keep > kept) std::memcpy(src->hold + kept, src->span + span_from, keep - kept);
  src->held = keep;
  return 1;
}
