// The disc as disc databases list it: a CD or GD-ROM as one BIN file per
// track plus a CUE sheet naming them, any other image as one ISO file. Each
// file is a View of the image, and all of them back to back form one view of
// the whole disc, so that extracting, hashing and serving the files read the
// image in one pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc_layout.h"
#include "parallel.h"

namespace app {

struct SplitFile {
  std::string name;         // "NAME (Track 2).bin", "NAME.bin" or "NAME.iso"
  std::uint32_t track = 0;  // the track's number; 0 for an ISO
  std::uint64_t offset = 0; // where the file begins in the whole view
  View view;
};

struct SplitDisc {
  std::vector<SplitFile> files;  // in disc order
  View whole;                    // the files back to back
  std::string cue_name;          // "NAME.cue"; empty when the disc has no tracks
  std::string cue;
};

// The split form of `image`, its files named after `name`; false with a
// reason when the image has CD tracks that do not fit its data.
bool split_disc(const Image& image, const std::string& name, SplitDisc& disc, std::string& why);
// The split form of a CD's track layout.
SplitDisc split_layout(const DiscLayout& layout, const std::string& name);

// Chunks for reading the whole view on several threads: whole hunks of an
// ISO, about 64 hunks' sectors of a CD (chunk edges inside hunks are rare).
std::uint64_t split_chunk(const struct kchd_info& info, const SplitDisc& disc);

// Takes the next bytes of file `file`; false stops the reading.
using SplitConsumer = std::function<bool(std::size_t file, const std::uint8_t* bytes, std::uint64_t length)>;
// Called once a file's last bytes were consumed; false stops the reading.
using SplitFileEnd = std::function<bool(std::size_t file)>;

// Reads the disc's files in order with read_in_order: every byte goes to
// `consume` with the file it belongs to, then `file_end` for that file.
Ordered read_split(HandlePool& pool, const SplitDisc& disc, std::uint64_t chunk, const SplitConsumer& consume,
                   const SplitFileEnd& file_end, ReadError& error);

// "NAME (Track N).bin": N without a leading zero on a disc of fewer than 10
// tracks, two digits otherwise; "NAME.bin" for a disc of one track.
std::string split_track_name(const std::string& name, std::uint32_t number, std::size_t track_count);

// CUE sheet with one FILE per track. A stored pregap begins its track's file
// (INDEX 00 at its start, INDEX 01 after it); one that is not stored is a
// PREGAP command.
std::string split_cue_sheet(const DiscLayout& layout, const std::vector<std::string>& file_names);

}  // namespace app
