// Compressing one hunk with every codec of the image's list and keeping the
// smallest payload. The CD codecs split a hunk of 2448-byte frames into the
// sector data and the subcode, each compressed on its own; data sectors whose
// sync pattern and P/Q parity can be rebuilt from the rest are flagged, and
// those bytes are zeroed before compression, since the reader rebuilds them.
#include <cstring>
#include <new>

#include "cd_ecc.h"
#include "encoding_crc32.h"
#include "encoding_deflate.h"
#include "encoding_huffman.h"
#include "encoding_kzstd.h"
#include "encoding_sha1.h"
#include "kchd_internal.h"

using namespace kchd_detail;

namespace {

constexpr std::uint32_t kZlib = tag("zlib"), kZstd = tag("zstd"), kHuff = tag("huff"), kCdzl = tag("cdzl"),
                        kCdzs = tag("cdzs");
constexpr std::uint32_t kFrame = 2448, kSector = 2352, kSubcode = 96;
// Encoder levels per effort (fast, normal, best). DEFLATE: the smallest
// output it makes unless asked to be fast; Zstandard: a lazy search across
// the hunk, whose deepest setting its default level already is.
struct Levels {
  int deflate, zstd;
};
constexpr Levels kLevels[3] = {{6, 3}, {9, 9}, {9, 9}};

bool is_cd(std::uint32_t t) { return t == kCdzl || t == kCdzs; }

}  // namespace

struct kchd_hunk_coder {
  std::uint32_t hunk_bytes = 0;
  Levels levels{};
  std::uint32_t compressors[4] = {};
  kdeflate* deflater = nullptr;
  Block<std::uint8_t> best, trial, sectors, zstd_out;  // payloads and the CD split
  std::uint64_t zstd_capacity = 0;
  ~kchd_hunk_coder() { kdeflate_free(deflater); }
};

namespace {

// Raw DEFLATE of src into dst; false when it does not fit.
bool deflate_into(kchd_hunk_coder* c, const std::uint8_t* src, std::uint64_t n, std::uint8_t* dst, std::uint64_t cap,
                  std::uint64_t& out) {
  kdeflate_reset(c->deflater, c->levels.deflate, -15);
  kdeflate_set_in(c->deflater, src, n);
  kdeflate_set_out(c->deflater, dst, cap);
  kdeflate_finish(c->deflater);
  std::uint64_t produced = 0;
  if (kdeflate_process(c->deflater, nullptr, &produced) != 1) return false;
  out = produced;
  return true;
}

bool zstd_into(kchd_hunk_coder* c, const std::uint8_t* src, std::uint64_t n, std::uint8_t* dst, std::uint64_t cap,
               std::uint64_t& out) {
  std::uint64_t size = 0;
  if (kzstd_encode(c->zstd_out.get(), c->zstd_capacity, src, n, c->levels.zstd, &size) != 1 || size > cap) return false;
  std::memcpy(dst, c->zstd_out.get(), size);
  out = size;
  return true;
}

// Whether the sector's sync and parity are exactly what the reader rebuilds.
bool ecc_rebuildable(const std::uint8_t* sector) {
  static constexpr std::uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
  if (std::memcmp(sector, kSync, 12) != 0 || (sector[15] != 1 && sector[15] != 2)) return false;
  std::uint8_t frame[kFrame];
  std::memcpy(frame, sector, kSector);
  kchd_ecc_regenerate(frame);
  return std::memcmp(frame, sector, kSector) == 0;
}

// ECC flags, the length B of the sector stream in W bytes, the sector stream
// and the subcode stream.
bool cd_into(kchd_hunk_coder* c, std::uint32_t codec, const std::uint8_t* hunk, std::uint8_t* dst, std::uint64_t cap,
             std::uint64_t& out) {
  const std::uint32_t frames = c->hunk_bytes / kFrame;
  const std::uint32_t flag_bytes = (frames + 7) / 8, width = c->hunk_bytes < 65536 ? 2 : 3;
  if (cap <= flag_bytes + width) return false;
  std::uint8_t* sectors = c->sectors.get();
  std::uint8_t* subcode = sectors + std::uint64_t{frames} * kSector;
  std::memset(dst, 0, flag_bytes);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::uint8_t* frame = hunk + std::uint64_t{i} * kFrame;
    std::uint8_t* sector = sectors + std::uint64_t{i} * kSector;
    std::memcpy(sector, frame, kSector);
    std::memcpy(subcode + std::uint64_t{i} * kSubcode, frame + kSector, kSubcode);
    if (ecc_rebuildable(frame)) {
      dst[i / 8] = static_cast<std::uint8_t>(dst[i / 8] | 1u << (i % 8));
      std::memset(sector, 0, 12);
      std::memset(sector + 2076, 0, kSector - 2076);
    }
  }
  auto code = codec == kCdzl ? deflate_into : zstd_into;
  std::uint64_t data_len = 0, sub_len = 0;
  const std::uint64_t head = flag_bytes + width;
  if (!code(c, sectors, std::uint64_t{frames} * kSector, dst + head, cap - head, data_len)) return false;
  if (data_len >= (std::uint64_t{1} << (8 * width))) return false;
  for (std::uint32_t k = 0; k < width; ++k) dst[flag_bytes + k] = static_cast<std::uint8_t>(data_len >> (8 * (width - 1 - k)));
  if (!code(c, subcode, std::uint64_t{frames} * kSubcode, dst + head + data_len, cap - head - data_len, sub_len))
    return false;
  out = head + data_len + sub_len;
  return true;
}

}  // namespace

extern "C" {

kchd_hunk_coder* kchd_hunk_coder_new(std::uint32_t hunk_bytes, std::uint32_t unit_bytes, const std::uint32_t compressors[4]) {
  return kchd_hunk_coder_new_ex(hunk_bytes, unit_bytes, compressors, KCHD_EFFORT_NORMAL);
}

kchd_hunk_coder* kchd_hunk_coder_new_ex(std::uint32_t hunk_bytes, std::uint32_t unit_bytes,
                                        const std::uint32_t compressors[4], std::int32_t effort) {
  if (!compressors || hunk_bytes == 0 || unit_bytes == 0 || hunk_bytes > 524288 || effort < KCHD_EFFORT_FAST ||
      effort > KCHD_EFFORT_BEST)
    return nullptr;
  bool cd = false, general = false, any = false;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t t = compressors[i];
    if (t == 0) continue;
    if (t != kZlib && t != kZstd && t != kHuff && !is_cd(t)) return nullptr;
    (is_cd(t) ? cd : general) = true;
    any = true;
  }
  if (!any || (cd && hunk_bytes % kFrame != 0)) return nullptr;
  (void)general;
  auto* c = new (std::nothrow) kchd_hunk_coder;
  if (!c) return nullptr;
  c->hunk_bytes = hunk_bytes;
  c->levels = kLevels[effort];
  std::memcpy(c->compressors, compressors, sizeof c->compressors);
  c->zstd_capacity = kzstd_compress_bound(hunk_bytes);
  c->deflater = kdeflate_new(c->levels.deflate, -15);
  c->best = allocate<std::uint8_t>(hunk_bytes);
  c->trial = allocate<std::uint8_t>(hunk_bytes);
  c->sectors = allocate<std::uint8_t>(hunk_bytes);
  c->zstd_out = allocate<std::uint8_t>(c->zstd_capacity);
  if (!c->deflater || !c->best || !c->trial || !c->sectors || !c->zstd_out) {
    delete c;
    return nullptr;
  }
  return c;
}

void kchd_hunk_coder_free(kchd_hunk_coder* coder) { delete coder; }

int32_t kchd_hunk_code(kchd_hunk_coder* c, const std::uint8_t* hunk, kchd_coded_hunk* coded) {
  if (!c || !hunk || !coded) return KCHD_ERR_ARG;
  encoding_sha1(hunk, c->hunk_bytes, coded->sha1);
  return kchd_hunk_compress(c, hunk, coded);
}

int32_t kchd_hunk_compress(kchd_hunk_coder* c, const std::uint8_t* hunk, kchd_coded_hunk* coded) {
  if (!c || !hunk || !coded) return KCHD_ERR_ARG;
  coded->crc16 = encoding_crc16_ccitt(0xFFFF, hunk, c->hunk_bytes);
  // Only a payload shorter than the hunk is worth storing.
  std::uint64_t best = c->hunk_bytes;
  coded->type = 4;
  for (std::uint32_t i = 0; i < 4; ++i) {
    const std::uint32_t t = c->compressors[i];
    std::uint64_t n = 0;
    const std::uint64_t cap = best - 1;
    bool ok = false;
    if (t == kZlib) ok = deflate_into(c, hunk, c->hunk_bytes, c->trial.get(), cap, n);
    else if (t == kZstd) ok = zstd_into(c, hunk, c->hunk_bytes, c->trial.get(), cap, n);
    else if (t == kHuff) ok = khuff_encode_block(hunk, c->hunk_bytes, c->trial.get(), cap, &n) == 0;
    else if (is_cd(t)) ok = cd_into(c, t, hunk, c->trial.get(), cap, n);
    if (ok && n < best) {
      best = n;
      coded->type = i;
      std::swap(c->best, c->trial);
    }
  }
  coded->data = coded->type == 4 ? hunk : c->best.get();
  coded->length = static_cast<std::uint32_t>(best);
  return KCHD_OK;
}

}  // extern "C"
