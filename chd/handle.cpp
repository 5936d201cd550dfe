// The handle, the one-range request buffer behind every step, and feeding.
#include <cstring>
#include <new>

#include "kchd_internal.h"

using namespace kchd_detail;

namespace kchd_detail {

// Meant to be called again with the same range until it reports ready. A partly fed range yields a
// request for the rest: 100 of 124 bytes at offset 0 leave offset 100, length 24. Asking for a
// different range drops whatever had been fed.
int kchd_want(kchd* h, std::uint64_t offset, std::uint64_t size, kchd_request* request) {
  RequestBuffer& r = h->request;
  if (r.data && r.start == offset && r.size == size && r.tag == 0) {
    if (r.have >= r.size) return kWantReady;
    request->offset = r.start + r.have;
    request->length = static_cast<std::uint32_t>(r.size - r.have);
    request->tag = 0;
    return kWantFilled;
  }
  // The buffer of the previous range serves again when it is large enough:
  // an open asks for several small ranges in turn.
  if (!r.owned || r.capacity < size) {
    // Allocated before any field changes, so running out of memory leaves the previous range
    // intact.
    Block<std::uint8_t> fresh = allocate<std::uint8_t>(size);
    if (!fresh) return kWantNoMemory;
    r.owned = std::move(fresh);
    r.capacity = size;
  }
  r.data = r.owned.get();
  r.size = size;
  r.have = 0;
  r.start = offset;
  r.tag = 0;
  request->offset = offset;
  request->length = static_cast<std::uint32_t>(size);
  request->tag = 0;
  return kWantFilled;
}

void release_request(kchd* h) {
  h->request.owned.reset();
  h->request.capacity = 0;
  // Null data means no range exists. The stale start and tag don't matter, since the readers here
  // test data first.
  h->request.data = nullptr;
  h->request.size = 0;
  h->request.have = 0;
}

}  // namespace kchd_detail

namespace {

// The range the caller may feed now, or null when nothing is outstanding.
RequestBuffer* outstanding(kchd* h) {
  RequestBuffer& r = h->request;
  return r.data && r.have < r.size ? &r : nullptr;
}

std::int32_t copy_in(RequestBuffer& r, const void* bytes, std::uint64_t count) {
  // Bytes beyond the end of the range are dropped and the call still succeeds: with 100 of 124
  // present, feeding 50 copies 24. Comparing with the remainder avoids overflow in have + count.
  const std::uint64_t n = count < r.size - r.have ? count : r.size - r.have;
  // A borrowed range is always complete, so data is the owned buffer here.
  if (n) std::memcpy(r.owned.get() + r.have, bytes, static_cast<std::size_t>(n));
  r.have += n;
  return KCHD_OK;
}

std::int32_t check_position(kchd* h, std::uint64_t offset, std::uint32_t tag, const void* bytes,
                            RequestBuffer** range) {
  if (!h || !bytes) return KCHD_ERR_ARG;
  RequestBuffer* r = outstanding(h);
  // The offset must be exactly the next missing byte, so positioned feeding can't skip or repeat
  // part of a range.
  if (!r || offset != r->start + r->have || static_cast<std::int32_t>(tag) != r->tag) return KCHD_ERR_STATE;
  *range = r;
  return KCHD_OK;
}

}  // namespace

extern "C" {

kchd* kchd_new(void) { return new (std::nothrow) kchd(); }

void kchd_free(kchd* handle) { delete handle; }

int32_t kchd_feed(kchd* handle, const void* bytes, uint64_t count) {
  if (!handle || !bytes) return KCHD_ERR_ARG;
  RequestBuffer* r = outstanding(handle);
  if (!r) return KCHD_ERR_STATE;
  return copy_in(*r, bytes, count);
}

int32_t kchd_feed_at(kchd* handle, uint64_t offset, uint32_t tag, const void* bytes, uint64_t count) {
  RequestBuffer* r = nullptr;
  if (std::int32_t e = check_position(handle, offset, tag, bytes, &r)) return e;
  return copy_in(*r, bytes, count);
}

// Uses the caller's memory in place, so those bytes must stay valid and unchanged until the range
// is replaced or released.
int32_t kchd_feed_borrow(kchd* handle, uint64_t offset, uint32_t tag, const void* bytes, uint64_t count) {
  RequestBuffer* r = nullptr;
  if (std::int32_t e = check_position(handle, offset, tag, bytes, &r)) return e;
  // Borrowing needs the whole range in one piece from its start; anything else falls back to
  // copying.
  if (r->have != 0 || count < r->size) return copy_in(*r, bytes, count);
  r->owned.reset();
  // Capacity is cleared together with the owned buffer, so the next new range allocates again
  // instead of writing into borrowed memory.
  r->capacity = 0;
  r->data = static_cast<const std::uint8_t*>(bytes);
  r->have = r->size;
  return KCHD_OK;
}

// Reports at most one request, covering the bytes still missing, and leaves the state unchanged.
uint32_t kchd_read_pending(const kchd* handle, kchd_request* requests, uint32_t capacity) {
  if (!handle || !requests || capacity == 0) return 0;
  const RequestBuffer& r = handle->request;
  if (!r.data || r.have >= r.size) return 0;
  requests[0].offset = r.start + r.have;
  requests[0].length = static_cast<std::uint32_t>(r.size - r.have);
  requests[0].tag = static_cast<std::uint32_t>(r.tag);
  return 1;
}

int32_t kchd_set_pipeline_depth(kchd* handle, uint32_t depth) {
  if (!handle || depth == 0) return KCHD_ERR_ARG;
  // One request buffer means one range in flight, hence no depth above 1.
  return depth == 1 ? KCHD_OK : KCHD_ERR_UNSUPPORTED;
}

}  // extern "C"
