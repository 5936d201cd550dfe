// Writer of version 5 images in their simplest form: no compression, the
// uncompressed 4-byte-per-hunk map right after the 124-byte header, no
// metadata, no SHA-1s. Hunks go to hunk-sized slots after the header and map
// as they arrive; hunks that are all zero are not stored (map value 0), which
// is why slot numbers start after the slots the header and map occupy.
#include <cstring>
#include <new>

#include "kchd_internal.h"

using namespace kchd_detail;

struct kchd_writer {
  kchd_write_fn write = nullptr;
  void* user = nullptr;
  Block<std::uint32_t> map;
  Block<std::uint8_t> zero_hunk;
  std::uint64_t logical_bytes = 0;
  std::uint32_t hunk_bytes = 0;
  std::uint32_t unit_bytes = 0;
  std::uint32_t hunk_count = 0;
  std::uint32_t hunks_written = 0;
  std::uint32_t prefix_hunks = 0;
  std::uint32_t next_slot = 0;
};

namespace {

constexpr std::uint32_t kHeaderBytes = 124;

bool put(kchd_writer* w, std::uint64_t offset, const void* bytes, std::uint64_t length) {
  return w->write(w->user, offset, bytes, length) != 0;
}

bool all_zero(const std::uint8_t* p, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

extern "C" {

kchd_writer* kchd_write_new(uint64_t logical_bytes, uint32_t hunk_bytes, uint32_t unit_bytes, kchd_write_fn write,
                            void* user) {
  if (!write || !logical_bytes || !hunk_bytes || !unit_bytes || hunk_bytes % unit_bytes != 0) return nullptr;
  const std::uint64_t count = logical_bytes / hunk_bytes + (logical_bytes % hunk_bytes != 0);
  if (count >= (std::uint64_t{1} << 32)) return nullptr;
  const std::uint64_t prefix = (kHeaderBytes + 4 * count + hunk_bytes - 1) / hunk_bytes;
  // Slot numbers are 32-bit map values: every slot must be addressable.
  if (prefix + count >= (std::uint64_t{1} << 32)) return nullptr;
  auto* w = new (std::nothrow) kchd_writer();
  if (!w) return nullptr;
  w->map = allocate<std::uint32_t>(count, true);
  w->zero_hunk = allocate<std::uint8_t>(hunk_bytes, true);
  if (!w->map || !w->zero_hunk) {
    delete w;
    return nullptr;
  }
  w->write = write;
  w->user = user;
  w->logical_bytes = logical_bytes;
  w->hunk_bytes = hunk_bytes;
  w->unit_bytes = unit_bytes;
  w->hunk_count = static_cast<std::uint32_t>(count);
  w->prefix_hunks = static_cast<std::uint32_t>(prefix);
  w->next_slot = w->prefix_hunks;
  return w;
}

uint64_t kchd_write_prefix_size(const kchd_writer* writer) {
  return writer ? std::uint64_t{writer->prefix_hunks} * writer->hunk_bytes : 0;
}

int32_t kchd_write_hunk(kchd_writer* writer, const void* bytes, uint32_t length) {
  if (!writer || !bytes || length > writer->hunk_bytes || writer->hunks_written >= writer->hunk_count)
    return KCHD_ERR_DATA;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  if (all_zero(p, length)) {
    writer->map[writer->hunks_written++] = 0;
    return KCHD_OK;
  }
  const std::uint64_t at = std::uint64_t{writer->next_slot} * writer->hunk_bytes;
  if (!put(writer, at, p, length)) return KCHD_ERR_STATE;
  if (length < writer->hunk_bytes && !put(writer, at + length, writer->zero_hunk.get(), writer->hunk_bytes - length))
    return KCHD_ERR_STATE;
  writer->map[writer->hunks_written++] = writer->next_slot++;
  return KCHD_OK;
}

int32_t kchd_write_finish(kchd_writer* writer) {
  if (!writer || writer->hunks_written < writer->hunk_count) return KCHD_ERR_DATA;
  std::uint8_t header[kHeaderBytes] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
  put_be(header + 8, kHeaderBytes, 4);
  put_be(header + 12, 5, 4);
  // Bytes 16-31: four compressor tags, all 0 (stored as they are).
  put_be(header + 32, writer->logical_bytes, 8);
  put_be(header + 40, kHeaderBytes, 8);  // the map follows the header
  // Bytes 48-55: no metadata.
  put_be(header + 56, writer->hunk_bytes, 4);
  put_be(header + 60, writer->unit_bytes, 4);
  // Bytes 64-123: raw SHA-1, SHA-1 and parent SHA-1, all zero.
  if (!put(writer, 0, header, sizeof header)) return KCHD_ERR_STATE;
  for (std::uint32_t i = 0; i < writer->hunk_count; ++i) {
    std::uint8_t value[4];
    put_be(value, writer->map[i], 4);
    if (!put(writer, kHeaderBytes + 4 * std::uint64_t{i}, value, 4)) return KCHD_ERR_STATE;
  }
  return KCHD_OK;
}

void kchd_write_free(kchd_writer* writer) { delete writer; }

}  // extern "C"
