// chd-tool dat-check DAT IMAGE_OR_FOLDER...: for every image (a folder's
// *.chd files, searched through its subfolders), one line naming the game
// whose files its tracks are, by size, CRC-32 and SHA-1 with names aside:
//   PATH: match "GAME"
//   PATH: partial "GAME": track 2 differs; "GAME (Track 3).bin" missing
//   PATH: unknown
//   PATH: damaged: hunk 12 does not decode
// then a summary. Exit status 0 when every image matched a game, 1 otherwise,
// 2 when the DAT cannot be read or is not a DAT.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "commands.h"
#include "dat_file.h"
#include "image_hashes.h"

namespace chd_tool {
namespace {

namespace fs = std::filesystem;

bool ends_with_ci(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if ((s[s.size() - suffix.size() + i] | 0x20) != suffix[i]) return false;
  return true;
}

// The games' files that an image's tracks stand for: not the CUE or GDI
// sheet, which describes the tracks rather than being one.
bool is_sheet(const app::DatRom& rom) { return ends_with_ci(rom.name, ".cue") || ends_with_ci(rom.name, ".gdi"); }

bool rom_matches(const FileHashes& f, const app::DatRom& rom) {
  if (!rom.has_size || rom.size != f.size || (!rom.has_crc && !rom.has_sha1)) return false;
  if (rom.has_crc && rom.crc32 != f.crc32) return false;
  return !rom.has_sha1 || rom.sha1 == f.sha1;
}

struct Index {
  const std::vector<app::DatGame>* games = nullptr;
  std::vector<std::size_t> track_roms;  // per game
  std::multimap<std::uint64_t, std::pair<std::size_t, std::size_t>> by_size;  // size → game, rom
};

Index index_of(const std::vector<app::DatGame>& games) {
  Index index;
  index.games = &games;
  for (std::size_t g = 0; g < games.size(); ++g) {
    std::size_t n = 0;
    for (std::size_t r = 0; r < games[g].roms.size(); ++r) {
      const app::DatRom& rom = games[g].roms[r];
      if (is_sheet(rom)) continue;
      ++n;
      if (rom.has_size) index.by_size.emplace(rom.size, std::make_pair(g, r));
    }
    index.track_roms.push_back(n);
  }
  return index;
}

std::string track_label(const FileHashes& f) { return f.track ? "track " + std::to_string(f.track) : f.name; }

// One line for a hashed image.
std::string verdict(const Index& index, const std::vector<FileHashes>& files, bool& matched) {
  matched = false;
  // Games any track matches a file of.
  std::vector<std::size_t> candidates;
  for (const FileHashes& f : files) {
    const auto [from, to] = index.by_size.equal_range(f.size);
    for (auto it = from; it != to; ++it)
      if (rom_matches(f, (*index.games)[it->second.first].roms[it->second.second])) candidates.push_back(it->second.first);
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  if (candidates.empty()) return "unknown";

  // Pair tracks with a game's files, each file used once; equal hashes make
  // equal classes, so pairing in order finds the most pairs. The best game
  // pairs the most tracks, then leaves the fewest files over.
  std::size_t best = 0, best_pairs = 0;
  std::vector<int> best_track_rom;
  for (const std::size_t g : candidates) {
    const app::DatGame& game = (*index.games)[g];
    std::vector<bool> used(game.roms.size(), false);
    std::vector<int> track_rom(files.size(), -1);
    std::size_t pairs = 0;
    for (std::size_t t = 0; t < files.size(); ++t)
      for (std::size_t r = 0; r < game.roms.size(); ++r)
        if (!used[r] && !is_sheet(game.roms[r]) && rom_matches(files[t], game.roms[r])) {
          used[r] = true;
          track_rom[t] = static_cast<int>(r);
          ++pairs;
          break;
        }
    const bool better = best_track_rom.empty() || pairs > best_pairs ||
                        (pairs == best_pairs && index.track_roms[g] < index.track_roms[best]);
    if (better) best = g, best_pairs = pairs, best_track_rom = track_rom;
  }
  const app::DatGame& game = (*index.games)[best];
  const std::string quoted = "\"" + game.name + "\"";
  if (best_pairs == files.size() && best_pairs == index.track_roms[best]) {
    matched = true;
    return "match " + quoted;
  }
  std::vector<std::string> unpaired_tracks, unpaired_roms;
  for (std::size_t t = 0; t < files.size(); ++t)
    if (best_track_rom[t] < 0) unpaired_tracks.push_back(track_label(files[t]));
  for (std::size_t r = 0; r < game.roms.size(); ++r)
    if (!is_sheet(game.roms[r]) &&
        std::find(best_track_rom.begin(), best_track_rom.end(), static_cast<int>(r)) == best_track_rom.end())
      unpaired_roms.push_back(game.roms[r].name);
  std::string details;
  auto add = [&details](const std::string& s) { details += (details.empty() ? "" : "; ") + s; };
  const std::size_t differ = std::min(unpaired_tracks.size(), unpaired_roms.size());
  for (std::size_t i = 0; i < differ; ++i) add(unpaired_tracks[i] + " differs");
  for (std::size_t i = differ; i < unpaired_roms.size(); ++i) add("\"" + unpaired_roms[i] + "\" missing");
  for (std::size_t i = differ; i < unpaired_tracks.size(); ++i) add(unpaired_tracks[i] + " not in the game");
  return "partial " + quoted + ": " + details;
}

// A folder's *.chd files, through its subfolders, in name order.
bool images_in(const std::string& folder, std::vector<std::string>& paths) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code type_error;
    if (it->is_regular_file(type_error) && ends_with_ci(it->path().filename().string(), ".chd"))
      found.push_back(it->path().string());
  }
  std::sort(found.begin(), found.end());
  paths.insert(paths.end(), found.begin(), found.end());
  return !found.empty();
}

}  // namespace

int dat_check(const Options& options) {
  const std::string& dat_path = options.operands[0];
  std::string text;
  {
    std::ifstream in(dat_path, std::ios::binary);
    std::error_code ec;
    if (!in || fs::is_directory(dat_path, ec)) return report({2, dat_path + ": cannot be read"});
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return report({2, dat_path + ": cannot be read"});
  }
  std::vector<app::DatGame> games;
  std::string error;
  if (!app::parse_dat(text, games, error)) return report({2, dat_path + ": not a DAT file: " + error});
  const Index index = index_of(games);

  std::vector<std::string> paths;
  bool all_matched = true;
  for (std::size_t i = 1; i < options.operands.size(); ++i) {
    const std::string& operand = options.operands[i];
    std::error_code ec;
    if (!fs::is_directory(operand, ec)) {
      paths.push_back(operand);
    } else if (!images_in(operand, paths)) {
      std::printf("%s: no .chd files\n", operand.c_str());
      all_matched = false;
    }
  }

  std::size_t counts[4] = {};  // match, partial, unknown, damaged
  hash_images(paths, options.threads, [&](const ImageHashes& h) {
    std::string line;
    bool matched = false;
    if (!h.ok) {
      // The failure names the image first; what follows is the reason.
      std::string why = h.failure.message;
      if (why.rfind(h.path + ": ", 0) == 0) why.erase(0, h.path.size() + 2);
      line = (h.failure.exit_code == 1 ? "damaged: " : "unreadable: ") + why;
      ++counts[3];
    } else {
      line = verdict(index, h.files, matched);
      ++counts[matched ? 0 : line.rfind("partial", 0) == 0 ? 1 : 2];
    }
    all_matched = all_matched && matched;
    std::printf("%s: %s\n", h.path.c_str(), line.c_str());
    std::fflush(stdout);
  });
  std::printf("%zu image%s: %zu matched, %zu partial, %zu unknown, %zu damaged or unreadable\n", paths.size(),
              paths.size() == 1 ? "" : "s", counts[0], counts[1], counts[2], counts[3]);
  if (std::ferror(stdout) || std::fflush(stdout) != 0) return report({2, "standard output: write failed"});
  return all_matched ? 0 : 1;
}

}  // namespace chd_tool
