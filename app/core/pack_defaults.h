// What pack and copy choose when the command line leaves it open, by the kind
// of disc an image holds: the codecs tried on every hunk, the hunk size, and
// which hunk sizes an image of that kind may have.
#pragma once

#include <cstdint>
#include <string>

namespace app {

enum class DiscKind { kCd, kGdrom, kDvd, kOther };

// A comma-separated codec list for codec_list().
const char* default_codecs(DiscKind kind);

// "CD", "GD-ROM", "DVD" or "data", for messages.
const char* disc_kind_name(DiscKind kind);

// The largest hunk a version 5 image may have.
constexpr std::uint32_t kMaxHunkBytes = 524288;

// Whether hunks of `hunk_bytes` suit an image of this kind whose units are
// `unit_bytes` long: a whole number of units (2448-byte frames for CD and
// GD-ROM images) up to kMaxHunkBytes. False with the rule in `why`.
bool hunk_fits(DiscKind kind, std::uint32_t unit_bytes, std::uint64_t hunk_bytes, std::string& why);

// The hunk of a new image of this kind: 8 frames for CD and GD-ROM images,
// 8 sectors for DVD images, otherwise the largest whole number of units up
// to kMaxHunkBytes.
std::uint32_t default_hunk_bytes(DiscKind kind, std::uint32_t unit_bytes);

}  // namespace app
