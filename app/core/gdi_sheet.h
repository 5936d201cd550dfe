// GDI sheets read for packing a GD-ROM (the layout is described in gdi.h):
// the track count, then one line per track, "number LBA type sector-size file
// offset", with type 4 for data and 0 for audio, 2352- or 2048-byte data
// sectors and 2352-byte audio sectors. A file name may be quoted and contain
// spaces. Each track file holds the track's sectors from its first byte (the
// offset must be 0).
//
// The image keeps only the sectors of the files. What lies between them on
// the disc (the gap before a track and the unrecorded stretch up to the
// high-density area at LBA 45000) becomes each track's pregap, not stored,
// so that the track files are found again at the LBAs of the sheet.
#pragma once

#include <string>
#include <vector>

#include "cue.h"

namespace app {

// Reads the sheet at `path` and checks its files: false with a one-line reason
// for a count that disagrees with the lines, a malformed line, a missing file,
// a size that is not whole sectors, or tracks that overlap or begin out of order.
bool read_gdi(const std::string& path, std::vector<CueTrack>& tracks, std::string& why);
bool parse_gdi(const std::string& text, const std::string& directory, std::vector<CueTrack>& tracks, std::string& why);

}  // namespace app
