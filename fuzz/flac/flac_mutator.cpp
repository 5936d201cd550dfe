// Frame layout (RFC 9639, section 9): a header of
//
//   sync 0xFFF8 | blocking bit  (2 bytes)
//   block size code (4) | sample rate code (4)
//   channel assignment (4) | sample size code (3) | reserved (1)
//   frame or sample number, UTF-8 style (1 to 7 bytes)
//   block size - 1 (1 or 2 bytes, codes 6 and 7), sample rate (1 or 2 bytes, codes 12 to 14)
//   CRC-8 (polynomial 0x07) of the header bytes
//
// then the subframes, zero padding to a byte, and the CRC-16 (polynomial
// 0x8005) of the whole frame.
#include "flac_mutator.h"

#include <algorithm>
#include <array>
#include <utility>

namespace fuzzmut {
namespace {

// Byte-at-a-time CRC tables (MSB first): the mutator runs a CRC over most of
// each input, so bit-serial loops would cost more than the decode it feeds.
template <typename T, std::uint32_t Poly, int Bits>
constexpr std::array<T, 256> crc_table() {
  std::array<T, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i << (Bits - 8);
    for (int k = 0; k < 8; ++k) c = (c & (1u << (Bits - 1))) ? (c << 1) ^ Poly : c << 1;
    t[i] = static_cast<T>(c);
  }
  return t;
}
constexpr auto kCrc8 = crc_table<std::uint8_t, 0x07, 8>();
constexpr auto kCrc16 = crc_table<std::uint16_t, 0x8005, 16>();

std::uint8_t crc8(const std::uint8_t* p, std::size_t n) {
  std::uint8_t c = 0;
  for (std::size_t i = 0; i < n; ++i) c = kCrc8[c ^ p[i]];
  return c;
}

std::uint16_t crc16_byte(std::uint16_t c, std::uint8_t b) {
  return static_cast<std::uint16_t>(c << 8) ^ kCrc16[(c >> 8) ^ b];
}

std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
  std::uint16_t c = 0;
  for (std::size_t i = 0; i < n; ++i) c = crc16_byte(c, p[i]);
  return c;
}

struct FrameHeader {
  bool variable = false;
  std::uint32_t size_code = 0, rate_code = 0, channel_code = 0, sample_size_code = 0, reserved = 0;
  std::uint64_t number = 0;
  std::uint32_t size_extra = 0, rate_extra = 0;  // the optional trailing fields
};

// One frame as found: its header fields, the bytes between header and
// CRC-16, and whatever lies between its end and the next frame.
struct Frame {
  FrameHeader header;
  Bytes body;
  Bytes gap;
};

// Parses a header at p; its length, CRC-8 included, or 0 when there is none.
std::size_t parse_header(const std::uint8_t* p, std::size_t n, FrameHeader& h) {
  if (n < 6 || p[0] != 0xFF || (p[1] & 0xFE) != 0xF8) return 0;
  h.variable = p[1] & 1;
  h.size_code = p[2] >> 4;
  h.rate_code = p[2] & 15;
  h.channel_code = p[3] >> 4;
  h.sample_size_code = (p[3] >> 1) & 7;
  h.reserved = p[3] & 1;
  std::size_t at = 4;
  // The coded number: a leading byte whose high bits give the length.
  const std::uint8_t lead = p[at++];
  int extra;
  if (lead < 0x80) extra = 0, h.number = lead;
  else if ((lead & 0xE0) == 0xC0) extra = 1, h.number = lead & 0x1F;
  else if ((lead & 0xF0) == 0xE0) extra = 2, h.number = lead & 0x0F;
  else if ((lead & 0xF8) == 0xF0) extra = 3, h.number = lead & 0x07;
  else if ((lead & 0xFC) == 0xF8) extra = 4, h.number = lead & 0x03;
  else if ((lead & 0xFE) == 0xFC) extra = 5, h.number = lead & 0x01;
  else if (lead == 0xFE) extra = 6, h.number = 0;
  else return 0;
  for (int i = 0; i < extra; ++i, ++at) {
    if (at >= n || (p[at] & 0xC0) != 0x80) return 0;
    h.number = h.number << 6 | (p[at] & 0x3F);
  }
  const std::size_t size_bytes = h.size_code == 6 ? 1 : h.size_code == 7 ? 2 : 0;
  const std::size_t rate_bytes = h.rate_code == 12 ? 1 : (h.rate_code == 13 || h.rate_code == 14) ? 2 : 0;
  if (at + size_bytes + rate_bytes + 1 > n) return 0;
  h.size_extra = static_cast<std::uint32_t>(get_be(p + at, static_cast<int>(size_bytes)));
  at += size_bytes;
  h.rate_extra = static_cast<std::uint32_t>(get_be(p + at, static_cast<int>(rate_bytes)));
  at += rate_bytes;
  if (crc8(p, at) != p[at]) return 0;
  return at + 1;
}

void write_header(Bytes& out, const FrameHeader& h) {
  const std::size_t start = out.size();
  out.push_back(0xFF);
  out.push_back(static_cast<std::uint8_t>(0xF8 | (h.variable ? 1 : 0)));
  out.push_back(static_cast<std::uint8_t>((h.size_code & 15) << 4 | (h.rate_code & 15)));
  out.push_back(static_cast<std::uint8_t>((h.channel_code & 15) << 4 | (h.sample_size_code & 7) << 1 | (h.reserved & 1)));
  const std::uint64_t v = h.number & ((std::uint64_t{1} << 36) - 1);
  if (v < 0x80) {
    out.push_back(static_cast<std::uint8_t>(v));
  } else {
    int extra = v < 0x800 ? 1 : v < 0x10000 ? 2 : v < 0x200000 ? 3 : v < 0x4000000 ? 4 : v < 0x80000000u ? 5 : 6;
    static constexpr std::uint8_t kLead[7] = {0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
    out.push_back(static_cast<std::uint8_t>(kLead[extra] | (extra == 6 ? 0 : v >> (6 * extra))));
    for (int i = extra - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(0x80 | ((v >> (6 * i)) & 0x3F)));
  }
  if (h.size_code == 6 || h.size_code == 7) append_be(out, h.size_extra, h.size_code == 6 ? 1 : 2);
  if (h.rate_code >= 12 && h.rate_code <= 14) append_be(out, h.rate_extra, h.rate_code == 12 ? 1 : 2);
  out.push_back(crc8(out.data() + start, out.size() - start));
}

// The next frame header at or after `from`: its start, or n.
std::size_t next_header(const std::uint8_t* p, std::size_t n, std::size_t from) {
  for (std::size_t i = from; i + 1 < n; ++i) {
    FrameHeader h;
    if (p[i] == 0xFF && parse_header(p + i, n - i, h)) return i;
  }
  return n;
}

// Splits the buffer into a lead-in and frames. A frame ends at the first
// place whose following two bytes are the CRC-16 of everything before them
// (or, failing that, at the next header).
bool split(const Bytes& in, Bytes& lead_in, std::vector<Frame>& frames) {
  const std::uint8_t* p = in.data();
  const std::size_t n = in.size();
  std::size_t start = next_header(p, n, 0);
  if (start == n) return false;
  lead_in.assign(p, p + start);
  while (start < n) {
    Frame f;
    const std::size_t body = start + parse_header(p + start, n - start, f.header);
    std::size_t end = 0;  // one past the CRC-16
    std::uint16_t c = crc16(p + start, body - start);
    for (std::size_t e = body; e + 2 <= n; ++e) {
      if ((p[e] << 8 | p[e + 1]) == c) {
        end = e + 2;
        break;
      }
      c = crc16_byte(c, p[e]);
    }
    const std::size_t next = next_header(p, n, end ? end : body);
    if (!end) end = next;
    const std::size_t body_end = end >= body + 2 ? end - 2 : body;
    f.body.assign(p + body, p + body_end);
    f.gap.assign(p + end, p + next);
    frames.push_back(std::move(f));
    start = next;
  }
  return true;
}

// Subframe header byte: zero bit, 6 type bits, wasted-bits flag.
std::uint8_t subframe_header(Rng& rng) {
  std::uint32_t type;
  switch (rng.below(5)) {
    case 0: type = 0; break;                             // constant
    case 1: type = 1; break;                             // verbatim
    case 2: type = 8 + static_cast<std::uint32_t>(rng.below(5)); break;   // fixed, order 0 to 4
    case 3: type = 32 + static_cast<std::uint32_t>(rng.below(32)); break; // LPC, order 1 to 32
    default: type = static_cast<std::uint32_t>(rng.below(64)); break;     // reserved ones too
  }
  return static_cast<std::uint8_t>(type << 1 | (rng.one_in(4) ? 1 : 0));
}

void mutate_header(FrameHeader& h, Rng& rng) {
  switch (rng.below(7)) {
    case 0: h.size_code = static_cast<std::uint32_t>(rng.below(16)); break;
    case 1: h.rate_code = static_cast<std::uint32_t>(rng.below(16)); break;
    case 2: h.channel_code = static_cast<std::uint32_t>(rng.below(16)); break;
    case 3: h.sample_size_code = static_cast<std::uint32_t>(rng.below(8)); break;
    case 4: h.variable = !h.variable; break;
    case 5: h.number = interesting(rng, h.number, 36); break;
    default:
      h.size_code = 6 + static_cast<std::uint32_t>(rng.below(2));
      h.size_extra = static_cast<std::uint32_t>(interesting(rng, h.size_extra, h.size_code == 6 ? 8 : 16));
      break;
  }
}

}  // namespace

bool mutate_flac_frames(Bytes& in, std::size_t max_size, Rng& rng) {
  Bytes lead_in;
  std::vector<Frame> frames;
  if (!split(in, lead_in, frames)) return false;
  Frame& f = frames[rng.below(frames.size())];
  switch (rng.below(8)) {
    case 0:
    case 1: mutate_header(f.header, rng); break;
    case 2:
      if (f.body.empty()) f.body.push_back(0);
      f.body[0] = subframe_header(rng);
      break;
    case 3:
    case 4: mutate_bytes(f.body, 64); break;
    case 5: {  // a few bit flips anywhere in the body
      for (int k = 0, n = 1 + static_cast<int>(rng.below(4)); k < n && !f.body.empty(); ++k)
        f.body[rng.below(f.body.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
      break;
    }
    case 6: f.body.resize(rng.below(f.body.size() + 1)); break;
    default: {  // duplicate, drop or swap whole frames
      const std::size_t i = rng.below(frames.size()), j = rng.below(frames.size());
      if (rng.one_in(3)) {
        frames.insert(frames.begin() + static_cast<std::ptrdiff_t>(i), frames[j]);
      } else if (rng.one_in(2) && frames.size() > 1) {
        frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        std::swap(frames[i], frames[j]);
      }
      break;
    }
  }
  Bytes out = lead_in;
  for (const Frame& fr : frames) {
    const std::size_t start = out.size();
    write_header(out, fr.header);
    out.insert(out.end(), fr.body.begin(), fr.body.end());
    append_be(out, crc16(out.data() + start, out.size() - start), 2);
    out.insert(out.end(), fr.gap.begin(), fr.gap.end());
  }
  if (out.size() > max_size) return false;
  in = std::move(out);
  return true;
}

bool first_flac_format(const Bytes& in, FlacFormat& format) {
  for (std::size_t i = 0; i + 1 < in.size(); ++i) {
    FrameHeader h;
    if (in[i] != 0xFF || !parse_header(in.data() + i, in.size() - i, h)) continue;
    static constexpr std::uint32_t kBits[8] = {0, 8, 12, 0, 16, 20, 24, 32};
    format.channels = h.channel_code < 8 ? h.channel_code + 1 : 2;
    format.bits_per_sample = kBits[h.sample_size_code];
    format.block_size = h.size_code == 0    ? 0
                        : h.size_code == 1  ? 192
                        : h.size_code <= 5  ? 576u << (h.size_code - 2)
                        : h.size_code == 6  ? h.size_extra + 1
                        : h.size_code == 7  ? h.size_extra + 1
                                            : 256u << (h.size_code - 8);
    return true;
  }
  return false;
}

}  // namespace fuzzmut
