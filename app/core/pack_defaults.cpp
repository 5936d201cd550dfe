/*
 * Maps each disc kind to its default codecs, display name and hunk size, and checks a requested
 * hunk size against the kind's unit.
 */
#include "pack_defaults.h"

namespace app {
namespace {

constexpr std::uint32_t kCdFrame = 2448, kDvdSector = 2048;

}  // namespace

// Each list must stay acceptable to codec_list(): known names, no repeats, four at most.
const char* default_codecs(DiscKind kind) {
  switch (kind) {
    case DiscKind::kCd:
    case DiscKind::kGdrom: return "cdlz,cdzl,cdfl";
    case DiscKind::kDvd:
    case DiscKind::kOther: break;
  }
  return "lzma,zlib,huff,flac";
}

const char* disc_kind_name(DiscKind kind) {
  switch (kind) {
    case DiscKind::kCd: return "CD";
    case DiscKind::kGdrom: return "GD-ROM";
    case DiscKind::kDvd: return "DVD";
    case DiscKind::kOther: break;
  }
  return "data";
}

bool hunk_fits(DiscKind kind, std::uint32_t unit_bytes, std::uint64_t hunk_bytes, std::string& why) {
  const bool frames = kind == DiscKind::kCd || kind == DiscKind::kGdrom;
  if (frames) unit_bytes = kCdFrame;
  // Zero is tested first because it would pass the remainder test. For a CD, 19584 passes as 8
  // frames of 2448, while 20000 fails.
  if (hunk_bytes != 0 && hunk_bytes % unit_bytes == 0 && hunk_bytes <= kMaxHunkBytes) return true;
  const char* unit = frames ? "frames" : kind == DiscKind::kDvd ? "sectors" : "units";
  why = std::string("--hunk for a ") + disc_kind_name(kind) + " image must be a whole number of " +
        std::to_string(unit_bytes) + "-byte " + unit + " up to " + std::to_string(kMaxHunkBytes) + " bytes";
  return false;
}

std::uint32_t default_hunk_bytes(DiscKind kind, std::uint32_t unit_bytes) {
  switch (kind) {
    case DiscKind::kCd:
    case DiscKind::kGdrom: return 8 * kCdFrame;
    case DiscKind::kDvd: return 8 * kDvdSector;
    case DiscKind::kOther: break;
  }
  // Rounds down to whole units: 3000-byte units give 174 * 3000 = 522000. A unit above the limit
  // is returned as it is, since the division would yield 0. The unit must not be zero.
  return unit_bytes >= kMaxHunkBytes ? unit_bytes : kMaxHunkBytes / unit_bytes * unit_bytes;
}

}  // namespace app
