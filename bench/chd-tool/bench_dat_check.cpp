// `chd-tool dat-check -j 2` over a folder of images against what people do
// without it: `chd-tool extract -j 2 --split` of each image, then sha1sum of
// the files written. Both sides run alternately in the same run, wall clock.
// The images are made here: CD images (a Mode 1 data track in "cdlz" hunks,
// LZMA from liblzma's fast preset, and audio tracks in "cdfl" hunks from
// libFLAC) and DVD images in "zstd" hunks from libzstd; the DAT lists their
// tracks' sizes, CRC-32s (zlib) and SHA-1s.
//
//   bench_dat_check [TOTAL_MB [ROUNDS]]     (defaults 1000, 3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_process.h"
#include "tool_images.h"

namespace {

using namespace testsupport;
using namespace testsupport::tool;
namespace fs = std::filesystem;

constexpr std::uint32_t kFramesPerHunk = 8, kCdHunk = kFrame * kFramesPerHunk, kDvdHunk = 16384;

using bench::now;
using bench::Stats;
using bench::stats;

// Runs a command through sh (for the pipeline side); exits on failure.
double run(const std::string& command) {
  const double t = now();
  bench::wait_ok(bench::spawn({"/bin/sh", "-c", command}), command);
  return now() - t;
}

std::string hex_of(const std::uint8_t* p, std::size_t n) {
  std::string h;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) std::snprintf(two, sizeof two, "%02x", p[i]), h += two;
  return h;
}

// One <rom/> line of the DAT for a file's bytes.
std::string rom(const std::string& name, const Bytes& b) {
  std::uint8_t sha[20];
  encoding_sha1(b.data(), b.size(), sha);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08lx", crc32(0, b.data(), static_cast<uInt>(b.size())));
  return "    <rom name=\"" + name + "\" size=\"" + std::to_string(b.size()) + "\" crc=\"" + crc + "\" sha1=\"" +
         hex_of(sha, 20) + "\"/>\n";
}

// Sector data and subcode of a hunk's frames as the CD codecs store them.
Bytes cd_payload(const Bytes& hunk, bool audio) {
  Bytes sectors, subcode;
  for (std::uint32_t i = 0; i < kFramesPerHunk; ++i) {
    sectors.insert(sectors.end(), hunk.begin() + i * kFrame, hunk.begin() + i * kFrame + kSector);
    subcode.insert(subcode.end(), hunk.begin() + i * kFrame + kSector, hunk.begin() + (i + 1) * kFrame);
  }
  const Bytes sub = peers::deflate_raw(subcode);
  if (audio) {
    const auto s = samples_of(sectors.data(), sectors.size(), true);
    Bytes out = peers::flac_frames(s.data(), s.size() / 2, 2352);
    out.insert(out.end(), sub.begin(), sub.end());
    return out;
  }
  const Bytes base = peers::lzma_raw(sectors, 32768, 1);
  Bytes out{0};  // no frame needs its ECC rebuilt
  chd::append_be(out, base.size(), 2);
  out.insert(out.end(), base.begin(), base.end());
  out.insert(out.end(), sub.begin(), sub.end());
  return out;
}

// A compressed image from per-hunk payloads (codec slot per hunk).
Bytes image_of(const std::vector<Bytes>& payloads, const std::vector<int>& slots, std::uint32_t hunk_bytes,
               std::uint32_t unit_bytes, std::uint64_t logical, const std::array<std::uint32_t, 4>& codecs,
               const std::vector<chd::Metadata>& metadata) {
  chd::MapSpec map;
  map.length_bits = 24;
  Bytes stored;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    map.symbols.push_back(slots[i]);
    map.hunks.push_back({slots[i], static_cast<std::uint32_t>(payloads[i].size())});
    stored.insert(stored.end(), payloads[i].begin(), payloads[i].end());
  }
  Bytes file = chd::compressed_image(map, hunk_bytes, unit_bytes, stored, 0, false, codecs);
  chd::put_be(file, 32, logical, 8);
  chd::put_be(file, 48, chd::append_metadata(file, metadata), 8);
  return file;
}

// A CD: one data track of `data_frames` Mode 1 frames with text-like user
// data, then `audio_tracks` audio tracks with a stored two-second pregap.
std::string make_cd(const fs::path& path, const std::string& game, std::uint32_t data_frames, int audio_tracks,
                    std::uint32_t audio_frames, std::uint32_t seed) {
  std::vector<Bytes> payloads;
  std::vector<int> slots;
  std::vector<chd::Metadata> metadata;
  std::string roms;
  Bytes hunk;
  std::uint64_t logical = 0;
  const int tracks = 1 + audio_tracks;
  for (int t = 0; t < tracks; ++t) {
    const bool audio = t > 0;
    const std::uint32_t frames = audio ? audio_frames : data_frames;  // multiples of 8: hunks hold one track
    Bytes file;
    for (std::uint32_t f = 0; f < frames; ++f) {
      Bytes frame(kFrame, 0);
      if (audio) {
        frame = audio_bytes(kFrame, seed++);
        std::fill(frame.begin() + kSector, frame.end(), 0);
      } else {
        std::fill(frame.begin() + 1, frame.begin() + 11, 0xFF);
        frame[15] = 1;
        const Bytes text = text_data(2048, seed++);
        std::copy(text.begin(), text.end(), frame.begin() + 16);
      }
      Bytes sector(frame.begin(), frame.begin() + kSector);
      if (audio)
        for (std::size_t i = 0; i + 1 < sector.size(); i += 2) std::swap(sector[i], sector[i + 1]);
      file.insert(file.end(), sector.begin(), sector.end());
      hunk.insert(hunk.end(), frame.begin(), frame.end());
      if (hunk.size() == kCdHunk) {
        payloads.push_back(cd_payload(hunk, audio));
        slots.push_back(audio ? 1 : 0);
        hunk.clear();
      }
    }
    logical += std::uint64_t{frames} * kFrame;
    metadata.push_back({chd::tag("CHT2"),
                        chd::text(chd::cd_track(t + 1, audio ? "AUDIO" : "MODE1_RAW", "NONE", frames, audio ? 150 : 0,
                                                audio ? "AUDIO" : "MODE1")),
                        1});
    roms += rom(game + " (Track " + std::to_string(t + 1) + ").bin", file);
  }
  write_file(path, image_of(payloads, slots, kCdHunk, kFrame, logical, {chd::tag("cdlz"), chd::tag("cdfl"), 0, 0}, metadata));
  return roms;
}

std::string make_dvd(const fs::path& path, const std::string& game, std::uint64_t bytes, std::uint32_t seed) {
  std::vector<Bytes> payloads;
  std::vector<int> slots;
  Bytes iso;
  iso.reserve(bytes);
  for (std::uint64_t at = 0; at < bytes; at += kDvdHunk) {
    const Bytes hunk = (at / kDvdHunk) % 3 == 2 ? binary_data(kDvdHunk, seed++) : text_data(kDvdHunk, seed++);
    iso.insert(iso.end(), hunk.begin(), hunk.end());
    payloads.push_back(peers::zstd_frame(hunk, 1));
    slots.push_back(0);
  }
  write_file(path, image_of(payloads, slots, kDvdHunk, 2048, iso.size(), {chd::tag("zstd"), 0, 0, 0},
                            {{chd::tag("DVD "), {}, 1}}));
  return rom(game + ".iso", iso);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t total_mb = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const fs::path dir = fs::temp_directory_path() / ("kchd-dat-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "images");
  std::printf("figures from a shared machine; %d alternating rounds, wall clock\n", rounds);

  // Half CD images of about 60 MB (a 30 MB data track, five 6 MB audio
  // tracks), half DVD images of about 150 MB.
  std::string dat = "<?xml version=\"1.0\"?>\n<datafile>\n";
  std::uint64_t made = 0;
  std::vector<std::string> images;
  for (int n = 0; made < total_mb * 1000000; ++n) {
    const std::string game = "Game " + std::to_string(n);
    const fs::path path = dir / "images" / (game + ".chd");
    std::string roms;
    if (n % 2 == 0) {
      roms = make_cd(path, game, 12800, 5, 2560, static_cast<std::uint32_t>(n) * 100000);
      made += (12800 + 5 * 2560) * std::uint64_t{kSector};
    } else {
      roms = make_dvd(path, game, 150ull * 1000000 / kDvdHunk * kDvdHunk, static_cast<std::uint32_t>(n) * 100000);
      made += 150ull * 1000000 / kDvdHunk * kDvdHunk;
    }
    dat += "  <game name=\"" + game + "\">\n" + roms + "  </game>\n";
    images.push_back(path.string());
  }
  dat += "</datafile>\n";
  write_file(dir / "set.dat", chd::text(dat));
  std::printf("%zu images, %.1f MB of track files, %.1f MB stored\n", images.size(), static_cast<double>(made) / 1e6,
              [&] {
                std::uint64_t s = 0;
                for (const auto& i : images) s += fs::file_size(i);
                return static_cast<double>(s) / 1e6;
              }());

  const std::string tool = KCHD_TOOL_PATH;
  const std::string check = tool + " dat-check -j 2 '" + (dir / "set.dat").string() + "' '" + (dir / "images").string() + "'";
  std::string extract;
  for (const std::string& i : images)
    extract += tool + " extract -j 2 --split '" + (dir / "out").string() + "' '" + i + "' && sha1sum '" +
               (dir / "out").string() + "'/* && rm -r '" + (dir / "out").string() + "' && ";
  extract += "true";
  run(check);  // warm the page cache; fails unless every image matched
  std::vector<double> ours, theirs, ratio;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(run(check));
    theirs.push_back(run(extract));
    ratio.push_back(theirs.back() / ours.back());
  }
  const Stats o = stats(ours), t = stats(theirs), q = stats(ratio);
  std::printf("  dat-check -j 2                 median %7.2f s (%7.2f - %7.2f)\n", o.median, o.low, o.high);
  std::printf("  extract -j 2 --split + sha1sum median %7.2f s (%7.2f - %7.2f)\n", t.median, t.low, t.high);
  std::printf("  speed-up: median %.2fx (per round %.2f - %.2f); target 2x\n", q.median, q.low, q.high);
  fs::remove_all(dir);
  return 0;
}
