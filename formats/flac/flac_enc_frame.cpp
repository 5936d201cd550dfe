// The FLAC encoder's handle and frames: creation with every buffer carved from
// one allocation, the frame header (RFC 9639, section 9.1) with its CRC-8, the
// frame's CRC-16, and the loop that cuts the caller's PCM into blocks. Each
// frame's exact size is known before a byte of it is written, so a frame that
// does not fit ends the call before it is written.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "flac_enc.h"
#include "flac_tables.h"
#include "kflac_test_hooks.h"

using namespace flacenc;

namespace {

constexpr std::uint64_t kMaxBlocks = std::uint64_t{1} << 31;  // frame numbers are at most 31 bits
constexpr std::uint32_t kMaxHeaderBytes = 2 + 2 + 6 + 2 + 2 + 1;

// Block size code and the 0, 8 or 16 bits that follow the coded number.
std::uint32_t block_size_code(std::uint32_t n, std::uint32_t& extra_bits) {
  extra_bits = 0;
  if (n == 192) return 1;
  for (std::uint32_t c = 2; c <= 5; ++c)
    if (n == 576u << (c - 2)) return c;
  for (std::uint32_t c = 8; c <= 15; ++c)
    if (n == 256u << (c - 8)) return c;
  extra_bits = n <= 256 ? 8 : 16;
  return n <= 256 ? 6 : 7;
}

// Sample rate code and its trailing bits: the rates of the table, then kHz in
// 8 bits, Hz in 16 bits, tens of Hz in 16 bits; otherwise 0, the stream's.
std::uint32_t sample_rate_code(std::uint32_t rate, std::uint32_t& extra_bits, std::uint32_t& extra) {
  static constexpr std::uint32_t kTable[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                               22050, 24000, 32000,  44100,  48000, 96000};
  extra_bits = 0;
  extra = 0;
  for (std::uint32_t c = 1; c < 12; ++c)
    if (rate == kTable[c]) return c;
  if (rate % 1000 == 0 && rate / 1000 <= 255) {
    extra_bits = 8;
    extra = rate / 1000;
    return 12;
  }
  if (rate <= 65535) {
    extra_bits = 16;
    extra = rate;
    return 13;
  }
  if (rate % 10 == 0 && rate / 10 <= 65535) {
    extra_bits = 16;
    extra = rate / 10;
    return 14;
  }
  return 0;
}

// Sample size code: 8, 12 and 16 bits have their own; other depths are the
// stream's (code 0), as no code names them.
std::uint32_t sample_size_code(std::uint32_t bits) {
  switch (bits) {
    case 8: return 1;
    case 12: return 2;
    case 16: return 4;
    default: return 0;
  }
}

// The frame number in FLAC's extension of UTF-8: up to 31 bits in 1 to 6 bytes.
std::uint32_t put_coded_number(std::uint32_t v, std::uint8_t* p) {
  if (v < 0x80) {
    p[0] = static_cast<std::uint8_t>(v);
    return 1;
  }
  std::uint32_t bytes = 2;
  while (bytes < 6 && v >= (1u << (5 * bytes + 1))) ++bytes;
  for (std::uint32_t i = bytes - 1; i > 0; --i) {
    p[i] = static_cast<std::uint8_t>(0x80 | (v & 0x3F));
    v >>= 6;
  }
  p[0] = static_cast<std::uint8_t>((0xFF00u >> bytes) | v);
  return bytes;
}

std::uint32_t write_header(const kflac_enc& e, std::uint32_t n, std::uint32_t assignment, std::uint32_t number,
                           std::uint8_t* h) {
  std::uint32_t size_bits = 0, rate_bits = 0, rate_value = 0;
  const std::uint32_t size_code = block_size_code(n, size_bits);
  const std::uint32_t rate_code = sample_rate_code(e.sample_rate, rate_bits, rate_value);
  h[0] = 0xFF;
  h[1] = 0xF8;  // the rest of the sync code, a reserved zero, fixed block size
  h[2] = static_cast<std::uint8_t>(size_code << 4 | rate_code);
  h[3] = static_cast<std::uint8_t>(assignment << 4 | sample_size_code(e.bits_per_sample) << 1);
  std::uint32_t len = 4 + put_coded_number(number, h + 4);
  for (std::uint32_t b = size_bits; b > 0; b -= 8) h[len++] = static_cast<std::uint8_t>((n - 1) >> (b - 8));
  for (std::uint32_t b = rate_bits; b > 0; b -= 8) h[len++] = static_cast<std::uint8_t>(rate_value >> (b - 8));
  h[len] = kflac__crc8_bytes(0, h, len);
  return len + 1;
}

// Copies one block into the slots, one channel each; false when a sample is
// outside the stream's bit depth.
bool load_block(kflac_enc& e, const std::int16_t* in, std::uint32_t n) {
  const std::uint32_t channels = e.channels, shift = e.bits_per_sample - 1;
  std::uint32_t outside = 0;
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::int32_t* x = e.slots[c].x;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::int32_t v = in[std::size_t{i} * channels + c];
      outside |= static_cast<std::uint32_t>((v >> shift) + 1);  // 0 or 1 when inside
      x[i] = v;
    }
  }
  return outside <= 1;
}

const WindowSet* windows_for(kflac_enc& e, std::uint32_t n) {
  if (e.level->windows == 0 || e.level->max_lpc_order == 0) return nullptr;
  for (std::uint32_t i = 0; i < 2; ++i) {
    if (e.windows[i].block_size == n) {
      e.windows_next = i ^ 1;
      return &e.windows[i];
    }
  }
  WindowSet& set = e.windows[e.windows_next];
  make_windows(set, n, e.level->windows);
  e.windows_next ^= 1;
  return &set;
}

std::uint64_t frame_bound(const kflac_enc& e, std::uint32_t n) {
  const std::uint64_t bits = std::uint64_t{e.channels} * (8 + std::uint64_t{n} * (e.bits_per_sample + 1));
  return kMaxHeaderBytes + (bits + 7) / 8 + 2;
}

}  // namespace

extern "C" kflac_enc* kflac_enc_new(uint32_t channels, uint32_t bits_per_sample, uint32_t sample_rate, int level) {
  if (channels < 1 || channels > kMaxChannels || bits_per_sample < 4 || bits_per_sample > 16 ||
      level < KFLAC_ENC_LEVEL_MIN || level > KFLAC_ENC_LEVEL_MAX)
    return nullptr;
  auto* e = new (std::nothrow) kflac_enc{};
  if (!e) return nullptr;
  e->channels = channels;
  e->bits_per_sample = bits_per_sample;
  e->sample_rate = sample_rate;
  e->level = &kLevels[static_cast<std::size_t>(level)];
  e->kernels = &best_kernels();
  e->slot_count = channels == 2 ? 4 : channels;

  // Per slot its samples and two residuals; the windowed block; two sets of
  // window tables. Every piece starts on a 64-byte line.
  constexpr std::size_t kLine = 64;
  const auto round = [](std::size_t b) { return (b + kLine - 1) / kLine * kLine; };
  const std::size_t block_bytes = round(kMaxBlock * sizeof(std::int32_t));
  const std::size_t double_bytes = round(kMaxBlock * sizeof(double));
  const std::size_t windowed_bytes = round((kWindowPad + kMaxBlock + 4) * sizeof(double));
  const std::size_t window_bytes = round(kMaxBlock * sizeof(float));
  const std::uint32_t windows = e->level->max_lpc_order ? e->level->windows : 0;
  const std::size_t total =
      e->slot_count * (3 * block_bytes + double_bytes) + windowed_bytes + 2 * windows * window_bytes;
  auto* mem = static_cast<std::uint8_t*>(std::aligned_alloc(kLine, total));
  if (!mem) {
    delete e;
    return nullptr;
  }
  e->memory = mem;
  for (std::uint32_t s = 0; s < e->slot_count; ++s) {
    Slot& slot = e->slots[s];
    slot.x = reinterpret_cast<std::int32_t*>(mem);
    slot.u_best = reinterpret_cast<std::uint32_t*>(mem + block_bytes);
    slot.u_trial = reinterpret_cast<std::uint32_t*>(mem + 2 * block_bytes);
    slot.xd = reinterpret_cast<double*>(mem + 3 * block_bytes);
    slot.width = bits_per_sample + (channels == 2 && s == 2 ? 1 : 0);  // slot 2 is stereo's side
    mem += 3 * block_bytes + double_bytes;
  }
  e->windowed = reinterpret_cast<double*>(mem);
  std::fill(e->windowed, e->windowed + kWindowPad, 0.0);
  mem += windowed_bytes;
  for (WindowSet& set : e->windows) {
    for (std::uint32_t w = 0; w < windows; ++w) {
      set.w[w] = reinterpret_cast<float*>(mem);
      mem += window_bytes;
    }
  }
  return e;
}

extern "C" void kflac_enc_free(kflac_enc* enc) {
  if (!enc) return;
  std::free(enc->memory);
  delete enc;
}

extern "C" uint64_t kflac_enc_bound(const kflac_enc* enc, uint64_t frames, uint32_t block_size) {
  if (!enc || block_size < KFLAC_ENC_BLOCK_MIN || block_size > KFLAC_ENC_BLOCK_MAX) return 0;
  const std::uint64_t full = frames / block_size, rest = frames % block_size;
  const std::uint64_t per_block = frame_bound(*enc, block_size);
  if (full > ~std::uint64_t{0} / per_block - 1) return ~std::uint64_t{0};
  return full * per_block + (rest ? frame_bound(*enc, static_cast<std::uint32_t>(rest)) : 0);
}

extern "C" int32_t kflac_encode(kflac_enc* enc, const int16_t* samples, uint64_t frames, uint32_t block_size,
                                uint8_t* out, uint64_t out_capacity, uint64_t* out_size) {
  if (!out_size) return KFLAC_ENC_BAD_ARGUMENT;
  *out_size = 0;
  if (!enc || block_size < KFLAC_ENC_BLOCK_MIN || block_size > KFLAC_ENC_BLOCK_MAX || (frames > 0 && !samples) ||
      frames / block_size + (frames % block_size != 0) > kMaxBlocks)
    return KFLAC_ENC_BAD_ARGUMENT;
  kflac_enc& e = *enc;
  std::uint64_t written = 0;
  for (std::uint64_t pos = 0, number = 0; pos < frames; pos += block_size, ++number) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(block_size, frames - pos));
    if (!load_block(e, samples + pos * e.channels, n)) return KFLAC_ENC_BAD_ARGUMENT;
    e.current_windows = windows_for(e, n);

    Slot* coded[kMaxChannels];
    std::uint32_t assignment = e.channels - 1;
    if (e.channels == 2) {
      assignment = search_stereo(e, n, coded);
    } else {
      for (std::uint32_t c = 0; c < e.channels; ++c) {
        prepare_slot(e.slots[c], n);
        search_slot(e, e.slots[c], n);
        coded[c] = &e.slots[c];
      }
    }

    std::uint8_t header[kMaxHeaderBytes];
    const std::uint32_t header_len = write_header(e, n, assignment, static_cast<std::uint32_t>(number), header);
    std::uint64_t bits = 0;
    for (std::uint32_t c = 0; c < e.channels; ++c) bits += coded[c]->best.bits;
    const std::uint64_t frame_bytes = header_len + (bits + 7) / 8 + 2;
    if (!out || frame_bytes > out_capacity - written) return KFLAC_ENC_NO_ROOM;

    std::uint8_t* frame = out + written;
    std::memcpy(frame, header, header_len);
    BitWriter bw(frame + header_len);
    for (std::uint32_t c = 0; c < e.channels; ++c) write_subframe(bw, *coded[c], n);
    std::uint8_t* end = bw.finish();
    const std::uint16_t crc = kflac__crc16_bytes(0, frame, static_cast<std::size_t>(end - frame));
    end[0] = static_cast<std::uint8_t>(crc >> 8);
    end[1] = static_cast<std::uint8_t>(crc);
    written += frame_bytes;
  }
  *out_size = written;
  return KFLAC_ENC_OK;
}

void kflac_enc__use_portable_kernels_for_testing(kflac_enc* enc, std::int32_t portable) {
  if (enc) enc->kernels = portable ? &portable_kernels() : &best_kernels();
}
