// Copying an image into a new version 5 image: the kind of disc it holds, the
// unit and hunk sizes and the metadata the copy keeps, and the original's
// decoded hunks as the source pack compresses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pack.h"
#include "pack_defaults.h"
#include "parallel.h"

namespace app {

// CD or GD-ROM: track metadata over 2448-byte frames (GD-ROM track entries
// make it a GD-ROM); DVD: a "DVD " entry; anything else is other data (hard
// disks, A/V, images of unknown use).
DiscKind disc_kind(const Image& image);

// The copy's unit: a 2448-byte frame for CD and GD-ROM images, a 2048-byte
// sector for DVD images, else the original's unit. Versions 3 and 4 record no
// unit outside hard-disk metadata and report their hunk instead: when that
// exceeds what a version 5 hunk may be, the unit becomes the largest power of
// two up to 512 KiB that divides the original's hunk.
std::uint32_t copy_unit_bytes(const Image& image, DiscKind kind);

// The copy's hunk when none is asked for: the original's when a version 5
// image can have it (at most 512 KiB, a whole number of the copy's units),
// otherwise the kind's default for new images.
std::uint32_t copy_hunk_bytes(const Image& image, DiscKind kind, std::uint32_t unit_bytes);

// The copy's metadata: every entry of the original in chain order, with its
// flags and payload. Versions 1 and 2 keep a hard disk's geometry in header
// fields that version 5 lacks; their copy carries it as later versions do, in
// a checksummed "GDDD" entry "CYLS:c,HEADS:h,SECS:s,BPS:b". False with
// `failure` filled when the header cannot be read again.
bool copy_metadata(const Image& image, std::vector<PackMetadata>& metadata, Failure& failure);

// What a failed read of the original means: its exit status and message.
using ReadFailure = std::function<Failure(const ReadError& error)>;

// The logical bytes of the pool's image in hunks of `hunk_bytes` (the last
// one padded with zeros), each read on a handle taken from the pool, so that
// as many hunks decode at once as the pool has handles.
std::unique_ptr<HunkSource> image_source(std::unique_ptr<HandlePool> pool, std::uint32_t hunk_bytes,
                                         std::uint32_t unit_bytes, ReadFailure describe);

}  // namespace app
