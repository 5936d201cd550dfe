// Compressing one hunk with every codec of the image's list and keeping the
// smallest payload. The CD codecs split a hunk of 2448-byte frames into the
// sector data and the subcode, each compressed on its own; data sectors whose
// sync pattern and P/Q parity can be rebuilt from the rest are flagged, and
// those bytes are zeroed before compression, since the reader rebuilds them.
// "cdfl" codes the sectors as big-endian 16-bit stereo audio instead.
//
// Every trial is given the size of the best payload so far as its limit, so an
// encoder that cannot win stops as soon as it passes it; the codecs that win
// most often are tried first for that reason. Below the highest effort, trials
// that measurements on real discs show never to win are skipped: FLAC on data
// sectors, the general codecs on audio that FLAC already takes well, and
// DEFLATE where LZMA has already found much to remove.
#include <algorithm>
#include <cstring>
#include <new>

#include "cd_ecc.h"
#include "encoding_crc32.h"
#include "encoding_deflate.h"
#include "encoding_huffman.h"
#include "encoding_kzstd.h"
#include "encoding_sha1.h"
#include "k7z_lzma_enc.h"
#include "kchd_internal.h"
#include "kflac_enc.h"

using namespace kchd_detail;

namespace {

constexpr std::uint32_t kZlib = tag("zlib"), kZstd = tag("zstd"), kHuff = tag("huff"), kLzma = tag("lzma"),
                        kFlac = tag("flac"), kCdzl = tag("cdzl"), kCdzs = tag("cdzs"), kCdlz = tag("cdlz"),
                        kCdfl = tag("cdfl");
constexpr std::uint32_t kFrame = 2448, kSector = 2352, kSubcode = 96;
// The sync pattern that opens every data sector (ECMA-130 section 14.3).
constexpr std::uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

// Encoder levels per effort (fast, normal, best). DEFLATE: the smallest
// output it makes unless asked to be fast; Zstandard: a lazy search across
// the hunk, whose deepest setting its default level already is.
struct Levels {
  int deflate, zstd, lzma, flac;
};
constexpr Levels kLevels[3] = {
    {6, 3, 1, 0},
    {9, 9, KLZMA_ENC_LEVEL_DEFAULT, KFLAC_ENC_LEVEL_DEFAULT},
    {9, 9, KLZMA_ENC_LEVEL_MAX, KFLAC_ENC_LEVEL_MAX},
};

bool is_cd(std::uint32_t t) { return t == kCdzl || t == kCdzs || t == kCdlz || t == kCdfl; }
bool known(std::uint32_t t) { return is_cd(t) || t == kZlib || t == kZstd || t == kHuff || t == kLzma || t == kFlac; }

// The order trials run in: the codecs that usually give the smallest payload
// first, so that the others run against a tight limit.
int trial_rank(std::uint32_t t) {
  switch (t) {
    case kCdlz: case kLzma: return 0;
    case kCdfl: case kFlac: return 1;
    case kCdzl: case kZlib: return 2;
    case kCdzs: case kZstd: return 3;
    default: return 4;
  }
}

bool is_flac(std::uint32_t t) { return t == kFlac || t == kCdfl; }
bool is_lzma(std::uint32_t t) { return t == kLzma || t == kCdlz; }
bool is_deflate(std::uint32_t t) { return t == kZlib || t == kCdzl; }

// What a CD hunk holds, from its frames' sync patterns: data sectors, audio
// (no frame starts like a data sector), or both.
enum class Content { kUnknown, kData, kAudio, kMixed };

// Skipping rules, from the payloads of real discs (installed files as ISO
// and Mode 1/Mode 2 sectors, orchestral music): FLAC never won a hunk of data
// sectors, and LZMA or DEFLATE never won an audio hunk that FLAC took below
// 80 % of its size. DEFLATE won only hunks that LZMA took to 35 % of their
// size or more; below that it saved a few bytes per thousand hunks.
constexpr double kFlacGood = 0.80, kLzmaGood = 0.35;

// The LZMA dictionary the reader sets up for this hunk size: the smallest
// power of two that holds the hunk, at least 2048.
std::uint32_t lzma_dictionary(std::uint32_t hunk_bytes) {
  std::uint32_t d = 2048;
  while (d < hunk_bytes && d < (1u << 30)) d *= 2;
  return d;
}

// The FLAC block size the reader expects in a "cdfl" hunk of `frames` frames:
// the hunk's samples, halved until at most 2352.
std::uint32_t cdfl_block(std::uint32_t frames) {
  std::uint32_t b = frames * 588;
  while (b > 2352) b /= 2;
  return b;
}

// A "flac" hunk is read with a largest block of a quarter of the hunk, which
// a FLAC frame header cannot describe from 65,536 samples on: larger hunks
// are never given to FLAC.
bool flac_fits(std::uint32_t hunk_bytes) { return hunk_bytes % 4 == 0 && hunk_bytes / 4 <= 65535; }

// Largest block of a "flac" hunk: readers of such hunks size their buffers
// for 2048 samples.
constexpr std::uint32_t kFlacBlock = 2048;

}  // namespace

struct kchd_hunk_coder {
  std::uint32_t hunk_bytes = 0;
  Levels levels{};
  std::uint32_t compressors[4] = {};
  std::uint32_t order[4] = {};  // compressors entries in trial order
  kdeflate* deflater = nullptr;
  klzma_enc* lzma = nullptr;
  kflac_enc* flac = nullptr;
  Block<std::uint8_t> best, trial, sectors, zstd_out;  // payloads and the CD split
  Block<std::int16_t> samples;                         // 16-bit samples for FLAC
  std::uint64_t zstd_capacity = 0;
  bool thorough = false;  // every codec on every hunk
  bool has_cd = false;
  // The CD split of the current hunk, made once for all CD codecs.
  bool split_done = false;
  std::uint8_t ecc_flags[(524288 / kFrame + 7) / 8] = {};
  ~kchd_hunk_coder() {
    kdeflate_free(deflater);
    klzma_enc_free(lzma);
    kflac_enc_free(flac);
  }
};

namespace {

using Coder = kchd_hunk_coder;

// Raw DEFLATE of src into dst at `level`; false when it does not fit in cap.
bool deflate_at(Coder* c, int level, const std::uint8_t* src, std::uint64_t n, std::uint8_t* dst, std::uint64_t cap,
                std::uint64_t& out) {
  kdeflate_reset(c->deflater, level, -15);
  kdeflate_set_in(c->deflater, src, n);
  kdeflate_set_out(c->deflater, dst, cap);
  kdeflate_finish(c->deflater);
  std::uint64_t produced = 0;
  if (kdeflate_process(c->deflater, nullptr, &produced) != 1) return false;
  out = produced;
  return true;
}

// DEFLATE at the coder's level. The deepest search costs about five times a
// level-6 one and gains well under 1 % on a hunk, so it runs only where the
// level-6 stream comes within 4 % of the best payload so far. dst lies in the
// trial buffer, whose room past cap lets the first pass overshoot the limit.
constexpr int kDeflateProbe = 6;
bool deflate_into(Coder* c, const std::uint8_t* src, std::uint64_t n, std::uint8_t* dst, std::uint64_t cap,
                  std::uint64_t& out) {
  if (c->levels.deflate <= kDeflateProbe) return deflate_at(c, c->levels.deflate, src, n, dst, cap, out);
  const auto room = static_cast<std::uint64_t>(c->trial.get() + c->hunk_bytes - dst);
  std::uint64_t probe = 0;
  if (!deflate_at(c, kDeflateProbe, src, n, dst, std::min(room, cap + cap / 25), probe)) return false;
  if (deflate_at(c, c->levels.deflate, src, n, dst, std::min(cap, probe), out)) return true;
  // The deep search came out larger (it happens on a few odd inputs).
  return probe <= cap && deflate_at(c, kDeflateProbe, src, n, dst, cap, out);
}

bool zstd_into(Coder* c, const std::uint8_t* src, std::uint64_t n, std::uint8_t* dst, std::uint64_t cap,
               std::uint64_t& out) {
  std::uint64_t size = 0;
  if (kzstd_encode(c->zstd_out.get(), c->zstd_capacity, src, n, c->levels.zstd, &size) != 1 || size > cap) return false;
  std::memcpy(dst, c->zstd_out.get(), size);
  out = size;
  return true;
}

bool lzma_into(Coder* c, const std::uint8_t* src, std::uint64_t n, std::uint8_t* dst, std::uint64_t cap,
               std::uint64_t& out) {
  return klzma_encode(c->lzma, src, n, lzma_dictionary(c->hunk_bytes), dst, cap, &out) == 0;
}

bool huff_into(Coder*, const std::uint8_t* src, std::uint64_t n, std::uint8_t* dst, std::uint64_t cap,
               std::uint64_t& out) {
  return khuff_encode_block(src, n, dst, cap, &out) == 0;
}

// 16-bit samples of `n` bytes read in the given byte order.
void load_samples(std::int16_t* to, const std::uint8_t* from, std::uint64_t n, bool big_endian) {
  const int hi = big_endian ? 0 : 1;
  for (std::uint64_t i = 0; i + 1 < n; i += 2)
    to[i / 2] = static_cast<std::int16_t>(static_cast<std::uint16_t>(from[i + hi] << 8 | from[i + 1 - hi]));
}

bool flac_frames_into(Coder* c, std::uint64_t pcm_frames, std::uint32_t block, std::uint8_t* dst, std::uint64_t cap,
                      std::uint64_t& out) {
  return kflac_encode(c->flac, c->samples.get(), pcm_frames, block, dst, cap, &out) == 0;
}

// A rough cost of a byte order: how far each sample is from the one before
// it in its channel. Audio read in its own order moves smoothly; read in the
// other order, the low byte lands on top and the signal looks like noise.
std::uint64_t roughness(const std::uint8_t* bytes, std::uint64_t n, bool big_endian) {
  const int hi = big_endian ? 0 : 1;
  std::uint64_t sum = 0;
  int prev[2] = {0, 0};
  for (std::uint64_t i = 0; i + 3 < n; i += 4 * 7) {  // a sample of the frames is enough
    for (int ch = 0; ch < 2; ++ch) {
      const std::uint8_t* s = bytes + i + 2 * ch;
      const int v = static_cast<std::int16_t>(static_cast<std::uint16_t>(s[hi] << 8 | s[1 - hi]));
      sum += static_cast<std::uint64_t>(v > prev[ch] ? v - prev[ch] : prev[ch] - v);
      prev[ch] = v;
    }
  }
  return sum;
}

// "flac": "L" or "B" for the byte order of the samples, then FLAC frames of
// the hunk read as stereo 16-bit samples in that order. At the highest effort
// both orders are coded; otherwise the smoother one.
bool flac_into(Coder* c, const std::uint8_t* hunk, std::uint8_t* dst, std::uint64_t cap, std::uint64_t& out) {
  const std::uint64_t pcm_frames = c->hunk_bytes / 4;
  const std::uint32_t block = static_cast<std::uint32_t>(std::min<std::uint64_t>(kFlacBlock, pcm_frames));
  auto attempt = [&](bool big_endian, std::uint8_t* to, std::uint64_t limit, std::uint64_t& n) {
    if (limit < 2) return false;
    load_samples(c->samples.get(), hunk, c->hunk_bytes, big_endian);
    if (!flac_frames_into(c, pcm_frames, block, to + 1, limit - 1, n)) return false;
    to[0] = big_endian ? 'B' : 'L';
    n += 1;
    return true;
  };
  if (c->levels.flac != KFLAC_ENC_LEVEL_MAX)
    return attempt(roughness(hunk, c->hunk_bytes, true) < roughness(hunk, c->hunk_bytes, false), dst, cap, out);
  // Both orders; the second is coded into the sector buffer, which leaves the
  // CD split to be made again should a CD codec come next.
  bool ok = attempt(false, dst, cap, out);
  std::uint64_t n = 0;
  c->split_done = false;
  if (attempt(true, c->sectors.get(), ok ? out - 1 : cap, n)) {
    std::memcpy(dst, c->sectors.get(), n);
    out = n;
    ok = true;
  }
  return ok;
}

// Whether the sector's sync and parity are exactly what the reader rebuilds.
bool ecc_rebuildable(const std::uint8_t* sector) {
  if (std::memcmp(sector, kSync, 12) != 0 || (sector[15] != 1 && sector[15] != 2)) return false;
  std::uint8_t frame[kFrame];
  std::memcpy(frame, sector, kSector);
  kchd_ecc_regenerate(frame);
  return std::memcmp(frame, sector, kSector) == 0;
}

// Splits the hunk into its sector stream (rebuildable bytes zeroed) and its
// subcode stream in the coder's sector buffer, and sets the ECC flags: once
// per hunk, whatever number of CD codecs use it.
void split_cd(Coder* c, const std::uint8_t* hunk) {
  if (c->split_done) return;
  const std::uint32_t frames = c->hunk_bytes / kFrame;
  std::uint8_t* sectors = c->sectors.get();
  std::uint8_t* subcode = sectors + std::uint64_t{frames} * kSector;
  std::memset(c->ecc_flags, 0, sizeof c->ecc_flags);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::uint8_t* frame = hunk + std::uint64_t{i} * kFrame;
    std::uint8_t* sector = sectors + std::uint64_t{i} * kSector;
    std::memcpy(sector, frame, kSector);
    std::memcpy(subcode + std::uint64_t{i} * kSubcode, frame + kSector, kSubcode);
    if (ecc_rebuildable(frame)) {
      c->ecc_flags[i / 8] = static_cast<std::uint8_t>(c->ecc_flags[i / 8] | 1u << (i % 8));
      std::memset(sector, 0, 12);
      std::memset(sector + 2076, 0, kSector - 2076);
    }
  }
  c->split_done = true;
}

using StreamCode = bool (*)(Coder*, const std::uint8_t*, std::uint64_t, std::uint8_t*, std::uint64_t, std::uint64_t&);

// ECC flags, the length B of the sector stream in W bytes, the sector stream
// and the subcode stream.
bool cd_into(Coder* c, StreamCode sector_code, StreamCode subcode_code, const std::uint8_t* hunk, std::uint8_t* dst,
             std::uint64_t cap, std::uint64_t& out) {
  const std::uint32_t frames = c->hunk_bytes / kFrame;
  const std::uint32_t flag_bytes = (frames + 7) / 8, width = c->hunk_bytes < 65536 ? 2 : 3;
  if (cap <= flag_bytes + width) return false;
  split_cd(c, hunk);
  const std::uint8_t* sectors = c->sectors.get();
  const std::uint8_t* subcode = sectors + std::uint64_t{frames} * kSector;
  std::memcpy(dst, c->ecc_flags, flag_bytes);
  std::uint64_t data_len = 0, sub_len = 0;
  const std::uint64_t head = flag_bytes + width;
  if (!sector_code(c, sectors, std::uint64_t{frames} * kSector, dst + head, cap - head, data_len)) return false;
  if (data_len >= (std::uint64_t{1} << (8 * width)) || head + data_len >= cap) return false;
  for (std::uint32_t k = 0; k < width; ++k) dst[flag_bytes + k] = static_cast<std::uint8_t>(data_len >> (8 * (width - 1 - k)));
  if (!subcode_code(c, subcode, std::uint64_t{frames} * kSubcode, dst + head + data_len, cap - head - data_len, sub_len))
    return false;
  out = head + data_len + sub_len;
  return true;
}

// "cdfl": FLAC frames of the sectors read as big-endian stereo samples (as CD
// audio is kept in an image), then the DEFLATE subcode stream; the reader
// finds the boundary from where the FLAC frames end.
bool cdfl_into(Coder* c, const std::uint8_t* hunk, std::uint8_t* dst, std::uint64_t cap, std::uint64_t& out) {
  const std::uint32_t frames = c->hunk_bytes / kFrame;
  std::int16_t* samples = c->samples.get();
  for (std::uint32_t i = 0; i < frames; ++i)
    load_samples(samples + std::uint64_t{i} * (kSector / 2), hunk + std::uint64_t{i} * kFrame, kSector, true);
  std::uint64_t audio_len = 0, sub_len = 0;
  if (!flac_frames_into(c, std::uint64_t{frames} * 588, cdfl_block(frames), dst, cap, audio_len) || audio_len >= cap)
    return false;
  // The subcode stream, gathered behind the sector copy the CD split keeps.
  std::uint8_t* subcode = c->sectors.get() + std::uint64_t{frames} * kSector;
  for (std::uint32_t i = 0; i < frames; ++i)
    std::memcpy(subcode + std::uint64_t{i} * kSubcode, hunk + std::uint64_t{i} * kFrame + kSector, kSubcode);
  if (!deflate_into(c, subcode, std::uint64_t{frames} * kSubcode, dst + audio_len, cap - audio_len, sub_len))
    return false;
  out = audio_len + sub_len;
  return true;
}

bool code_with(Coder* c, std::uint32_t t, const std::uint8_t* hunk, std::uint8_t* dst, std::uint64_t cap,
               std::uint64_t& out) {
  switch (t) {
    case kZlib: return deflate_into(c, hunk, c->hunk_bytes, dst, cap, out);
    case kZstd: return zstd_into(c, hunk, c->hunk_bytes, dst, cap, out);
    case kHuff: return huff_into(c, hunk, c->hunk_bytes, dst, cap, out);
    case kLzma: return lzma_into(c, hunk, c->hunk_bytes, dst, cap, out);
    case kFlac: return flac_fits(c->hunk_bytes) && flac_into(c, hunk, dst, cap, out);
    case kCdzl: return cd_into(c, deflate_into, deflate_into, hunk, dst, cap, out);
    case kCdzs: return cd_into(c, zstd_into, zstd_into, hunk, dst, cap, out);
    case kCdlz: return cd_into(c, lzma_into, deflate_into, hunk, dst, cap, out);
    case kCdfl: return cdfl_into(c, hunk, dst, cap, out);
    default: return false;
  }
}

Content cd_content(const Coder* c, const std::uint8_t* hunk) {
  const std::uint32_t frames = c->hunk_bytes / kFrame;
  std::uint32_t data = 0;
  for (std::uint32_t i = 0; i < frames; ++i) data += std::memcmp(hunk + std::uint64_t{i} * kFrame, kSync, 12) == 0;
  return data == 0 ? Content::kAudio : data == frames ? Content::kData : Content::kMixed;
}

// Whether a trial of `t` can be left out, given what the hunk holds and the
// best payload so far (best, from an LZMA trial when lzma_done).
bool skip(std::uint32_t t, Content content, double best_ratio, bool lzma_done) {
  if (is_flac(t)) return content == Content::kData;
  if (content == Content::kAudio && best_ratio <= kFlacGood) return true;
  return is_deflate(t) && lzma_done && best_ratio < kLzmaGood;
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
  bool any = false, lzma = false, flac = false, cd = false;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t t = compressors[i];
    if (t == 0) continue;
    if (!known(t)) return nullptr;
    any = true;
    cd = cd || is_cd(t);
    lzma = lzma || t == kLzma || t == kCdlz;
    flac = flac || t == kFlac || t == kCdfl;
  }
  if (!any || (cd && hunk_bytes % kFrame != 0)) return nullptr;
  auto* c = new (std::nothrow) kchd_hunk_coder;
  if (!c) return nullptr;
  c->hunk_bytes = hunk_bytes;
  c->levels = kLevels[effort];
  std::memcpy(c->compressors, compressors, sizeof c->compressors);
  for (std::uint32_t i = 0; i < 4; ++i) c->order[i] = i;
  std::stable_sort(c->order, c->order + 4,
                   [&](std::uint32_t a, std::uint32_t b) { return trial_rank(compressors[a]) < trial_rank(compressors[b]); });
  c->zstd_capacity = kzstd_compress_bound(hunk_bytes);
  c->deflater = kdeflate_new(c->levels.deflate, -15);
  c->best = allocate<std::uint8_t>(hunk_bytes);
  c->trial = allocate<std::uint8_t>(hunk_bytes);
  c->sectors = allocate<std::uint8_t>(hunk_bytes);
  c->zstd_out = allocate<std::uint8_t>(c->zstd_capacity);
  bool ok = c->deflater && c->best && c->trial && c->sectors && c->zstd_out;
  c->thorough = effort == KCHD_EFFORT_BEST;
  c->has_cd = cd;
  if (ok && lzma) ok = (c->lzma = klzma_enc_new(c->levels.lzma, hunk_bytes)) != nullptr;
  if (ok && flac) {
    c->flac = kflac_enc_new(2, 16, 44100, c->levels.flac);
    c->samples = allocate<std::int16_t>(hunk_bytes / 2);
    ok = c->flac && c->samples;
  }
  if (!ok) {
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
  c->split_done = false;
  const Content content = c->has_cd ? cd_content(c, hunk) : Content::kUnknown;
  // Audio goes to FLAC first, so that the others run against its payload.
  std::uint32_t order[4];
  std::memcpy(order, c->order, sizeof order);
  if (content == Content::kAudio)
    std::stable_partition(order, order + 4, [&](std::uint32_t i) { return is_flac(c->compressors[i]); });
  // Only a payload shorter than the hunk is worth storing.
  std::uint64_t best = c->hunk_bytes;
  bool lzma_done = false;
  coded->type = 4;
  for (const std::uint32_t i : order) {
    const std::uint32_t t = c->compressors[i];
    if (t == 0 || best <= 1) continue;
    if (!c->thorough && skip(t, content, static_cast<double>(best) / c->hunk_bytes, lzma_done)) continue;
    std::uint64_t n = 0;
    if (code_with(c, t, hunk, c->trial.get(), best - 1, n) && n < best) {
      best = n;
      coded->type = i;
      std::swap(c->best, c->trial);
    }
    lzma_done = lzma_done || is_lzma(t);
  }
  coded->data = coded->type == 4 ? hunk : c->best.get();
  coded->length = static_cast<std::uint32_t>(best);
  return KCHD_OK;
}

}  // extern "C"
