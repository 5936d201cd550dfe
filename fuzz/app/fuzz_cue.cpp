// CUE sheets as text from anywhere: parsing never crashes, and every track
// it accepts has sectors and a known mode.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<app::CueTrack> tracks;
  std::string why;
  // Files are looked for under a directory that does not exist, so only the
  // text decides; /dev/zero-like names are not regular files and are refused.
  if (app::parse_cue(text, "/nonexistent-cue-fuzz", tracks, why)) {
    for (const app::CueTrack& t : tracks)
      if (t.frames == 0 || (t.sector_bytes != 2048 && t.sector_bytes != 2352)) std::abort();
  }
  return 0;
}
