/*
 * Turns a GDI sheet into the track list used for packing, in two passes. The first checks each
 * line by itself and collects the LBAs; the second looks at the track files and turns LBAs into
 * pregaps. The second pass must go in track order, because a pregap depends on where the previous
 * track ends, and that end comes from its file's size. Failures in the first pass are reported
 * with a line number, those in the second by file or track.
 */
#include "gdi_sheet.h"

#include <sys/stat.h>

#include <sstream>

#include "gdi.h"

namespace app {
namespace {

// The same type codes that cue_mode maps to MODE1/2048, MODE1/2352 and AUDIO.
constexpr std::uint32_t kMode1 = 0, kMode1Raw = 1, kAudio = 7;
constexpr std::size_t kFirstHighDensityTrack = 2;  // the third track
constexpr unsigned kMaxTracks = 99;

// The file name and offset that end a track line: a quoted name, or every
// word but the last.
bool name_and_offset(std::string rest, std::string& name, std::string& offset) {
  const auto first = rest.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  // Blanks are trimmed at both ends, so that the last blank left in an unquoted line is the one
  // before the offset.
  rest.erase(0, first);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
  std::size_t name_end;
  if (rest[0] == '"') {
    const auto close = rest.find('"', 1);
    if (close == std::string::npos) return false;
    name = rest.substr(1, close - 1);
    name_end = close + 1;
  } else {
    const auto last_space = rest.find_last_of(" \t");
    if (last_space == std::string::npos) return false;
    // For "my disc.bin   0" this steps back over the whole run of blanks and yields "my disc.bin".
    name = rest.substr(0, rest.find_last_not_of(" \t", last_space) + 1);
    name_end = last_space;
  }
  // Exactly one word may follow the name.
  std::istringstream tail(rest.substr(name_end));
  std::string extra;
  return !name.empty() && (tail >> offset) && !(tail >> extra);
}

// Accepts digits only, since stoull would also take a sign. The 12-digit limit keeps stoull from
// throwing, but values can still exceed 32 bits, so callers check ranges before narrowing.
bool whole_number(const std::string& s, std::uint64_t& value) {
  if (s.empty() || s.size() > 12 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  value = std::stoull(s);
  return true;
}

// Track number, type, sector size and file of one line.
bool track_line(const std::string& line, std::size_t index, const std::string& directory, CueTrack& t,
                std::uint64_t& lba, std::string& why) {
  std::istringstream in(line);
  std::string number, at, type, size;
  in >> number >> at >> type >> size;
  std::string rest, name, offset;
  std::getline(in, rest);
  std::uint64_t n = 0, start = 0, kind = 0, sector = 0;
  // A word missing from the line leaves its string empty, which whole_number refuses, so short
  // lines end up here as well.
  if (!whole_number(number, n) || !whole_number(at, start) || !whole_number(type, kind) ||
      !whole_number(size, sector) || !name_and_offset(rest, name, offset)) {
    why = "expected \"number LBA type sector-size file offset\"";
    return false;
  }
  // Tracks must be numbered 1, 2, 3 in sheet order; the index is the number of tracks already
  // accepted.
  if (n != index + 1) {
    why = "track " + number + " where track " + std::to_string(index + 1) + " was expected";
    return false;
  }
  if (kind != 0 && kind != 4) {
    why = "track " + number + ": type " + type + " (4 for data or 0 for audio)";
    return false;
  }
  const bool audio = kind == 0;
  if (sector != 2352 && (audio || sector != 2048)) {
    why = "track " + number + ": " + size + "-byte sectors (" + (audio ? "audio has 2352" : "2352 or 2048") + ")";
    return false;
  }
  // Compared as text, so "00" is refused too.
  if (offset != "0") {
    why = "track " + number + ": file offset " + offset + " (the track must start the file: 0)";
    return false;
  }
  t.number = static_cast<std::uint32_t>(n);
  t.type = audio ? kAudio : sector == 2352 ? kMode1Raw : kMode1;
  t.sector_bytes = static_cast<std::uint32_t>(sector);
  // A relative name is taken from the sheet's directory; an absolute one is kept.
  t.file = name[0] == '/' || directory.empty() ? name : directory + "/" + name;
  lba = start;
  return true;
}

// The track file's sectors.
bool track_frames(CueTrack& t, std::string& why) {
  struct stat st {};
  if (stat(t.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = t.file + ": no such file";
    return false;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size == 0) {
    why = t.file + ": is empty";
    return false;
  }
  // A 1058400-byte file of 2352-byte sectors holds 450 frames. The upper bound keeps the count
  // within the 32-bit field.
  if (size % t.sector_bytes != 0 || size / t.sector_bytes > 0xFFFFFFFFu) {
    why = t.file + ": size is not a whole number of " + std::to_string(t.sector_bytes) + "-byte sectors";
    return false;
  }
  t.frames = static_cast<std::uint32_t>(size / t.sector_bytes);
  return true;
}

}  // namespace

// Takes the sheet as text but still looks up the track files on disk. After a failure `tracks` may
// hold the entries read so far, so use it only when the result is true.
bool parse_gdi(const std::string& text, const std::string& directory, std::vector<CueTrack>& tracks, std::string& why) {
  tracks.clear();
  std::istringstream lines(text);
  std::string line;
  unsigned line_number = 0;
  std::uint64_t count = 0;
  bool counted = false;
  std::vector<std::uint64_t> lbas;
  auto fail = [&](const std::string& message) {
    why = "line " + std::to_string(line_number) + ": " + message;
    return false;
  };
  while (std::getline(lines, line)) {
    ++line_number;
    // Sheets with CRLF line ends leave a carriage return that would otherwise stick to the offset.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines are skipped but still counted, so reported line numbers match the sheet.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    if (!counted) {
      std::istringstream in(line);
      std::string word, extra;
      in >> word;
      if (!whole_number(word, count) || count == 0 || count > kMaxTracks || (in >> extra))
        return fail("the first line must be the track count (1 to " + std::to_string(kMaxTracks) + ")");
      counted = true;
      continue;
    }
    if (tracks.size() == count) return fail("more track lines than the count of " + std::to_string(count));
    CueTrack t;
    std::uint64_t lba = 0;
    std::string reason;
    if (!track_line(line, tracks.size(), directory, t, lba, reason)) return fail(reason);
    tracks.push_back(t);
    lbas.push_back(lba);
  }
  if (!counted) return fail("no track count");
  // Surplus lines were refused in the loop, so only too few tracks can reach this.
  if (tracks.size() != count)
    return fail("the sheet lists " + std::to_string(tracks.size()) + " tracks, its first line says " + std::to_string(count));

  // Each track begins at or after the end of the one before (at or after LBA
  // 45000 for the third); the distance becomes its pregap.
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    CueTrack& t = tracks[i];
    if (!track_frames(t, why)) return false;
    const std::string name = "track " + std::to_string(t.number);
    // Tested before `end` is raised to 45000, so that a third track placed too low gets this
    // reason and not one about overlap.
    if (i == kFirstHighDensityTrack && lbas[i] < kGdHighDensityLba) {
      why = name + " starts at LBA " + std::to_string(lbas[i]) + ", before the high-density area at LBA " +
            std::to_string(kGdHighDensityLba);
      return false;
    }
    if (i == kFirstHighDensityTrack) end = std::max<std::uint64_t>(end, kGdHighDensityLba);
    // For the first track `end` is 0 and this cannot hold, so tracks[i - 1] always exists when it
    // is used.
    if (lbas[i] < end) {
      why = name + " starts at LBA " + std::to_string(lbas[i]) + ", inside track " + std::to_string(tracks[i - 1].number) +
            " (which ends at LBA " + std::to_string(end) + ")";
      return false;
    }
    if (lbas[i] - end > 0xFFFFFFFFu) {
      why = name + ": LBA " + std::to_string(lbas[i]) + " is out of range";
      return false;
    }
    // If track 1 has 300 frames from LBA 0 and track 2 starts at 450, track 2 gets a pregap of
    // 150. A third track at 45000 gets 0, because `end` was raised. gdi_tracks adds unstored
    // pregaps back by the same steps and arrives at the sheet's LBAs.
    t.pregap = static_cast<std::uint32_t>(lbas[i] - end);
    t.stored_pregap = false;
    end = lbas[i] + t.frames;
  }
  return true;
}

// The lambda carries `tracks` along, since the callback itself receives only the text, the
// directory and the reason.
bool read_gdi(const std::string& path, std::vector<CueTrack>& tracks, std::string& why) {
  return read_sheet(
      path, [&tracks](const std::string& text, const std::string& dir, std::string& w) { return parse_gdi(text, dir, tracks, w); },
      why);
}

}  // namespace app
