// chd-tool pack, at its default effort and with --best, against a model of
// what Debian's codec libraries make of the same hunks: image size and wall
// clock, both on two threads, on three discs built here from files installed
// on the machine:
//
//   ISO          a 2048-byte-sector image (xorriso -as mkisofs) of
//                documentation, manual pages, shared libraries, locale files
//                and icons; 16,384-byte hunks
//   mixed CD     a Mode 1 data track (such an ISO in 2352-byte sectors with
//                sync, header, EDC and P/Q parity as ECMA-130 lays them out),
//                then audio tracks of orchestral music (wesnoth-1.16-music,
//                Ogg Vorbis decoded by sox to 44.1 kHz 16-bit stereo,
//                little-endian as BIN files hold audio); 8 frames a hunk
//   Mode 2 CD    a MODE2/2352 data track of Mode 2 Form 1 sectors (CD-ROM XA:
//                subheader, EDC and parity) and one audio track
//
// The model hunks each disc as pack does (frames of 2352 sector bytes and 96
// zero subcode bytes, audio big-endian, each track padded to a multiple of 4
// frames) and keeps, per hunk, the smallest of:
//   ISO: "lzma" (raw LZMA1, preset 8, lc 3 lp 0 pb 2, dictionary the smallest
//        power of two >= the hunk, at least 4096 as liblzma allows, no end
//        marker since the reader knows the size), "zlib" (raw DEFLATE, level 9)
//        and "flac" ('L' and libFLAC -8 frames of the hunk read as
//        little-endian 16-bit stereo, one block per hunk);
//   CD:  "cdlz" and "cdzl" (ECC flags, the sector stream's length, the sector
//        stream with sync and parity zeroed where the reader rebuilds them, in
//        LZMA or DEFLATE, then the subcode in DEFLATE) and, for hunks holding
//        audio, "cdfl" (libFLAC -8 frames of the big-endian samples in blocks
//        of 2352, then the subcode in DEFLATE);
// or the raw hunk when nothing is smaller. A hunk equal to an earlier one is
// a free copy. The image's fixed cost is estimated (header, metadata and the
// compressed map; see overhead_estimate) and added, so that sizes compare
// with the files pack writes. The model reads the input, finds the copies and
// compresses on two threads, timed as one wall-clock span.
//
// Each round runs pack, pack --best and the model in turn; median and range
// over the rounds are printed. --best is skipped, with a note, when chd-tool
// refuses it as a usage error. Every image pack makes is checked once per
// distinct content: info and verify succeed, and extract (extract --cue for a
// CD) gives back the input's bytes; a failed check is reported and makes the
// exit status 1. The codecs' shares of the hunks are read from the image's map.
//
//   bench_pack_model [--work DIR] [--rounds N] [--only iso,cd,mode2] [--quick]
//                    [--iso-mb N] [--cd-data-mb N] [--cd-audio-mb N]
//                    [--mode2-data-mb N] [--mode2-audio-mb N] [--tool PATH]
//                    [--check-model]
//
// Inputs are cached under the work folder (default /tmp/kchd-packbench), one
// folder per disc and size, and a decoded copy of each piece of music. The
// audio needs `apt-get install wesnoth-1.16-music sox libsox-fmt-base`; without
// them the discs are made without audio tracks, which the output says.
// --check-model decodes every payload of the model with this project's
// decoders once, before the rounds (untimed), to show the model's payloads
// are real ones.
#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "bench_process.h"
#include "cd_ecc.h"
#include "encoding_sha1.h"
#include "kchd.h"
#include "kchd_internal.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFrame = 2448, kSector = 2352, kSubcode = 96, kUser = 2048;
constexpr std::uint32_t kCdHunk = 8 * kFrame, kIsoHunk = 16384;
constexpr unsigned kThreads = 2;
constexpr double kMB = 1e6;

// ---------------------------------------------------------------------------
// Options

struct Options {
  std::string work = "/tmp/kchd-packbench";
  std::string tool = KCHD_TOOL_PATH;
  int rounds = 3;
  unsigned iso_mb = 300, cd_data_mb = 140, cd_audio_mb = 200, mode2_data_mb = 50, mode2_audio_mb = 40;
  bool iso = true, cd = true, mode2 = true;
  bool check_model = false;
};

constexpr const char* kUsage =
    "usage: bench_pack_model [--work DIR] [--rounds N] [--only iso,cd,mode2] [--quick]\n"
    "                        [--iso-mb N] [--cd-data-mb N] [--cd-audio-mb N]\n"
    "                        [--mode2-data-mb N] [--mode2-audio-mb N] [--tool PATH] [--check-model]\n"
    "defaults: --work /tmp/kchd-packbench --rounds 3, sizes 300, 140, 200, 50, 40 MB;\n"
    "--quick: sizes 30, 14, 20, 5, 4 MB and 1 round (later options still apply)\n";

bool parse_options(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    auto number = [&](auto& into) {
      if (!v) return false;
      char* end = nullptr;
      const unsigned long n = std::strtoul(v, &end, 10);
      if (end == v || *end != '\0') return false;
      into = static_cast<std::remove_reference_t<decltype(into)>>(n);
      ++i;
      return true;
    };
    if (a == "--quick") {
      o.iso_mb = 30, o.cd_data_mb = 14, o.cd_audio_mb = 20, o.mode2_data_mb = 5, o.mode2_audio_mb = 4;
      o.rounds = 1;
    } else if (a == "--check-model") {
      o.check_model = true;
    } else if (a == "--work" || a == "--tool") {
      if (!v) return false;
      (a == "--work" ? o.work : o.tool) = v;
      ++i;
    } else if (a == "--only") {
      if (!v) return false;
      const std::string list = std::string(",") + v + ",";
      o.iso = list.find(",iso,") != std::string::npos;
      o.cd = list.find(",cd,") != std::string::npos;
      o.mode2 = list.find(",mode2,") != std::string::npos;
      ++i;
    } else if (a == "--rounds") {
      if (!number(o.rounds) || o.rounds < 1) return false;
    } else if (a == "--iso-mb") {
      if (!number(o.iso_mb)) return false;
    } else if (a == "--cd-data-mb") {
      if (!number(o.cd_data_mb)) return false;
    } else if (a == "--cd-audio-mb") {
      if (!number(o.cd_audio_mb)) return false;
    } else if (a == "--mode2-data-mb") {
      if (!number(o.mode2_data_mb)) return false;
    } else if (a == "--mode2-audio-mb") {
      if (!number(o.mode2_audio_mb)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Files and programs

std::uint64_t size_of(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

// The program's path found along PATH, or empty.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// Runs a program to completion with its output streams in files; its exit status.
int run(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  return bench::wait_for(bench::spawn(args, out, "", err)).status;
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool read_exact(int fd, std::uint64_t offset, std::uint8_t* into, std::uint64_t n) {
  while (n > 0) {
    const ssize_t got = pread(fd, into, n, static_cast<off_t>(offset));
    if (got <= 0) return false;
    into += got;
    offset += static_cast<std::uint64_t>(got);
    n -= static_cast<std::uint64_t>(got);
  }
  return true;
}

// Streams the files one after another through `chunk` in pieces of up to 1 MiB.
bool stream_files(const std::vector<std::string>& paths, const std::function<bool(const std::uint8_t*, std::size_t)>& chunk) {
  Bytes buffer(1 << 20);
  for (const std::string& p : paths) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    while (in) {
      in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
      const auto got = static_cast<std::size_t>(in.gcount());
      if (got > 0 && !chunk(buffer.data(), got)) return false;
    }
  }
  return true;
}

std::string sha1_of(const std::vector<std::string>& paths) {
  encoding_sha1_ctx ctx;
  encoding_sha1_init(&ctx);
  if (!stream_files(paths, [&](const std::uint8_t* p, std::size_t n) {
        encoding_sha1_update(&ctx, p, n);
        return true;
      }))
    return "";
  std::uint8_t digest[20];
  encoding_sha1_final(&ctx, digest);
  std::string hex;
  char two[3];
  for (std::uint8_t b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

// ---------------------------------------------------------------------------
// Discs: what the model and pack read

enum class TrackType { kMode1, kMode2, kAudio };

struct Track {
  TrackType type;
  std::string bin;  // file of 2352-byte sectors
  std::uint64_t sectors;
};

struct Disc {
  std::string key;    // names the cache folder and the images
  std::string title;  // for the report
  std::string iso;    // the input of a DVD-style image (2048-byte sectors); empty for a CD
  std::string cue;
  std::vector<Track> tracks;
  std::vector<std::string> notes;  // what went into it, what was skipped
  std::uint32_t hunk_bytes = 0;
  std::uint64_t logical_bytes = 0;
  std::uint64_t input_bytes = 0;  // of the ISO or the BIN files

  bool cd() const { return iso.empty(); }
  std::vector<std::string> inputs() const {
    if (!cd()) return {iso};
    std::vector<std::string> bins;
    for (const Track& t : tracks) bins.push_back(t.bin);
    return bins;
  }
};

// ---------------------------------------------------------------------------
// Building the inputs

// The installed files an ISO is made of, with the share of the image each
// folder should have; a folder that has less leaves its room to the others.
struct SourceDir {
  const char* path;
  double share;
};
constexpr SourceDir kSourceDirs[] = {{"/usr/share/doc", 0.20},
                                     {"/usr/share/man", 0.15},
                                     {"/usr/lib/x86_64-linux-gnu", 0.35},
                                     {"/usr/share/locale", 0.20},
                                     {"/usr/share/icons", 0.10}};

std::uint64_t fnv1a(const std::string& s) {
  std::uint64_t h = 0xcbf29ce484222325;
  for (char c : s) h = (h ^ static_cast<std::uint8_t>(c)) * 0x100000001b3;
  return h;
}

struct PickedFile {
  std::string path;
  std::uint64_t size;
};

// Regular files that take about `budget` bytes of whole sectors, from the
// source folders, spread over each folder by taking files in the order of a
// hash of their path, so that a smaller budget takes a subset of what a
// larger one takes.
std::vector<PickedFile> pick_files(std::uint64_t budget, std::vector<std::string>& notes) {
  std::vector<std::vector<PickedFile>> candidates;
  for (const SourceDir& d : kSourceDirs) {
    std::vector<PickedFile> files;
    std::error_code ec;
    const auto cap = static_cast<std::uint64_t>(static_cast<double>(budget) * d.share / 4);
    for (fs::recursive_directory_iterator it(d.path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      if (it->is_symlink() || !it->is_regular_file()) continue;
      const std::string p = it->path().string();
      // Counted as the whole sectors the file takes in the image.
      const std::uint64_t n = (it->file_size() + kUser - 1) / kUser * kUser;
      if (n == 0 || n > cap || p.find('\n') != std::string::npos || access(p.c_str(), R_OK) != 0) continue;
      files.push_back({p, n});
    }
    std::sort(files.begin(), files.end(), [](const PickedFile& a, const PickedFile& b) {
      return std::make_pair(fnv1a(a.path), a.path) < std::make_pair(fnv1a(b.path), b.path);
    });
    candidates.push_back(std::move(files));
  }
  std::vector<PickedFile> picked;
  std::vector<std::size_t> next(candidates.size(), 0);
  std::vector<std::uint64_t> taken(candidates.size(), 0);
  std::uint64_t total = 0;
  auto take_from = [&](std::size_t k, std::uint64_t limit) {
    while (next[k] < candidates[k].size() && total < budget) {
      const PickedFile& f = candidates[k][next[k]];
      if (taken[k] + f.size > limit) break;
      picked.push_back(f);
      taken[k] += f.size;
      total += f.size;
      ++next[k];
    }
  };
  for (std::size_t k = 0; k < candidates.size(); ++k)
    take_from(k, static_cast<std::uint64_t>(static_cast<double>(budget) * kSourceDirs[k].share));
  for (std::size_t k = 0; k < candidates.size(); ++k) take_from(k, budget);  // room a folder left
  std::sort(picked.begin(), picked.end(), [](const PickedFile& a, const PickedFile& b) { return a.path < b.path; });
  std::string about;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s%s %zu files %.1f MB", k ? ", " : "", kSourceDirs[k].path, next[k],
                  static_cast<double>(taken[k]) / kMB);
    about += buf;
  }
  notes.push_back("files: " + about);
  return picked;
}

// An ISO 9660 image (Rock Ridge names) of about `budget` bytes of installed
// files, by xorriso; without xorriso, the files back to back after 16 empty
// sectors, each padded to whole 2048-byte sectors.
bool make_iso(const std::string& dir, std::uint64_t budget, const std::string& out, std::vector<std::string>& notes) {
  const std::vector<PickedFile> files = pick_files(budget, notes);
  const std::string xorriso = find_program("xorriso");
  if (!xorriso.empty()) {
    const std::string list = dir + "/paths.txt";
    {
      std::ofstream l(list);
      // Graft points "name in the image=file"; '=' and '\' in names are escaped.
      for (const PickedFile& f : files) {
        std::string escaped;
        for (char c : f.path) {
          if (c == '=' || c == '\\') escaped += '\\';
          escaped += c;
        }
        l << escaped << '=' << escaped << '\n';
      }
    }
    const int status = run({xorriso, "-as", "mkisofs", "-r", "-graft-points", "-path-list", list, "-V", "KCHD_PACKBENCH",
                            "-o", out},
                           dir + "/xorriso.out", dir + "/xorriso.err");
    if (status != 0) {
      std::fprintf(stderr, "xorriso failed (%d): see %s/xorriso.err\n", status, dir.c_str());
      return false;
    }
    notes.push_back("ISO 9660 by xorriso -as mkisofs -r");
    return true;
  }
  notes.push_back("xorriso missing: the files laid out back to back, in whole sectors (no file system)");
  std::ofstream o(out, std::ios::binary);
  const Bytes empty(16 * kUser, 0);
  o.write(reinterpret_cast<const char*>(empty.data()), static_cast<std::streamsize>(empty.size()));
  for (const PickedFile& f : files) {
    std::uint64_t written = 0;
    stream_files({f.path}, [&](const std::uint8_t* p, std::size_t n) {
      o.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
      written += n;
      return true;
    });
    const std::uint64_t pad = (kUser - written % kUser) % kUser;
    o.write(reinterpret_cast<const char*>(empty.data()), static_cast<std::streamsize>(pad));
  }
  return static_cast<bool>(o.flush());
}

// CD-ROM EDC: a 32-bit CRC, least significant bit first, of the polynomial
// (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1), initial value 0 (ECMA-130).
constexpr std::array<std::uint32_t, 256> make_edc_table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t v = i;
    for (int k = 0; k < 8; ++k) v = (v >> 1) ^ ((v & 1) ? 0xD8018001u : 0);
    t[i] = v;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kEdcTable = make_edc_table();

std::uint32_t edc(const std::uint8_t* p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v >> 8) ^ kEdcTable[(v ^ p[i]) & 0xFF];
  return v;
}

std::uint8_t bcd(std::uint32_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | v % 10); }

// One 2352-byte data sector holding 2048 user bytes, at `index` sectors from
// the start of the disc's program area. Mode 1: sync, header (address in
// minutes, seconds and frames, BCD, counting from 00:02:00, and the mode),
// data, EDC over bytes 0 to 2063, 8 zero bytes, P and Q parity. Mode 2
// Form 1 (CD-ROM XA): sync, header, a subheader written twice (file 0,
// channel 0, submode "data", coding 0), data, EDC over bytes 16 to 2071, and
// the parity computed with the header taken as zero.
void data_sector(const std::uint8_t* user, std::uint32_t index, bool mode2, std::uint8_t* s) {
  std::memset(s, 0, kSector);
  std::memset(s + 1, 0xFF, 10);
  const std::uint32_t address = index + 150;
  s[12] = bcd(address / 4500);
  s[13] = bcd(address / 75 % 60);
  s[14] = bcd(address % 75);
  s[15] = mode2 ? 2 : 1;
  std::uint32_t check = 0;
  std::uint8_t* check_at = nullptr;
  if (mode2) {
    s[18] = s[22] = 0x08;
    std::memcpy(s + 24, user, kUser);
    check = edc(s + 16, 2056);
    check_at = s + 2072;
  } else {
    std::memcpy(s + 16, user, kUser);
    check = edc(s, 2064);
    check_at = s + 2064;
  }
  for (int k = 0; k < 4; ++k) check_at[k] = static_cast<std::uint8_t>(check >> (8 * k));
  kchd_ecc_regenerate(s);
}

bool iso_to_sectors(const std::string& iso, const std::string& bin, bool mode2) {
  std::ofstream out(bin, std::ios::binary);
  Bytes sectors;
  std::uint32_t index = 0;
  const bool ok = stream_files({iso}, [&](const std::uint8_t* p, std::size_t n) {
    sectors.resize(n / kUser * kSector);
    for (std::size_t k = 0; k < n / kUser; ++k) data_sector(p + k * kUser, index++, mode2, sectors.data() + k * kSector);
    out.write(reinterpret_cast<const char*>(sectors.data()), static_cast<std::streamsize>(sectors.size()));
    return static_cast<bool>(out);
  });
  return ok && static_cast<bool>(out.flush());
}

std::vector<std::string> music_files() {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it("/usr/share/games/wesnoth", fs::directory_options::skip_permission_denied, ec),
       end;
       !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().extension() == ".ogg" && it->path().string().find("/music/") != std::string::npos)
      found.push_back(it->path().string());
  std::sort(found.begin(), found.end());
  return found;
}

// The piece decoded to 44.1 kHz 16-bit stereo little-endian samples, kept in
// the work folder; empty when sox fails.
std::string decoded_music(const Options& o, const std::string& sox, const std::string& ogg) {
  const std::string dir = o.work + "/music";
  fs::create_directories(dir);
  const std::string raw = dir + "/" + fs::path(ogg).stem().string() + ".raw";
  if (fs::exists(raw)) return raw;
  const std::string part = raw + ".part";
  const int status = run({sox, "-q", ogg, "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "2", "-r", "44100", "-L", part},
                         dir + "/sox.out", dir + "/sox.err");
  if (status != 0) {
    std::fprintf(stderr, "sox failed on %s: %s\n", ogg.c_str(), first_line(dir + "/sox.err").c_str());
    return "";
  }
  fs::rename(part, raw);
  return raw;
}

// Audio tracks of about `budget` bytes in `dir`, numbered from `first`: the
// pieces in order (from the last one backwards when `backwards`), each a
// track of whole sectors, the last one cut to the budget.
std::vector<Track> audio_tracks(const Options& o, const std::string& dir, std::uint32_t first, std::uint64_t budget,
                                bool backwards, std::vector<std::string>& notes) {
  std::vector<Track> tracks;
  if (budget == 0) return tracks;
  const std::string sox = find_program("sox");
  std::vector<std::string> pieces = music_files();
  if (sox.empty() || pieces.empty()) {
    notes.push_back(std::string("audio tracks skipped: ") + (sox.empty() ? "sox" : "wesnoth-1.16-music") +
                    " is not installed (apt-get install wesnoth-1.16-music sox libsox-fmt-base)");
    return tracks;
  }
  if (backwards) std::reverse(pieces.begin(), pieces.end());
  std::uint64_t left = budget;
  std::string names;
  for (const std::string& ogg : pieces) {
    if (left < 75 * kSector) break;  // less than a second
    const std::string raw = decoded_music(o, sox, ogg);
    if (raw.empty()) continue;
    char name[32];
    std::snprintf(name, sizeof name, "/track%02u.bin", first + static_cast<std::uint32_t>(tracks.size()));
    const std::string bin = dir + name;
    const std::uint64_t take = std::min<std::uint64_t>(size_of(raw), left) / 4 * 4;
    {
      std::ifstream in(raw, std::ios::binary);
      std::ofstream out(bin, std::ios::binary);
      Bytes buffer(take);
      in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(take));
      buffer.resize((take + kSector - 1) / kSector * kSector, 0);  // whole sectors, ended with silence
      out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
      if (!in || !out.flush()) return {};
    }
    tracks.push_back({TrackType::kAudio, bin, size_of(bin) / kSector});
    left -= std::min(left, size_of(bin));
    names += (names.empty() ? "" : ", ") + fs::path(ogg).stem().string();
  }
  notes.push_back("music: " + names);
  return tracks;
}

std::string cue_text(const std::vector<Track>& tracks) {
  std::string text;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    char head[160];
    const char* mode = tracks[i].type == TrackType::kAudio ? "AUDIO" : tracks[i].type == TrackType::kMode2 ? "MODE2/2352" : "MODE1/2352";
    std::snprintf(head, sizeof head, "FILE \"%s\" BINARY\n  TRACK %02zu %s\n    INDEX 01 00:00:00\n",
                  fs::path(tracks[i].bin).filename().c_str(), i + 1, mode);
    text += head;
  }
  return text;
}

// The manifest of a finished disc folder: one line per track, "TYPE FILE".
bool load_manifest(const std::string& dir, std::vector<Track>& tracks) {
  std::ifstream in(dir + "/manifest");
  std::string type, name;
  tracks.clear();
  while (in >> type >> name) {
    const std::string bin = dir + "/" + name;
    const std::uint64_t n = size_of(bin);
    if (n == 0 || n % kSector != 0) return false;
    tracks.push_back({type == "audio" ? TrackType::kAudio : type == "mode2" ? TrackType::kMode2 : TrackType::kMode1, bin,
                      n / kSector});
  }
  return !tracks.empty();
}

void save_manifest(const std::string& dir, const std::vector<Track>& tracks, const std::vector<std::string>& notes) {
  std::ofstream m(dir + "/manifest.part");
  for (const Track& t : tracks)
    m << (t.type == TrackType::kAudio ? "audio" : t.type == TrackType::kMode2 ? "mode2" : "mode1") << ' '
      << fs::path(t.bin).filename().string() << '\n';
  m.close();
  std::ofstream n(dir + "/notes");
  for (const std::string& s : notes) n << s << '\n';
  n.close();
  fs::rename(dir + "/manifest.part", dir + "/manifest");
}

std::vector<std::string> load_notes(const std::string& dir) {
  std::ifstream in(dir + "/notes");
  std::vector<std::string> notes;
  for (std::string line; std::getline(in, line);) notes.push_back(line);
  return notes;
}

void finish_layout(Disc& d) {
  if (!d.cd()) {
    d.hunk_bytes = kIsoHunk;
    d.logical_bytes = d.input_bytes = size_of(d.iso);
    return;
  }
  d.hunk_bytes = kCdHunk;
  std::uint64_t frames = 0;
  d.input_bytes = 0;
  for (const Track& t : d.tracks) {
    frames += (t.sectors + 3) / 4 * 4;
    d.input_bytes += t.sectors * kSector;
  }
  d.logical_bytes = frames * kFrame;
}

// Empties the cache folder of an input about to be built.
void fresh_folder(const std::string& dir, const std::string& what) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::printf("building %s ...\n", what.c_str());
  std::fflush(stdout);
}

bool build_iso_disc(const Options& o, Disc& d) {
  d.key = "iso-" + std::to_string(o.iso_mb);
  d.title = "ISO";
  const std::string dir = o.work + "/" + d.key;
  d.iso = dir + "/in.iso";
  if (fs::exists(dir + "/ready") && size_of(d.iso) > 0) {
    d.notes = load_notes(dir);
  } else {
    fresh_folder(dir, d.iso);
    if (!make_iso(dir, static_cast<std::uint64_t>(o.iso_mb) * 1000000, d.iso, d.notes)) return false;
    save_manifest(dir, {}, d.notes);
    std::ofstream(dir + "/ready") << "1\n";
  }
  finish_layout(d);
  return d.input_bytes > 0 && d.input_bytes % kUser == 0;
}

// A CD: one data track made of an ISO of installed files (Mode 1, or Mode 2
// Form 1), then audio tracks.
bool build_cd_disc(const Options& o, bool mode2, Disc& d) {
  const unsigned data_mb = mode2 ? o.mode2_data_mb : o.cd_data_mb, audio_mb = mode2 ? o.mode2_audio_mb : o.cd_audio_mb;
  d.key = std::string(mode2 ? "mode2-" : "cd-") + std::to_string(data_mb) + "-" + std::to_string(audio_mb);
  d.title = mode2 ? "Mode 2 CD (MODE2/2352 Form 1 data + audio)" : "mixed-mode CD (MODE1/2352 data + audio)";
  const std::string dir = o.work + "/" + d.key;
  d.cue = dir + "/disc.cue";
  if (fs::exists(dir + "/manifest") && load_manifest(dir, d.tracks) && fs::exists(d.cue)) {
    d.notes = load_notes(dir);
  } else {
    fresh_folder(dir, d.cue);
    const std::string iso = dir + "/data.iso";
    if (data_mb == 0 || !make_iso(dir, std::uint64_t{data_mb} * 1000000, iso, d.notes)) return false;
    const std::string bin = dir + "/track01.bin";
    if (!iso_to_sectors(iso, bin, mode2)) return false;
    fs::remove(iso);
    d.tracks = {{mode2 ? TrackType::kMode2 : TrackType::kMode1, bin, size_of(bin) / kSector}};
    const std::vector<Track> audio = audio_tracks(o, dir, 2, std::uint64_t{audio_mb} * 1000000, mode2, d.notes);
    d.tracks.insert(d.tracks.end(), audio.begin(), audio.end());
    std::ofstream(d.cue) << cue_text(d.tracks);
    save_manifest(dir, d.tracks, d.notes);
  }
  finish_layout(d);
  return true;
}

// ---------------------------------------------------------------------------
// The hunks, as pack lays them out

class HunkSource {
 public:
  explicit HunkSource(const Disc& d) : disc_(d) {
    if (!d.cd()) {
      spans_.push_back({open_file(d.iso), 0, 0, false});
      return;
    }
    std::uint64_t frame = 0;
    for (const Track& t : d.tracks) {
      spans_.push_back({open_file(t.bin), frame, t.sectors, t.type == TrackType::kAudio});
      frame += (t.sectors + 3) / 4 * 4;
    }
  }
  ~HunkSource() {
    for (const Span& s : spans_) close(s.fd);
  }
  HunkSource(const HunkSource&) = delete;
  HunkSource& operator=(const HunkSource&) = delete;

  std::uint64_t hunks() const { return (disc_.logical_bytes + disc_.hunk_bytes - 1) / disc_.hunk_bytes; }
  bool ok() const {
    return std::all_of(spans_.begin(), spans_.end(), [](const Span& s) { return s.fd >= 0; });
  }

  // The hunk's bytes as the image holds them; false when a read fails.
  bool fill(std::uint64_t index, std::uint8_t* into) const {
    const std::uint32_t hunk_bytes = disc_.hunk_bytes;
    std::memset(into, 0, hunk_bytes);
    if (!disc_.cd()) {
      const std::uint64_t at = index * hunk_bytes;
      return read_exact(spans_[0].fd, at, into, std::min<std::uint64_t>(hunk_bytes, disc_.logical_bytes - at));
    }
    const std::uint64_t frames = hunk_bytes / kFrame;
    for (std::uint64_t k = 0; k < frames; ++k) {
      const std::uint64_t f = index * frames + k;
      const Span* s = span_for(f);
      if (!s || f - s->first_frame >= s->frames) continue;  // a pad frame, or past the end
      std::uint8_t* frame = into + k * kFrame;
      if (!read_exact(s->fd, (f - s->first_frame) * kSector, frame, kSector)) return false;
      // Audio is kept big-endian inside the image.
      if (s->audio)
        for (std::uint32_t b = 0; b < kSector; b += 2) std::swap(frame[b], frame[b + 1]);
    }
    return true;
  }

  // Whether any frame of the hunk belongs to an audio track.
  bool audio(std::uint64_t index) const {
    if (!disc_.cd()) return false;
    const std::uint64_t frames = disc_.hunk_bytes / kFrame;
    for (std::uint64_t k = 0; k < frames; ++k) {
      const Span* s = span_for(index * frames + k);
      if (s && s->audio) return true;
    }
    return false;
  }

 private:
  struct Span {
    int fd;
    std::uint64_t first_frame, frames;
    bool audio;
  };
  static int open_file(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
  const Span* span_for(std::uint64_t frame) const {
    auto it = std::upper_bound(spans_.begin(), spans_.end(), frame,
                               [](std::uint64_t v, const Span& s) { return v < s.first_frame; });
    return it == spans_.begin() ? nullptr : &*(it - 1);
  }
  const Disc& disc_;
  std::vector<Span> spans_;
};

// ---------------------------------------------------------------------------
// The model's encoders: Debian's zlib, liblzma and libFLAC, one set per thread

class Encoders {
 public:
  explicit Encoders(std::uint32_t hunk_bytes) {
    if (deflateInit2(&z_, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
    std::uint32_t dictionary = 2048;
    while (dictionary < hunk_bytes) dictionary *= 2;
    lzma_lzma_preset(&lzma_options_, 8);
    lzma_options_.dict_size = std::max<std::uint32_t>(dictionary, LZMA_DICT_SIZE_MIN);
    lzma_options_.lc = 3;
    lzma_options_.lp = 0;
    lzma_options_.pb = 2;
    lzma_options_.ext_flags = 0;  // no end marker
    flac_ = FLAC__stream_encoder_new();
    if (!flac_) std::abort();
  }
  ~Encoders() {
    deflateEnd(&z_);
    lzma_end(&lzma_);
    FLAC__stream_encoder_delete(flac_);
  }
  Encoders(const Encoders&) = delete;
  Encoders& operator=(const Encoders&) = delete;

  // Each appends its stream to `out`; false when the library fails.
  bool deflate_raw(const std::uint8_t* in, std::size_t n, Bytes& out) {
    deflateReset(&z_);
    const std::size_t at = out.size();
    out.resize(at + deflateBound(&z_, n) + 16);
    z_.next_in = const_cast<Bytef*>(in);
    z_.avail_in = static_cast<uInt>(n);
    z_.next_out = out.data() + at;
    z_.avail_out = static_cast<uInt>(out.size() - at);
    const bool ok = deflate(&z_, Z_FINISH) == Z_STREAM_END;
    out.resize(at + z_.total_out);
    return ok;
  }

  bool lzma_raw(const std::uint8_t* in, std::size_t n, Bytes& out) {
    lzma_set_ext_size(lzma_options_, n);  // not written: the reader knows the size
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &lzma_options_}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_encoder(&lzma_, filters) != LZMA_OK) return false;
    const std::size_t at = out.size();
    out.resize(at + n + n / 2 + 1024);
    lzma_.next_in = in;
    lzma_.avail_in = n;
    lzma_.next_out = out.data() + at;
    lzma_.avail_out = out.size() - at;
    const bool ok = lzma_code(&lzma_, LZMA_FINISH) == LZMA_STREAM_END;
    out.resize(out.size() - lzma_.avail_out);
    return ok;
  }

  // Bare frames (no "fLaC" marker, no metadata) of 44.1 kHz 16-bit stereo
  // at level 8 (flac -8), in blocks of `block` PCM frames.
  bool flac_frames(const std::int32_t* samples, std::size_t frames, std::uint32_t block, Bytes& out) {
    FLAC__stream_encoder_set_channels(flac_, 2);
    FLAC__stream_encoder_set_bits_per_sample(flac_, 16);
    FLAC__stream_encoder_set_sample_rate(flac_, 44100);
    FLAC__stream_encoder_set_compression_level(flac_, 8);
    FLAC__stream_encoder_set_blocksize(flac_, block);
    FLAC__stream_encoder_set_streamable_subset(flac_, false);
    sink_ = &out;
    if (FLAC__stream_encoder_init_stream(flac_, write_flac, nullptr, nullptr, nullptr, this) !=
        FLAC__STREAM_ENCODER_INIT_STATUS_OK)
      return false;
    const bool ok = FLAC__stream_encoder_process_interleaved(flac_, samples, static_cast<std::uint32_t>(frames)) != 0;
    return FLAC__stream_encoder_finish(flac_) != 0 && ok;
  }

 private:
  static FLAC__StreamEncoderWriteStatus write_flac(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                   std::uint32_t samples, std::uint32_t, void* user) {
    // The marker and metadata come with no samples; each frame with its own.
    if (samples > 0) {
      Bytes& out = *static_cast<Encoders*>(user)->sink_;
      out.insert(out.end(), buffer, buffer + bytes);
    }
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }

  z_stream z_{};
  lzma_stream lzma_ = LZMA_STREAM_INIT;
  lzma_options_lzma lzma_options_{};
  FLAC__StreamEncoder* flac_ = nullptr;
  Bytes* sink_ = nullptr;
};

// Codec slots of the model's results; the names depend on the disc.
enum ModelCodec : std::uint8_t { kLz = 0, kZl = 1, kFl = 2, kRaw = 3, kCopy = 4 };
constexpr const char* kIsoCodecNames[] = {"lzma", "zlib", "flac", "raw", "copy"};
constexpr const char* kCdCodecNames[] = {"cdlz", "cdzl", "cdfl", "raw", "copy"};

std::uint32_t tag_of(const char* name) {
  return std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24 | std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16 |
         std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8 | static_cast<std::uint8_t>(name[3]);
}

// Whether the reader rebuilds the sector's sync and parity exactly: a data
// sector (mode 1 or 2) that regenerating them leaves as it is, sync included.
bool ecc_rebuildable(const std::uint8_t* sector) {
  if (sector[15] != 1 && sector[15] != 2) return false;
  std::uint8_t copy[kSector];
  std::memcpy(copy, sector, kSector);
  kchd_ecc_regenerate(copy);
  return std::memcmp(copy, sector, kSector) == 0;
}

// One thread's coder: the candidates for a hunk, the smallest kept.
class ModelCoder {
 public:
  explicit ModelCoder(std::uint32_t hunk_bytes) : hunk_bytes_(hunk_bytes), encoders_(hunk_bytes) {}

  // The codec slot and payload size of the hunk; `best_` holds the payload.
  std::pair<ModelCodec, std::uint32_t> code(const std::uint8_t* hunk, bool cd, bool audio) {
    best_codec_ = kRaw;
    best_.clear();
    if (cd) {
      code_cd(hunk, audio);
    } else {
      trial_.clear();
      if (encoders_.lzma_raw(hunk, hunk_bytes_, trial_)) keep(kLz);
      trial_.clear();
      if (encoders_.deflate_raw(hunk, hunk_bytes_, trial_)) keep(kZl);
      // The hunk as little-endian 16-bit stereo samples.
      trial_.assign(1, 'L');
      samples_.resize(hunk_bytes_ / 2);
      for (std::uint32_t i = 0; i < hunk_bytes_ / 2; ++i)
        samples_[i] = static_cast<std::int16_t>(hunk[2 * i] | hunk[2 * i + 1] << 8);
      if (encoders_.flac_frames(samples_.data(), hunk_bytes_ / 4, hunk_bytes_ / 4, trial_)) keep(kFl);
    }
    return {best_codec_, best_codec_ == kRaw ? hunk_bytes_ : static_cast<std::uint32_t>(best_.size())};
  }
  const Bytes& payload() const { return best_; }

 private:
  void keep(ModelCodec codec) {
    if (trial_.size() < hunk_bytes_ && (best_codec_ == kRaw || trial_.size() < best_.size())) {
      std::swap(best_, trial_);
      best_codec_ = codec;
    }
  }

  // ECC flags, length of the sector stream, sector stream, subcode stream.
  void code_cd(const std::uint8_t* hunk, bool audio) {
    const std::uint32_t frames = hunk_bytes_ / kFrame;
    const std::uint32_t flag_bytes = (frames + 7) / 8, width = hunk_bytes_ < 65536 ? 2 : 3;
    Bytes head(flag_bytes, 0);
    sectors_.resize(std::size_t{frames} * kSector);
    subcode_.resize(std::size_t{frames} * kSubcode);
    for (std::uint32_t i = 0; i < frames; ++i) {
      const std::uint8_t* frame = hunk + std::size_t{i} * kFrame;
      std::uint8_t* sector = sectors_.data() + std::size_t{i} * kSector;
      std::memcpy(sector, frame, kSector);
      std::memcpy(subcode_.data() + std::size_t{i} * kSubcode, frame + kSector, kSubcode);
      if (ecc_rebuildable(frame)) {
        head[i / 8] = static_cast<std::uint8_t>(head[i / 8] | 1u << (i % 8));
        std::memset(sector, 0, 12);
        std::memset(sector + 2076, 0, kSector - 2076);
      }
    }
    Bytes sub;
    if (!encoders_.deflate_raw(subcode_.data(), subcode_.size(), sub)) return;
    for (ModelCodec codec : {kLz, kZl}) {
      trial_ = head;
      trial_.resize(flag_bytes + width);
      const bool ok = codec == kLz ? encoders_.lzma_raw(sectors_.data(), sectors_.size(), trial_)
                                   : encoders_.deflate_raw(sectors_.data(), sectors_.size(), trial_);
      const std::size_t length = trial_.size() - flag_bytes - width;
      if (!ok || length >= (std::size_t{1} << (8 * width))) continue;
      for (std::uint32_t k = 0; k < width; ++k)
        trial_[flag_bytes + k] = static_cast<std::uint8_t>(length >> (8 * (width - 1 - k)));
      trial_.insert(trial_.end(), sub.begin(), sub.end());
      keep(codec);
    }
    if (!audio) return;
    // The big-endian samples as stored, in blocks of frames × 588 halved down to at most 2352.
    std::uint32_t block = frames * 588;
    while (block > 2352) block /= 2;
    samples_.resize(sectors_.size() / 2);
    for (std::size_t i = 0; i < samples_.size(); ++i)
      samples_[i] = static_cast<std::int16_t>(hunk[i / (kSector / 2) * kFrame + i % (kSector / 2) * 2] << 8 |
                                              hunk[i / (kSector / 2) * kFrame + i % (kSector / 2) * 2 + 1]);
    trial_.clear();
    if (!encoders_.flac_frames(samples_.data(), samples_.size() / 2, block, trial_)) return;
    trial_.insert(trial_.end(), sub.begin(), sub.end());
    keep(kFl);
  }

  std::uint32_t hunk_bytes_;
  Encoders encoders_;
  Bytes best_, trial_, sectors_, subcode_;
  std::vector<std::int32_t> samples_;
  ModelCodec best_codec_ = kRaw;
};

struct ModelResult {
  double seconds = 0;
  std::uint64_t payload_bytes = 0;  // stored hunks, compressed or raw
  std::array<std::uint64_t, 5> counts{};
  std::uint32_t max_length = 0;  // of a compressed payload
  std::uint64_t check_failures = 0;
  bool read_failed = false;
};

struct DigestHash {
  std::size_t operator()(const std::array<std::uint8_t, 20>& d) const {
    std::size_t h;
    std::memcpy(&h, d.data(), sizeof h);
    return h;
  }
};

// Runs `work(thread, index)` for index 0 to n - 1 on kThreads threads, indexes handed out in turn.
void on_threads(std::uint64_t n, const std::function<void(unsigned, std::uint64_t)>& work) {
  std::atomic<std::uint64_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < kThreads; ++t)
    pool.emplace_back([&, t] {
      for (std::uint64_t i; (i = next.fetch_add(1)) < n;) work(t, i);
    });
  for (std::thread& th : pool) th.join();
}

// The model over the whole disc: read every hunk and find the copies, then
// compress each first occurrence, on kThreads threads. With `check`, each
// payload is also decoded by this project's decoders and compared.
ModelResult run_model(const Disc& disc, bool check) {
  ModelResult r;
  const double t0 = bench::now();
  const HunkSource source(disc);
  const std::uint64_t hunks = source.hunks(), hunk_bytes = disc.hunk_bytes;
  std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[hunks * hunk_bytes]);
  std::vector<std::array<std::uint8_t, 20>> digests(hunks);
  std::atomic<bool> read_failed{!source.ok()};
  on_threads(hunks, [&](unsigned, std::uint64_t i) {
    std::uint8_t* h = data.get() + i * hunk_bytes;
    if (!source.fill(i, h)) read_failed = true;
    encoding_sha1(h, hunk_bytes, digests[i].data());
  });
  std::vector<std::uint8_t> codec(hunks, kCopy);
  std::vector<std::uint32_t> length(hunks, 0);
  std::vector<std::uint64_t> firsts;
  {
    std::unordered_map<std::array<std::uint8_t, 20>, std::uint64_t, DigestHash> seen;
    for (std::uint64_t i = 0; i < hunks; ++i)
      if (seen.emplace(digests[i], i).second) firsts.push_back(i);
  }
  std::vector<std::unique_ptr<ModelCoder>> coders;
  std::vector<kchd*> decoders;
  std::vector<Bytes> decoded;
  for (unsigned t = 0; t < kThreads; ++t) {
    coders.push_back(std::make_unique<ModelCoder>(disc.hunk_bytes));
    if (check) {
      decoders.push_back(kchd_new());
      decoders.back()->info.hunk_bytes = disc.hunk_bytes;
      decoded.emplace_back(hunk_bytes);
    }
  }
  std::atomic<std::uint64_t> failures{0};
  const char* const* names = disc.cd() ? kCdCodecNames : kIsoCodecNames;
  on_threads(firsts.size(), [&](unsigned t, std::uint64_t k) {
    const std::uint64_t i = firsts[k];
    const std::uint8_t* h = data.get() + i * hunk_bytes;
    const auto [c, n] = coders[t]->code(h, disc.cd(), source.audio(i));
    codec[i] = c;
    length[i] = n;
    if (check && c != kRaw) {
      const Bytes& p = coders[t]->payload();
      const std::int32_t e = kchd_detail::kchd_decompress(decoders[t], tag_of(names[c]), p.data(),
                                                          static_cast<std::uint32_t>(p.size()), decoded[t].data(),
                                                          static_cast<std::uint32_t>(hunk_bytes));
      if (e != 0 || std::memcmp(decoded[t].data(), h, hunk_bytes) != 0) ++failures;
    }
  });
  r.seconds = bench::now() - t0;
  for (kchd* h : decoders) kchd_free(h);
  for (std::uint64_t i = 0; i < hunks; ++i) {
    ++r.counts[codec[i]];
    r.payload_bytes += length[i];
    if (codec[i] < kRaw) r.max_length = std::max(r.max_length, length[i]);
  }
  r.check_failures = failures;
  r.read_failed = read_failed;
  return r;
}

std::uint32_t bit_width(std::uint64_t v) {
  std::uint32_t n = 0;
  while (v >> n) ++n;
  return n;
}

// What an image adds to its hunks' payloads, estimated: the 124-byte header;
// the metadata (16 bytes of entry header, plus a one-byte DVD marker, or for
// each CD track its track text, about 100 bytes); the compressed map's 16-byte
// header, about 32 bytes of code-length table, and per hunk: compressed, a
// type code (about 2 bits), its length and a 16-bit CRC; raw, the type and the
// CRC; a copy, the type and the index of the hunk it copies.
std::uint64_t overhead_estimate(const Disc& disc, const ModelResult& m) {
  const std::uint64_t metadata = disc.cd() ? disc.tracks.size() * (16 + 100) : 16 + 1;
  const std::uint64_t compressed = m.counts[kLz] + m.counts[kZl] + m.counts[kFl];
  const std::uint64_t hunks = compressed + m.counts[kRaw] + m.counts[kCopy];
  const std::uint64_t bits = compressed * (2 + bit_width(m.max_length) + 16) + m.counts[kRaw] * (2 + 16) +
                             m.counts[kCopy] * (2 + bit_width(hunks));
  return 124 + metadata + 16 + 32 + (bits + 7) / 8;
}

// ---------------------------------------------------------------------------
// pack's images

struct ImageFacts {
  std::uint64_t file_bytes = 0, payload_bytes = 0;
  std::vector<std::string> names;  // codec names of kinds 0..3, then "raw", "copy"
  std::vector<std::uint64_t> counts;
  bool ok = false;
};

std::string tag_name(std::uint32_t t) {
  std::string s;
  for (int k = 3; k >= 0; --k) s += static_cast<char>(t >> (8 * k));
  return s;
}

// The image's map, read with this project's library: hunks of each kind and
// the bytes stored for them.
ImageFacts read_map(const std::string& path) {
  ImageFacts f;
  f.file_bytes = size_of(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return f;
  kchd* h = kchd_new();
  kchd_request request{};
  Bytes buffer;
  std::int32_t r;
  while ((r = kchd_open_step(h, &request)) == KCHD_NEED) {
    buffer.resize(request.length);
    if (!read_exact(fd, request.offset, buffer.data(), request.length) ||
        kchd_feed_at(h, request.offset, request.tag, buffer.data(), request.length) != 0) {
      r = -1;
      break;
    }
  }
  close(fd);
  if (r == KCHD_OK && kchd_info(h)->version == 5) {
    const struct kchd_info* info = kchd_info(h);
    for (std::uint32_t c : info->compressors) f.names.push_back(c ? tag_name(c) : "");
    f.names.push_back("raw");
    f.names.push_back("copy");
    f.counts.assign(6, 0);
    for (std::uint32_t i = 0; i < info->hunk_count; ++i) {
      const kchd_map_entry& e = h->map[i];
      if (e.kind <= 5) ++f.counts[e.kind];
      if (e.kind <= 4) f.payload_bytes += e.length;
    }
    f.ok = true;
  }
  kchd_free(h);
  return f;
}

// Compares the files' bytes, one after another, with the file at `path`;
// the offset of the first difference in `at`.
bool same_bytes(const std::vector<std::string>& originals, const std::string& path, std::uint64_t& at) {
  std::ifstream other(path, std::ios::binary);
  Bytes theirs;
  at = 0;
  bool same = static_cast<bool>(other);
  stream_files(originals, [&](const std::uint8_t* p, std::size_t n) {
    theirs.resize(n);
    other.read(reinterpret_cast<char*>(theirs.data()), static_cast<std::streamsize>(n));
    const std::size_t got = static_cast<std::size_t>(other.gcount());
    const auto diff = std::mismatch(p, p + std::min(n, got), theirs.data());
    at += static_cast<std::uint64_t>(diff.first - p);
    same = same && got == n && diff.first == p + n;
    return same;
  });
  return same && other.peek() == std::char_traits<char>::eof();
}

int g_failures = 0;

void check_failed(const std::string& what) {
  ++g_failures;
  std::fprintf(stderr, "\n*** CHECK FAILED: %s ***\n\n", what.c_str());
  std::printf("*** CHECK FAILED: %s ***\n", what.c_str());
  std::fflush(stdout);
}

// info and verify succeed, and extract gives back the input's bytes.
void check_image(const Options& o, const Disc& disc, const std::string& image, const std::string& out_dir) {
  const std::string log = out_dir + "/check.out", err = out_dir + "/check.err";
  if (run({o.tool, "info", image}, log, err) != 0) return check_failed("chd-tool info " + image + ": " + first_line(err));
  if (run({o.tool, "verify", "-j", "2", image}, log, err) != 0)
    return check_failed("chd-tool verify " + image + ": " + first_line(err));
  std::string extracted;
  int status;
  if (disc.cd()) {
    const std::string cue = out_dir + "/extracted.cue";
    extracted = out_dir + "/extracted.bin";
    status = run({o.tool, "extract", "-j", "2", "--cue", cue, image}, log, err);
    fs::remove(cue);
  } else {
    extracted = out_dir + "/extracted.iso";
    status = run({o.tool, "extract", "-j", "2", image, extracted}, log, err);
  }
  if (status != 0) {
    fs::remove(extracted);
    return check_failed("chd-tool extract " + image + ": " + first_line(err));
  }
  std::uint64_t at = 0;
  const bool same = same_bytes(disc.inputs(), extracted, at);
  fs::remove(extracted);
  if (!same) check_failed("extract of " + image + " differs from the input at byte " + std::to_string(at));
}

struct PackVariant {
  std::string label;
  std::vector<std::string> options;
  std::string skipped;  // why, when it was
  bool failed = false;
  std::vector<double> seconds;
  std::vector<std::uint64_t> sizes;
  ImageFacts facts;
};

void run_pack(const Options& o, const Disc& disc, PackVariant& v, const std::string& out_dir,
              std::set<std::string>& checked) {
  if (!v.skipped.empty() || v.failed) return;
  const std::string image = out_dir + "/" + disc.key + (v.options.empty() ? "-default" : "-best") + ".chd";
  std::vector<std::string> args = {o.tool, "pack", "-j", "2"};
  args.insert(args.end(), v.options.begin(), v.options.end());
  args.insert(args.end(), {disc.cd() ? "--cue" : "--iso", disc.cd() ? disc.cue : disc.iso, image});
  const std::string err = out_dir + "/pack.err";
  fs::remove(image);
  const double t0 = bench::now();
  const int status = run(args, out_dir + "/pack.out", err);
  const double seconds = bench::now() - t0;
  if (status == 2 && !v.options.empty() && v.seconds.empty()) {
    v.skipped = "chd-tool refuses " + v.options[0] + " (usage error: " + first_line(err) + ")";
    std::printf("  %s skipped: %s\n", v.label.c_str(), v.skipped.c_str());
    return;
  }
  if (status != 0) {
    v.failed = true;
    check_failed(v.label + " exited with status " + std::to_string(status) + ": " + first_line(err));
    return;
  }
  v.seconds.push_back(seconds);
  v.sizes.push_back(size_of(image));
  std::printf("  %-12s %8.2f s  %14llu bytes\n", v.label.c_str(), seconds, static_cast<unsigned long long>(v.sizes.back()));
  std::fflush(stdout);
  // Check each distinct image once.
  const std::string digest = sha1_of({image});
  if (checked.insert(digest).second) {
    check_image(o, disc, image, out_dir);
    v.facts = read_map(image);
    if (!v.facts.ok) check_failed("the map of " + image + " cannot be read");
  }
  fs::remove(image);
}

// ---------------------------------------------------------------------------
// Report

std::string range_of(const std::vector<double>& v, const char* format) {
  const bench::Stats s = bench::stats(v);
  char buf[128], lo[32], hi[32], med[32];
  std::snprintf(med, sizeof med, format, s.median);
  std::snprintf(lo, sizeof lo, format, s.low);
  std::snprintf(hi, sizeof hi, format, s.high);
  std::snprintf(buf, sizeof buf, "%s [%s - %s]", med, lo, hi);
  return buf;
}

std::string shares(const std::vector<std::string>& names, const std::vector<std::uint64_t>& counts) {
  std::uint64_t total = 0;
  for (std::uint64_t c : counts) total += c;
  std::string s;
  for (std::size_t k = 0; k < counts.size(); ++k) {
    if (names[k].empty() && counts[k] == 0) continue;
    char buf[64];
    std::snprintf(buf, sizeof buf, "  %s %.1f%% (%llu)", names[k].c_str(),
                  total ? 100.0 * static_cast<double>(counts[k]) / static_cast<double>(total) : 0.0,
                  static_cast<unsigned long long>(counts[k]));
    s += buf;
  }
  return s;
}

std::string verdict(bool met) { return met ? "met" : "NOT met"; }

void report(const Disc& disc, const std::vector<PackVariant>& variants, const std::vector<ModelResult>& model,
            std::uint64_t overhead, int rounds) {
  const std::uint64_t model_size = model[0].payload_bytes + overhead;
  std::vector<double> model_seconds;
  for (const ModelResult& m : model) model_seconds.push_back(m.seconds);
  const auto hunks = (disc.logical_bytes + disc.hunk_bytes - 1) / disc.hunk_bytes;
  std::printf("\n== %s: %.1f MB of input, %llu hunks of %u bytes; %d round%s on -j 2 (wall clock, shared 2-core "
              "machine: median [range])\n",
              disc.title.c_str(), static_cast<double>(disc.input_bytes) / kMB, static_cast<unsigned long long>(hunks),
              disc.hunk_bytes, rounds, rounds == 1 ? "" : "s");
  for (const std::string& n : disc.notes) std::printf("   %s\n", n.c_str());
  std::printf("   %-13s %14s %8s %8s   %-26s %s\n", "", "image bytes", "x input", "x model", "seconds", "x model time");
  std::vector<double> default_time_ratio;
  double default_size_ratio = 0, best_size_ratio = 0;
  for (const PackVariant& v : variants) {
    if (!v.skipped.empty() || v.seconds.empty()) {
      std::printf("   %-13s %s\n", v.label.c_str(), !v.skipped.empty() ? ("skipped: " + v.skipped).c_str() : "FAILED");
      continue;
    }
    std::vector<double> ratios;
    for (std::size_t r = 0; r < v.seconds.size() && r < model_seconds.size(); ++r)
      ratios.push_back(v.seconds[r] / model_seconds[r]);
    const std::uint64_t size = v.sizes[v.sizes.size() / 2];
    const double size_ratio = static_cast<double>(size) / static_cast<double>(model_size);
    std::printf("   %-13s %14llu %8.4f %8.4f   %-26s %s%s\n", v.label.c_str(), static_cast<unsigned long long>(size),
                static_cast<double>(size) / static_cast<double>(disc.input_bytes), size_ratio,
                range_of(v.seconds, "%.2f").c_str(), range_of(ratios, "%.3f").c_str(),
                std::all_of(v.sizes.begin(), v.sizes.end(), [&](std::uint64_t s) { return s == size; })
                    ? ""
                    : "  (sizes varied between rounds)");
    if (v.options.empty()) {
      default_size_ratio = size_ratio;
      default_time_ratio = ratios;
    } else {
      best_size_ratio = size_ratio;
    }
  }
  std::printf("   %-13s %14llu %8.4f %8.4f   %-26s %s\n", "model", static_cast<unsigned long long>(model_size),
              static_cast<double>(model_size) / static_cast<double>(disc.input_bytes), 1.0,
              range_of(model_seconds, "%.2f").c_str(), "1");
  std::printf("   model size = payloads %llu + estimated overhead %llu (header, metadata, map)\n",
              static_cast<unsigned long long>(model[0].payload_bytes), static_cast<unsigned long long>(overhead));
  for (const PackVariant& v : variants)
    if (v.facts.ok)
      std::printf("   %s overhead: file %llu - payloads %llu = %llu\n", v.label.c_str(),
                  static_cast<unsigned long long>(v.facts.file_bytes),
                  static_cast<unsigned long long>(v.facts.payload_bytes),
                  static_cast<unsigned long long>(v.facts.file_bytes - v.facts.payload_bytes));
  std::printf("   targets: pack size <= 1.00x model: %s (%.4f)", verdict(default_size_ratio > 0 && default_size_ratio <= 1.0).c_str(),
              default_size_ratio);
  if (best_size_ratio > 0) {
    std::printf("; --best size <= 0.98x model: %s (%.4f)", verdict(best_size_ratio <= 0.98).c_str(), best_size_ratio);
  } else {
    std::printf("; --best size <= 0.98x model: not measured");
  }
  if (!default_time_ratio.empty()) {
    const double t = bench::stats(default_time_ratio).median;
    std::printf("; pack time <= 0.67x model: %s (median %.3f)", verdict(t <= 0.67).c_str(), t);
  }
  std::printf("\n   hunks by codec:\n");
  for (const PackVariant& v : variants)
    if (v.facts.ok) std::printf("     %-13s%s\n", v.label.c_str(), shares(v.facts.names, v.facts.counts).c_str());
  const char* const* names = disc.cd() ? kCdCodecNames : kIsoCodecNames;
  std::printf("     %-13s%s\n", "model",
              shares(std::vector<std::string>(names, names + 5),
                     std::vector<std::uint64_t>(model[0].counts.begin(), model[0].counts.end()))
                  .c_str());
  std::fflush(stdout);
}

void bench_disc(const Options& o, const Disc& disc) {
  const std::string out_dir = o.work + "/out";
  fs::create_directories(out_dir);
  // The inputs read once, so that the first command does not pay for the disk.
  stream_files(disc.inputs(), [](const std::uint8_t*, std::size_t) { return true; });
  std::printf("\n%s: %s (%.1f MB)\n", disc.title.c_str(), disc.cd() ? disc.cue.c_str() : disc.iso.c_str(),
              static_cast<double>(disc.input_bytes) / kMB);
  if (o.check_model) {
    const ModelResult m = run_model(disc, true);
    if (m.check_failures || m.read_failed)
      check_failed("the model's payloads: " + std::to_string(m.check_failures) + " do not decode to their hunk");
    else
      std::printf("  model payloads decoded by this project's decoders: all equal to their hunks\n");
  }
  std::vector<PackVariant> variants = {{"pack", {}, "", false, {}, {}, {}}, {"pack --best", {"--best"}, "", false, {}, {}, {}}};
  std::vector<ModelResult> model;
  std::set<std::string> checked;
  for (int r = 0; r < o.rounds; ++r) {
    std::printf(" round %d\n", r + 1);
    for (PackVariant& v : variants) run_pack(o, disc, v, out_dir, checked);
    model.push_back(run_model(disc, false));
    if (model.back().read_failed) check_failed("the model could not read " + disc.key);
    std::printf("  %-12s %8.2f s  %14llu bytes of payload\n", "model", model.back().seconds,
                static_cast<unsigned long long>(model.back().payload_bytes));
    std::fflush(stdout);
  }
  report(disc, variants, model, overhead_estimate(disc, model[0]), o.rounds);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (access(o.tool.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s: not found\n", o.tool.c_str());
    return 2;
  }
  fs::create_directories(o.work);
  std::printf("chd-tool: %s; work folder: %s\n", o.tool.c_str(), o.work.c_str());
  std::vector<Disc> discs;
  if (o.iso) {
    Disc d;
    if (build_iso_disc(o, d)) discs.push_back(d);
    else check_failed("the ISO could not be built");
  }
  for (bool mode2 : {false, true}) {
    if (!(mode2 ? o.mode2 : o.cd)) continue;
    Disc d;
    if (build_cd_disc(o, mode2, d)) discs.push_back(d);
    else check_failed(std::string("the ") + (mode2 ? "Mode 2" : "mixed-mode") + " CD could not be built");
  }
  for (const Disc& d : discs) bench_disc(o, d);
  if (g_failures) {
    std::printf("\n%d check%s FAILED\n", g_failures, g_failures == 1 ? "" : "s");
    return 1;
  }
  return 0;
}
