// CUE sheets read for packing a CD: FILE, TRACK, INDEX 00/01, PREGAP and
// POSTGAP, with MODE1/2048, MODE1/2352, MODE2/2352 and AUDIO tracks in BINARY
// files. Each track's stored frames run from its INDEX 00 (or INDEX 01 when
// there is none) to the next track's start in the same file, or to the end of
// the file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace app {

struct CueTrack {
  std::uint32_t number = 0;
  std::uint32_t type = 0;          // kchd_track type: 0 MODE1, 1 MODE1_RAW, 6 MODE2_RAW, 7 audio
  std::uint32_t sector_bytes = 0;  // bytes per sector in the file: 2048 or 2352
  std::string file;                // path of the BIN file (relative to the CUE sheet's directory resolved)
  std::uint64_t file_offset = 0;   // byte offset of the first stored sector
  std::uint32_t frames = 0;        // stored sectors, a stored pregap included
  std::uint32_t pregap = 0;        // INDEX 00 to INDEX 01 (stored), or the PREGAP command (not stored)
  bool stored_pregap = false;
  std::uint32_t postgap = 0;
};

// Reads the CUE sheet at `path` and checks its files: false with a one-line
// reason for a missing file, an unsupported mode or file type, positions out
// of order, or sizes that are not whole sectors.
bool read_cue(const std::string& path, std::vector<CueTrack>& tracks, std::string& why);

// Reads the sheet (CUE, GDI) at `path` and gives its text and folder to
// `parse`, whose reason for a failure, when it names a line, is prefixed with
// the path.
using SheetParser = std::function<bool(const std::string& text, const std::string& directory, std::string& why)>;
bool read_sheet(const std::string& path, const SheetParser& parse, std::string& why);
bool parse_cue(const std::string& text, const std::string& directory, std::vector<CueTrack>& tracks, std::string& why);

// The track's CHT2 metadata text (no subcode, pregap and postgap as recorded).
std::string cht2_text(const CueTrack& track);

}  // namespace app
