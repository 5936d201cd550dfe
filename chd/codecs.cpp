// The built-in hunk codecs, and the decoder objects a handle keeps for them.
//
//   "zlib"  raw DEFLATE stream (RFC 1951)
//   "lzma"  raw LZMA stream without a properties header
//   "huff"  CHD Huffman: a packed code-length table, then one code per byte
//   "flac"  'L' or 'B' (sample byte order), then bare FLAC frames, 16-bit stereo
//   "zstd"  one Zstandard frame (RFC 8878)
//   "cdzl", "cdlz", "cdzs"  CD frames (2352 sector bytes + 96 subcode bytes):
//           ECC flags (1 bit per frame), the length of the sector-data stream
//           (2 bytes, or 3 for hunks of 64 KiB and more), the sector-data
//           stream, then the subcode stream
//   "cdfl"  CD audio as FLAC frames (big-endian samples), then the subcode as
//           raw DEFLATE, starting right after the last FLAC frame
//   "avhu"  an A/V frame: video, audio and metadata (avhuff.cpp)
//
// Every codec must produce exactly the destination length; anything else is
// bad data.
#include <cstdint>
#include <cstring>
#include <new>

#include "cd_ecc.h"
#include "encoding_deflate.h"
#include "encoding_huffman.h"
#include "encoding_kzstd.h"
#include "k7z_lzma.h"
#include "kchd_internal.h"
#include "kflac.h"

namespace kchd_detail {

struct CodecState {
  kinflate* inflater = nullptr;
  Block<klzma_dec> lzma;
  // "huff": the decoder, and its lookup table of 1 << huff_bits entries,
  // grown to the longest code a hunk has met (at most 16 bits, 128 KiB).
  Block<khuff_dec> huff;
  Block<std::uint16_t> huff_lookup;
  std::uint32_t huff_bits = 0;
  Block<std::uint8_t> cd_scratch;
  ~CodecState() { kinflate_free(inflater); }
};

void codec_state_free(CodecState* state) { delete state; }

}  // namespace kchd_detail

using namespace kchd_detail;

namespace {

constexpr std::uint32_t kFrameBytes = 2448;
constexpr std::uint32_t kSectorBytes = 2352;
constexpr std::uint32_t kSubcodeBytes = 96;
constexpr std::uint32_t kPcmFramesPerCdFrame = kSectorBytes / 4;  // 588 stereo 16-bit samples

CodecState* state(kchd* h) {
  if (!h->codecs) h->codecs.reset(new (std::nothrow) CodecState());
  return h->codecs.get();
}

// A decoder object of the handle, made on first use; null when memory runs out.
template <typename T>
T* lazily(kchd* h, Block<T> CodecState::*member) {
  CodecState* s = state(h);
  if (!s) return nullptr;
  Block<T>& object = s->*member;
  if (!object) object = allocate<T>(1);
  return object.get();
}

std::int32_t decode_zlib(kchd* h, const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* out,
                         std::uint32_t out_len) {
  CodecState* s = state(h);
  if (!s) return KCHD_ERR_NOMEM;
  if (!s->inflater) {
    s->inflater = kinflate_new(-15);
    if (!s->inflater) return KCHD_ERR_NOMEM;
  } else {
    kinflate_reset(s->inflater, -15);
  }
  kinflate_set_in(s->inflater, in, in_len);
  kinflate_set_out(s->inflater, out, out_len);
  std::uint64_t total = 0;
  for (;;) {
    std::uint64_t consumed = 0, produced = 0;
    const std::int32_t r = kinflate_process(s->inflater, &consumed, &produced);
    total += produced;
    if (r != KINFLATE_NEED_MORE) return r == KINFLATE_END && total == out_len ? KCHD_OK : KCHD_ERR_DATA;
    if (consumed == 0 && produced == 0) return KCHD_ERR_DATA;
  }
}

// The dictionary size of LZMA hunks: the smallest power of two from 2048 up
// that holds a hunk.
std::uint32_t lzma_dictionary_size(std::uint32_t hunk_bytes) {
  std::uint32_t d = 2048;
  while (d < hunk_bytes && d < (1u << 30)) d <<= 1;
  return d;
}

std::int32_t decode_lzma(kchd* h, const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* out,
                         std::uint32_t out_len) {
  klzma_dec* lzma = lazily(h, &CodecState::lzma);
  if (!lzma) return KCHD_ERR_NOMEM;
  const std::uint32_t d = lzma_dictionary_size(h->info.hunk_bytes);
  const std::uint8_t props[5] = {0x5D, static_cast<std::uint8_t>(d), static_cast<std::uint8_t>(d >> 8),
                                 static_cast<std::uint8_t>(d >> 16), static_cast<std::uint8_t>(d >> 24)};
  if (klzma_dec_init(lzma, props) != 0) return KCHD_ERR_DATA;
  return klzma_dec_decode(lzma, out, out_len, in, in_len) == 0 ? KCHD_OK : KCHD_ERR_DATA;
}

// A packed code-length table for 256 byte symbols with codes of up to 16
// bits, then one code per byte. The table is read first and the lookup table
// sized by its longest code: a table indexed by fewer bits decodes the same
// bytes, and most hunks need far fewer than 2^16 entries.
std::int32_t decode_huff(kchd* h, const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* out,
                         std::uint32_t out_len) {
  constexpr std::uint32_t kSymbols = 256, kMaxBits = 16;
  khuff_dec* dec = lazily(h, &CodecState::huff);
  if (!dec) return KCHD_ERR_NOMEM;
  khuff_bits bits;
  khuff_bits_init(&bits, in, in_len);
  std::uint8_t lengths[kSymbols];
  if (khuff_read_lengths_packed(&bits, kSymbols, lengths) != 0) return KCHD_ERR_DATA;
  std::uint32_t longest = 1;
  for (std::uint8_t length : lengths) longest = length > longest ? length : longest;
  if (longest > kMaxBits) return KCHD_ERR_DATA;
  CodecState& s = *h->codecs;
  if (s.huff_bits < longest) {
    s.huff_lookup = allocate<std::uint16_t>(std::uint64_t{1} << longest);
    s.huff_bits = s.huff_lookup ? longest : 0;
    if (!s.huff_lookup) return KCHD_ERR_NOMEM;
  }
  if (khuff_dec_init(dec, kSymbols, longest, s.huff_lookup.get(), std::uint64_t{1} << s.huff_bits) != 0)
    return KCHD_ERR_DATA;
  std::memcpy(dec->bits, lengths, kSymbols);
  if (khuff_dec_build(dec) != 0) return KCHD_ERR_DATA;
  return khuff_decode_symbols(dec, &bits, out, out_len) == 0 ? KCHD_OK : KCHD_ERR_DATA;
}

std::int32_t decode_zstd(const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* out, std::uint32_t out_len) {
  std::uint64_t decoded = 0;
  return kzstd_decode(out, out_len, in, in_len, &decoded) == 1 && decoded == out_len ? KCHD_OK : KCHD_ERR_DATA;
}

// 16 bytes at a time: SSE2 on x86-64, plain shifts elsewhere.
using Lanes16 = std::uint16_t __attribute__((vector_size(16)));

// Moves `bytes` bytes from `from` to `to`, swapping the two bytes of every
// 16-bit sample on the way (CD audio is stored big-endian). The blocks go
// from the last to the first, each loaded before it is stored, so `to` may
// equal `from`.
void move_swapped(std::uint8_t* to, const std::uint8_t* from, std::uint32_t bytes) {
  if (bytes % 2) to[bytes - 1] = from[bytes - 1];  // an odd last byte is no sample: it stays as it is
  std::uint32_t at = bytes & ~1u;
  while (at >= sizeof(Lanes16)) {
    at -= sizeof(Lanes16);
    Lanes16 v;
    std::memcpy(&v, from + at, sizeof v);
    v = static_cast<Lanes16>((v << 8) | (v >> 8));
    std::memcpy(to + at, &v, sizeof v);
  }
  // A tail shorter than a block: whole samples, from the last down.
  for (; at > 0; at -= 2) {
    const std::uint8_t hi = from[at - 2], lo = from[at - 1];
    to[at - 2] = lo;
    to[at - 1] = hi;
  }
}

// "flac" hunks of big-endian samples: each sample's bytes swapped in place.
void swap_samples(std::uint8_t* p, std::uint32_t bytes) { move_swapped(p, p, bytes); }

}  // namespace

namespace kchd_detail {

FlacResult decode_flac_frames(const std::uint8_t* in, std::uint64_t in_len, std::int16_t* out, std::uint64_t pcm_frames,
                              std::uint32_t channels, std::uint32_t block_size) {
  const kflac_params params{44100, channels, 16, block_size};
  kflac* f = kflac_new_raw(&params);
  if (!f) return {KCHD_ERR_NOMEM, 0, 0};
  kflac_set_out_s16(f, out, pcm_frames);
  kflac_set_in(f, in, in_len);
  FlacResult result{KCHD_OK, 0, 0};
  for (;;) {
    std::uint64_t consumed = 0, frames = 0;
    const std::int32_t r = kflac_process(f, &consumed, &frames);
    result.frames += frames;
    result.consumed += consumed;
    if (r != 0 || frames == 0) break;
  }
  kflac_free(f);
  return result;
}

}  // namespace kchd_detail

namespace {

// The destination is a byte buffer; samples are written as native (little-endian) 16-bit values.
std::int16_t* as_samples(std::uint8_t* p) { return reinterpret_cast<std::int16_t*>(p); }

// One hunk of scratch space, made on first use: the CD codecs stage subcode in
// it, "cdfl" its samples too, and "flac" samples bound for an odd address.
std::uint8_t* cd_scratch(kchd* h) {
  CodecState* s = state(h);
  if (!s) return nullptr;
  if (!s->cd_scratch) s->cd_scratch = allocate<std::uint8_t>(h->info.hunk_bytes);
  return s->cd_scratch.get();
}

std::int32_t decode_flac(kchd* h, const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* out,
                         std::uint32_t out_len) {
  if (in_len < 2 || (in[0] != 'L' && in[0] != 'B')) return KCHD_ERR_DATA;
  // Whole hunks are decoded straight into the caller's memory, which may start
  // at an odd byte; 16-bit samples are then staged in the scratch buffer.
  std::uint8_t* samples = out;
  if (reinterpret_cast<std::uintptr_t>(out) % alignof(std::int16_t) != 0) {
    if (out_len > h->info.hunk_bytes) return KCHD_ERR_DATA;
    samples = cd_scratch(h);
    if (!samples) return KCHD_ERR_NOMEM;
  }
  const std::uint32_t pcm_frames = out_len / 4;
  const FlacResult r = decode_flac_frames(in + 1, in_len - 1, as_samples(samples), pcm_frames, 2, pcm_frames);
  if (r.error) return r.error;
  if (r.frames != pcm_frames) return KCHD_ERR_DATA;
  if (in[0] == 'B') swap_samples(samples, out_len);
  if (samples != out) std::memcpy(out, samples, out_len);
  return KCHD_OK;
}

// Frames per hunk of a CD codec, or 0 when the destination is no whole number of frames.
std::uint32_t cd_frames(std::uint32_t out_len) { return out_len >= kFrameBytes && out_len % kFrameBytes == 0 ? out_len / kFrameBytes : 0; }


// The sector data, decoded to the front of `out`, spread out to the frames'
// places from the last frame to the first (each frame moves up, over bytes
// already moved on), with each frame's subcode from `subcode` behind it and,
// while the frame is at hand, its sync and parity rebuilt where `ecc_flags`
// marks it.
void spread_frames(std::uint8_t* out, std::uint32_t frames, const std::uint8_t* subcode,
                   const std::uint8_t* ecc_flags) {
  for (std::uint32_t i = frames; i-- > 0;) {
    std::uint8_t* frame = out + std::uint64_t{i} * kFrameBytes;
    std::memmove(frame, out + std::uint64_t{i} * kSectorBytes, kSectorBytes);
    std::memcpy(frame + kSectorBytes, subcode + std::uint64_t{i} * kSubcodeBytes, kSubcodeBytes);
    if (ecc_flags[i / 8] & (1u << (i % 8))) kchd_ecc_regenerate(frame);
  }
}

std::int32_t decode_cd(kchd* h, std::uint32_t base, std::uint32_t subcode, const std::uint8_t* in,
                       std::uint32_t in_len, std::uint8_t* out, std::uint32_t out_len) {
  const std::uint32_t frames = cd_frames(out_len);
  if (frames == 0) return KCHD_ERR_DATA;
  const std::uint32_t flag_bytes = (frames + 7) / 8;
  const std::uint32_t width = h->info.hunk_bytes < 65536 ? 2 : 3;
  if (in_len < flag_bytes + width) return KCHD_ERR_DATA;
  const std::uint32_t base_len = static_cast<std::uint32_t>(be(in + flag_bytes, static_cast<int>(width)));
  const std::uint32_t header = flag_bytes + width;
  if (in_len - header < base_len) return KCHD_ERR_DATA;
  // The subcode is staged in the scratch buffer, the sector data decoded
  // straight into the destination, which holds it with room to spare.
  const std::uint32_t subcode_bytes = frames * kSubcodeBytes;
  if (subcode_bytes > h->info.hunk_bytes) return KCHD_ERR_DATA;
  std::uint8_t* scratch = cd_scratch(h);
  if (!scratch) return KCHD_ERR_NOMEM;
  if (std::int32_t r = kchd_decompress(h, base, in + header, base_len, out, frames * kSectorBytes)) return r;
  if (std::int32_t r =
          kchd_decompress(h, subcode, in + header + base_len, in_len - header - base_len, scratch, subcode_bytes))
    return r;
  spread_frames(out, frames, scratch, in);
  return KCHD_OK;
}

// The audio and the subcode, decoded into the scratch buffer one after the
// other, put together in the frames of `out`, the samples swapped to
// big-endian order on the way: one pass over each frame.
void spread_audio_frames(std::uint8_t* out, std::uint32_t frames, const std::uint8_t* pcm,
                         const std::uint8_t* subcode) {
  for (std::uint32_t i = 0; i < frames; ++i) {
    std::uint8_t* frame = out + std::uint64_t{i} * kFrameBytes;
    move_swapped(frame, pcm + std::uint64_t{i} * kSectorBytes, kSectorBytes);
    std::memcpy(frame + kSectorBytes, subcode + std::uint64_t{i} * kSubcodeBytes, kSubcodeBytes);
  }
}

std::int32_t decode_cdfl(kchd* h, const std::uint8_t* in, std::uint32_t in_len, std::uint8_t* out,
                         std::uint32_t out_len) {
  const std::uint32_t frames = cd_frames(out_len);
  if (frames == 0 || out_len > h->info.hunk_bytes) return KCHD_ERR_DATA;
  std::uint8_t* scratch = cd_scratch(h);
  if (!scratch) return KCHD_ERR_NOMEM;
  // The samples are decoded into the scratch buffer, which stays in cache
  // from hunk to hunk (decoding them straight into the destination, where
  // they would still have to move into their frames, measured slower), and
  // the subcode after them.
  const std::uint32_t audio_bytes = frames * kSectorBytes;
  // The encoder's block size: a hunk's samples, halved until at most 2352.
  std::uint32_t block = frames * kPcmFramesPerCdFrame;
  while (block > 2352) block /= 2;
  const std::uint32_t pcm_frames = frames * kPcmFramesPerCdFrame;
  const FlacResult r = decode_flac_frames(in, in_len, as_samples(scratch), pcm_frames, 2, block);
  if (r.error) return r.error;
  if (r.frames != pcm_frames) return KCHD_ERR_DATA;
  if (r.consumed > in_len) return KCHD_ERR_DATA;
  const std::uint32_t used = static_cast<std::uint32_t>(r.consumed);
  if (std::int32_t e =
          kchd_decompress(h, tag("zlib"), in + used, in_len - used, scratch + audio_bytes, frames * kSubcodeBytes))
    return e;
  spread_audio_frames(out, frames, scratch, scratch + audio_bytes);
  return KCHD_OK;
}

}  // namespace

namespace kchd_detail {

std::int32_t builtin_decompress(kchd* h, std::uint32_t codec, const std::uint8_t* in, std::uint32_t in_len,
                                std::uint8_t* out, std::uint32_t out_len) {
  switch (codec) {
    case tag("zlib"): return decode_zlib(h, in, in_len, out, out_len);
    case tag("lzma"): return decode_lzma(h, in, in_len, out, out_len);
    case tag("huff"): return decode_huff(h, in, in_len, out, out_len);
    case tag("flac"): return decode_flac(h, in, in_len, out, out_len);
    case tag("zstd"): return decode_zstd(in, in_len, out, out_len);
    case tag("cdzl"): return decode_cd(h, tag("zlib"), tag("zlib"), in, in_len, out, out_len);
    case tag("cdlz"): return decode_cd(h, tag("lzma"), tag("zlib"), in, in_len, out, out_len);
    case tag("cdzs"): return decode_cd(h, tag("zstd"), tag("zstd"), in, in_len, out, out_len);
    case tag("cdfl"): return decode_cdfl(h, in, in_len, out, out_len);
    case tag("avhu"): return decode_avhuff(h, in, in_len, out, out_len);
    default: return KCHD_ERR_UNSUPPORTED;
  }
}

}  // namespace kchd_detail
