/*
 * Turns a CUE sheet into tracks with byte offsets and lengths, and a finished track into its
 * metadata text. read_cue hands parse_cue to read_sheet, which loads the file and passes on its
 * text and folder. parse_cue first gathers one Pending per TRACK line by line, then settles the
 * pregaps, then works out offsets and lengths, since a track's length is known only from the next
 * track's start or the file's size. The passes must run in that order: the start of a track
 * depends on the pregap pass.
 */
#include "cue.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace app {
namespace {

struct Mode {
  const char* cue;
  std::uint32_t type;
  std::uint32_t sector_bytes;
  const char* cht2;
};
// The cue names are in capitals because parse_cue compares them with the upper-cased mode word;
// type uses the numbers listed at CueTrack::type.
constexpr Mode kModes[] = {{"MODE1/2048", 0, 2048, "MODE1"},
                           {"MODE1/2352", 1, 2352, "MODE1_RAW"},
                           {"MODE2/2352", 6, 2352, "MODE2_RAW"},
                           {"AUDIO", 7, 2352, "AUDIO"}};

std::string upper(std::string s) {
  // toupper is undefined for negative values, so a byte above 0x7F goes through unsigned char
  // first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// mm:ss:ff at 75 frames a second.
bool msf(const std::string& s, std::uint32_t& frames) {
  unsigned m = 0, sec = 0, f = 0;
  char tail = 0;
  // The trailing %c converts only if something follows the frames, which makes the count 4 and
  // refuses "00:02:00x". The limit on minutes keeps the result below within 32 bits: 10000:59:74
  // gives 45004499.
  if (std::sscanf(s.c_str(), "%u:%u:%u%c", &m, &sec, &f, &tail) != 3 || sec >= 60 || f >= 75 || m > 10000)
    return false;
  // For example 00:02:00 gives (0 * 60 + 2) * 75 + 0 = 150 frames.
  frames = (m * 60 + sec) * 75 + f;
  return true;
}

// The rest of the line after the keyword: a quoted name, or the next word.
std::string file_name(std::istringstream& in) {
  in >> std::ws;
  std::string name;
  if (in.peek() == '"') {
    in.get();
    std::getline(in, name, '"');
  } else {
    in >> name;
  }
  return name;
}

// A track as the sheet gives it, before its layout is known. The has flags are needed because 0 is
// a valid position; file is an index into parse_cue's files.
struct Pending {
  CueTrack track;
  std::size_t file = 0;
  bool has00 = false, has01 = false;
  std::uint32_t index00 = 0, index01 = 0;
};

}  // namespace

bool parse_cue(const std::string& text, const std::string& directory, std::vector<CueTrack>& tracks, std::string& why) {
  std::vector<std::string> files;
  std::vector<Pending> pending;
  std::istringstream lines(text);
  std::string line;
  unsigned line_number = 0;
  // Returns false so that a caller can set the reason and leave in one statement. After the
  // reading loop line_number stays at the last line read, and later failures through here carry
  // that number.
  auto fail = [&](const std::string& message) {
    why = "line " + std::to_string(line_number) + ": " + message;
    return false;
  };
  while (std::getline(lines, line)) {
    ++line_number;
    std::istringstream in(line);
    std::string word;
    // Blank lines are skipped; a carriage return counts as white space to >>, so CRLF sheets read
    // the same.
    if (!(in >> word)) continue;
    word = upper(word);
    if (word == "FILE") {
      std::string name = file_name(in), kind;
      in >> kind;
      if (name.empty()) return fail("FILE without a name");
      if (upper(kind) != "BINARY") return fail("unsupported file type " + kind + " (BINARY only)");
      files.push_back(name[0] == '/' || directory.empty() ? name : directory + "/" + name);
    } else if (word == "TRACK") {
      unsigned number = 0;
      std::string mode;
      if (!(in >> number >> mode) || number == 0 || number > 99) return fail("bad TRACK");
      if (files.empty()) return fail("TRACK before FILE");
      const Mode* found = nullptr;
      for (const Mode& m : kModes)
        if (upper(mode) == m.cue) found = &m;
      if (!found) return fail("unsupported track mode " + mode);
      Pending p;
      p.track.number = number;
      p.track.type = found->type;
      p.track.sector_bytes = found->sector_bytes;
      p.file = files.size() - 1;
      pending.push_back(p);
    } else if (word == "INDEX") {
      unsigned index = 0;
      std::string at;
      std::uint32_t frames = 0;
      if (!(in >> index >> at) || !msf(at, frames)) return fail("bad INDEX");
      if (pending.empty()) return fail("INDEX before TRACK");
      Pending& p = pending.back();
      // A FILE between a TRACK and its INDEX would give positions in two files, while a track has
      // one file and one offset.
      if (p.file != files.size() - 1) return fail("track " + std::to_string(p.track.number) + " spans two files");
      if (index == 0) {
        p.has00 = true;
        p.index00 = frames;
      } else if (index == 1) {
        p.has01 = true;
        p.index01 = frames;
      }  // later indexes mark points inside the track: nothing to store
    } else if (word == "PREGAP" || word == "POSTGAP") {
      std::string at;
      std::uint32_t frames = 0;
      if (!(in >> at) || !msf(at, frames)) return fail("bad " + word);
      if (pending.empty()) return fail(word + " before TRACK");
      (word == "PREGAP" ? pending.back().track.pregap : pending.back().track.postgap) = frames;
    }
    // CATALOG, TITLE, PERFORMER, REM, FLAGS, ISRC, ...: not part of the data.
  }
  if (pending.empty()) return fail("no tracks");

  tracks.clear();
  for (std::size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    CueTrack& t = p.track;
    t.file = files[p.file];
    if (!p.has01) return fail("track " + std::to_string(t.number) + " has no INDEX 01");
    if (p.has00 && t.pregap) return fail("track " + std::to_string(t.number) + " has both INDEX 00 and PREGAP");
    // Sectors before the first track's INDEX 01 in its file belong to its pregap.
    const bool first_in_file = i == 0 || pending[i - 1].file != p.file;
    // For example, a first track with only INDEX 01 at 00:02:00 gets index00 = 0, so its stored
    // pregap is 150 frames and its data starts at the beginning of the file.
    if (!p.has00 && first_in_file && p.index01 > 0) {
      p.has00 = true;
      p.index00 = 0;
    }
    // Checked before the subtraction below, which is unsigned and would wrap.
    if (p.has00 && p.index00 > p.index01) return fail("track " + std::to_string(t.number) + ": INDEX 00 after INDEX 01");
    if (p.has00) {
      t.pregap = p.index01 - p.index00;
      // INDEX 00 and INDEX 01 at the same position leave no pregap, so nothing counts as stored.
      t.stored_pregap = t.pregap > 0;
    }
  }
  // Byte offsets and lengths, file by file.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    CueTrack& t = p.track;
    const std::uint32_t start = p.has00 ? p.index00 : p.index01;
    const bool first_in_file = i == 0 || pending[i - 1].file != p.file;
    if (first_in_file) {
      t.file_offset = std::uint64_t{start} * t.sector_bytes;
    } else {
      const Pending& q = pending[i - 1];
      const std::uint32_t q_start = q.has00 ? q.index00 : q.index01;
      // Starts must rise strictly within a file, or the unsigned difference below would be zero or
      // wrap.
      if (start <= q_start) return fail("track " + std::to_string(t.number) + " starts before the end of the one before");
      pending[i - 1].track.frames = start - q_start;
      // The distance is counted in the previous track's sector size, as tracks in one file may
      // differ. If a MODE1/2048 track starts at 0 and the next at 00:10:00, the first has 750
      // frames and the second starts at byte 750 * 2048 = 1536000.
      t.file_offset = q.track.file_offset + std::uint64_t{start - q_start} * q.track.sector_bytes;
    }
    const bool last_in_file = i + 1 == pending.size() || pending[i + 1].file != p.file;
    if (last_in_file) {
      struct stat st {};
      if (stat(t.file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = t.file + ": no such file";
        return false;
      }
      const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
      // The size is compared first because size - t.file_offset would wrap for a file shorter than
      // the offset.
      if (size < t.file_offset || (size - t.file_offset) % t.sector_bytes != 0) {
        why = t.file + ": size is not a whole number of " + std::to_string(t.sector_bytes) + "-byte sectors";
        return false;
      }
      t.frames = static_cast<std::uint32_t>((size - t.file_offset) / t.sector_bytes);
    }
  }
  for (const Pending& p : pending) {
    // A track needs at least one sector after its stored pregap: 150 frames with a stored pregap
    // of 150 are refused. A pregap that is not stored takes none of the frames.
    if (p.track.frames == 0 || p.track.frames <= (p.track.stored_pregap ? p.track.pregap : 0)) {
      why = "track " + std::to_string(p.track.number) + " has no sectors";
      return false;
    }
    tracks.push_back(p.track);
  }
  return true;
}

bool read_sheet(const std::string& path, const SheetParser& parse, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = path + ": cannot be read";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash);
  if (!parse(text.str(), directory, why)) {
    // Reasons about a BIN file already name that file, so just those that start with a line number
    // get the sheet's path.
    if (why.rfind("line ", 0) == 0) why = path + ": " + why;
    return false;
  }
  return true;
}

bool read_cue(const std::string& path, std::vector<CueTrack>& tracks, std::string& why) {
  return read_sheet(
      path, [&tracks](const std::string& text, const std::string& dir, std::string& w) { return parse_cue(text, dir, tracks, w); },
      why);
}

std::string cht2_text(const CueTrack& t) {
  const char* type = "AUDIO";
  for (const Mode& m : kModes)
    if (m.type == t.type) type = m.cht2;
  // A "V" before the type marks a pregap whose sectors are not in the data: an audio track with
  // PREGAP 00:02:00 gets "PREGAP:150 PGTYPE:VAUDIO", one with a stored pregap "PGTYPE:AUDIO".
  const char* virtual_gap = t.pregap > 0 && !t.stored_pregap ? "V" : "";
  char text[160];
  std::snprintf(text, sizeof text, "TRACK:%u TYPE:%s SUBTYPE:NONE FRAMES:%u PREGAP:%u PGTYPE:%s%s PGSUB:NONE POSTGAP:%u",
                t.number, type, t.frames, t.pregap, virtual_gap, type, t.postgap);
  return text;
}

}  // namespace app
