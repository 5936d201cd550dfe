// Writer of compressed version 5 images. File layout:
//
//   0                      header (124 bytes), written last
//   124                    stored hunks, in hunk order, back to back
//   after the hunks        metadata entries, each linking to the next
//   after the metadata     the compressed map
//
// A hunk whose bytes equal an earlier hunk's (same SHA-1) is stored as a copy
// of the first hunk that had them.
#include <algorithm>
#include <cstring>
#include <new>

#include "encoding_sha1.h"
#include "kchd_internal.h"
#include "map_encode.h"

using namespace kchd_detail;

namespace {

constexpr std::uint32_t kHeaderBytes = 124;

struct MetaEntry {
  std::uint32_t tag;
  std::uint8_t flags;
  std::uint32_t length;
  std::uint64_t at;  // position of the payload in the blob
};

}  // namespace

struct kchd_cwriter {
  // A nonzero result from this callback counts as success. It must accept positioned writes, since
  // the header goes to offset 0 after everything else.
  kchd_write_fn write = nullptr;
  void* user = nullptr;
  std::uint64_t logical_bytes = 0;
  std::uint32_t hunk_bytes = 0, unit_bytes = 0, hunk_count = 0, hunks_written = 0;
  std::uint32_t compressors[4] = {};
  std::uint64_t position = kHeaderBytes;  // where the next stored hunk goes
  Block<MapHunk> map;
  // Equal-hunk lookup: open addressing over hunk index + 1, keyed by SHA-1.
  Block<std::uint8_t> digests;  // 20 bytes per hunk
  // A value of 0 marks an empty slot and v stands for hunk v - 1, so hunk 0 is kept as 1.
  Block<std::uint32_t> table;
  std::uint64_t table_mask = 0;
  // Runs over the logical bytes in hunk order, copies included, so hunks have to arrive in
  // sequence.
  encoding_sha1_ctx raw_sha1{};
  Array<MetaEntry> meta;
  // Payloads of all entries back to back. Entries refer to them by position rather than by
  // pointer, which stays valid if growing moves the storage.
  Array<std::uint8_t> blob;
  // Indexed by map kind: 0 to 3 for the compressor slots, 4 for raw hunks, 5 for copies.
  std::uint32_t usage[6] = {};
};

namespace {

bool put(kchd_cwriter* w, std::uint64_t offset, const void* bytes, std::uint64_t length) {
  return length == 0 || w->write(w->user, offset, bytes, length) != 0;
}

// The first eight digest bytes, masked, serve as the hash directly, because SHA-1 output is
// already evenly spread. The mask works as a modulo since the slot count is a power of two.
std::uint64_t slot_of(const std::uint8_t* digest, std::uint64_t mask) { return be64(digest) & mask; }

// The earlier hunk with these bytes, or count when none.
std::uint32_t find_equal(const kchd_cwriter* w, const std::uint8_t* digest) {
  // Linear probing that wraps at the end. It terminates because the table has at least twice as
  // many slots as hunks, so an empty one is always reached.
  for (std::uint64_t s = slot_of(digest, w->table_mask);; s = (s + 1) & w->table_mask) {
    const std::uint32_t v = w->table[s];
    if (v == 0) return w->hunk_count;
    if (std::memcmp(w->digests.get() + std::uint64_t{v - 1} * 20, digest, 20) == 0) return v - 1;
  }
}

// Call this after find_equal has found nothing, as it doesn't look for duplicates. Copies aren't
// entered, so their digest rows stay unwritten and no slot leads to them.
void remember(kchd_cwriter* w, std::uint32_t hunk, const std::uint8_t* digest) {
  std::memcpy(w->digests.get() + std::uint64_t{hunk} * 20, digest, 20);
  std::uint64_t s = slot_of(digest, w->table_mask);
  while (w->table[s] != 0) s = (s + 1) & w->table_mask;
  w->table[s] = hunk + 1;
}

// SHA-1 of the raw SHA-1 followed by the (tag, payload SHA-1) records of the
// checksummed metadata, sorted bytewise.
bool overall_sha1(kchd_cwriter* w, const std::uint8_t raw[20], std::uint8_t out[20]) {
  struct Record {
    std::uint8_t bytes[24];
  };
  Array<Record> records;
  for (std::uint64_t i = 0; i < w->meta.size(); ++i) {
    const MetaEntry& m = w->meta[i];
    // Flag bit 0 marks metadata that takes part in the overall checksum; other entries are written
    // to the file but not hashed.
    if ((m.flags & 1) == 0) continue;
    Record r;
    put_be(r.bytes, m.tag, 4);
    encoding_sha1(w->blob.data() + m.at, m.length, r.bytes + 4);
    if (!records.push(r)) return false;
  }
  // Sorting makes the result independent of the order in which metadata was added. The 24 bytes
  // compared are the tag followed by the payload digest.
  std::sort(records.data(), records.data() + records.size(),
            [](const Record& a, const Record& b) { return std::memcmp(a.bytes, b.bytes, 24) < 0; });
  encoding_sha1_ctx ctx;
  encoding_sha1_init(&ctx);
  encoding_sha1_update(&ctx, raw, 20);
  for (std::uint64_t i = 0; i < records.size(); ++i) encoding_sha1_update(&ctx, records[i].bytes, 24);
  encoding_sha1_final(&ctx, out);
  return true;
}

}  // namespace

extern "C" {

// Returns null both for rejected arguments and for failed allocation.
kchd_cwriter* kchd_cwrite_new(uint64_t logical_bytes, uint32_t hunk_bytes, uint32_t unit_bytes,
                              const uint32_t compressors[4], kchd_write_fn write, void* user) {
  if (!write || !compressors || !logical_bytes || !hunk_bytes || !unit_bytes || hunk_bytes % unit_bytes != 0 ||
      hunk_bytes > 524288 || compressors[0] == 0)
    return nullptr;
  // Rounds up without an addition that could overflow: 10000 bytes in 4096-byte hunks give 2 + 1 =
  // 3.
  const std::uint64_t count = logical_bytes / hunk_bytes + (logical_bytes % hunk_bytes != 0);
  // The opening code applies the same limit. It also keeps the count and the index + 1 values of
  // the table within 32 bits.
  if (count > (std::uint64_t{1} << 25)) return nullptr;
  auto* w = new (std::nothrow) kchd_cwriter();
  if (!w) return nullptr;
  // Doubles to a power of two at least twice the count, so 10 hunks get 32 slots.
  std::uint64_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  w->map = allocate<MapHunk>(count, true);
  w->digests = allocate<std::uint8_t>(count * 20);
  // The table has to start zeroed because 0 means empty; digests needn't be, as a row is read
  // after remember has filled it.
  w->table = allocate<std::uint32_t>(slots, true);
  if (!w->map || !w->digests || !w->table) {
    delete w;
    return nullptr;
  }
  w->table_mask = slots - 1;
  w->write = write;
  w->user = user;
  w->logical_bytes = logical_bytes;
  w->hunk_bytes = hunk_bytes;
  w->unit_bytes = unit_bytes;
  w->hunk_count = static_cast<std::uint32_t>(count);
  std::memcpy(w->compressors, compressors, sizeof w->compressors);
  encoding_sha1_init(&w->raw_sha1);
  return w;
}

int32_t kchd_cwrite_metadata(kchd_cwriter* w, uint32_t tag, uint8_t flags, const void* data, uint32_t length) {
  // The length limit comes from the three-byte length field that kchd_cwrite_finish writes.
  if (!w || (!data && length) || length >= (1u << 24)) return KCHD_ERR_ARG;
  const MetaEntry m{tag, flags, length, w->blob.size()};
  if (!w->blob.append(static_cast<const std::uint8_t*>(data), length) || !w->meta.push(m)) return KCHD_ERR_NOMEM;
  return KCHD_OK;
}

int32_t kchd_cwrite_hunk(kchd_cwriter* w, const uint8_t* hunk, const kchd_coded_hunk* coded) {
  // Types 0 to 3 select a compressor slot that must be in use, and their data must be shorter than
  // the hunk. Type 4 stores the hunk raw.
  if (!w || !hunk || !coded || coded->type > 4 || (coded->type < 4 && w->compressors[coded->type] == 0) ||
      (coded->type < 4 && coded->length >= w->hunk_bytes) || (coded->length && !coded->data))
    return KCHD_ERR_ARG;
  if (w->hunks_written >= w->hunk_count) return KCHD_ERR_DATA;
  const std::uint32_t i = w->hunks_written;
  MapHunk& h = w->map[i];
  // Equality rests on the digest the caller supplies; the hunk bytes themselves are not compared
  // or hashed here.
  const std::uint32_t same = find_equal(w, coded->sha1);
  if (same < i) {
    // For kind 5 the third field holds the index of the earlier hunk instead of a file position.
    // Nothing is written and position stays put. That index always names a stored hunk, so copies
    // don't chain.
    h = {5, 0, same, 0};
  } else {
    const std::uint8_t* bytes = coded->type == 4 ? hunk : coded->data;
    const std::uint32_t length = coded->type == 4 ? w->hunk_bytes : coded->length;
    // Map, position, table and counters change after the write succeeds, so the same hunk can be
    // offered again after a failure.
    if (!put(w, w->position, bytes, length)) return KCHD_ERR_STATE;
    h = {static_cast<std::uint8_t>(coded->type), length, w->position, coded->crc16};
    w->position += length;
    remember(w, i, coded->sha1);
  }
  // The last hunk may reach past the data, and its padding must stay out of the hash. With 10000
  // bytes and 4096-byte hunks, hunk 2 contributes 10000 - 8192 = 1808 bytes.
  const std::uint64_t logical = std::min<std::uint64_t>(w->hunk_bytes, w->logical_bytes - std::uint64_t{i} * w->hunk_bytes);
  encoding_sha1_update(&w->raw_sha1, hunk, logical);
  ++w->usage[h.kind];
  ++w->hunks_written;
  return KCHD_OK;
}

int32_t kchd_cwrite_finish(kchd_cwriter* w) {
  if (!w || w->hunks_written < w->hunk_count) return KCHD_ERR_DATA;
  // Metadata chain.
  const std::uint64_t meta_start = w->meta.size() ? w->position : 0;
  std::uint64_t at = w->position;
  for (std::uint64_t i = 0; i < w->meta.size(); ++i) {
    const MetaEntry& m = w->meta[i];
    std::uint8_t head[16];
    put_be(head, m.tag, 4);
    head[4] = m.flags;
    put_be(head + 5, m.length, 3);
    // Each entry is a 16-byte head plus its payload: one at 1000 with 10 bytes puts the next at
    // 1026. The last entry stores 0 as its link, and at then ends up where the map begins.
    const std::uint64_t next = at + 16 + m.length;
    put_be(head + 8, i + 1 < w->meta.size() ? next : 0, 8);
    if (!put(w, at, head, 16) || !put(w, at + 16, w->blob.data() + m.at, m.length)) return KCHD_ERR_STATE;
    at = next;
  }
  // Map.
  Array<std::uint8_t> map;
  if (!encode_compressed_map(w->map.get(), w->hunk_count, w->hunk_bytes, kHeaderBytes, map)) return KCHD_ERR_NOMEM;
  if (!put(w, at, map.data(), map.size())) return KCHD_ERR_STATE;
  // Header.
  encoding_sha1_ctx copy = w->raw_sha1;
  std::uint8_t raw[20], all[20];
  // Finalizes a copy, which leaves the running hash in the writer untouched.
  encoding_sha1_final(&copy, raw);
  if (!overall_sha1(w, raw, all)) return KCHD_ERR_NOMEM;
  // The remaining bytes start as zero, which is what the parent digest field relies on.
  std::uint8_t header[kHeaderBytes] = {'M', 'C', 'o', 'm', 'p', 'r', 'H', 'D'};
  put_be(header + 8, kHeaderBytes, 4);
  put_be(header + 12, 5, 4);
  for (int k = 0; k < 4; ++k) put_be(header + 16 + 4 * k, w->compressors[k], 4);
  put_be(header + 32, w->logical_bytes, 8);
  put_be(header + 40, at, 8);
  // Zero when there is no metadata, otherwise the position right after the last stored hunk.
  put_be(header + 48, meta_start, 8);
  put_be(header + 56, w->hunk_bytes, 4);
  put_be(header + 60, w->unit_bytes, 4);
  std::memcpy(header + 64, raw, 20);
  std::memcpy(header + 84, all, 20);
  // Bytes 104-123: no parent.
  return put(w, 0, header, sizeof header) ? KCHD_OK : KCHD_ERR_STATE;
}

void kchd_cwrite_usage(const kchd_cwriter* w, uint32_t counts[6]) {
  if (!w || !counts) return;
  std::memcpy(counts, w->usage, sizeof w->usage);
}

void kchd_cwrite_free(kchd_cwriter* w) { delete w; }

}  // extern "C"
