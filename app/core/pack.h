// Packing a disc into a compressed version 5 image: the hunks of a source
// (an ISO file, or CD frames built from a CUE sheet's BIN files) are
// compressed on N threads, one coder each, and stored in order by one
// writer into a temporary file renamed at the end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cue.h"
#include "image.h"

namespace app {

// Where hunks come from: fills hunk `index` (hunk_bytes, zero-padded past
// the logical end); thread-safe. False with a reason when a read fails.
class HunkSource {
 public:
  virtual ~HunkSource() = default;
  virtual bool fill(std::uint64_t index, std::uint8_t* into, std::string& why) const = 0;
  std::uint64_t logical_bytes = 0;
  std::uint32_t hunk_bytes = 0, unit_bytes = 0;
};

// An ISO image: 2048-byte sectors, `hunk_bytes` a multiple of 2048.
std::unique_ptr<HunkSource> iso_source(const std::string& path, std::uint32_t hunk_bytes, Failure& failure);
// CD frames of 2448 bytes (sector data, 96 zero subcode bytes), each track
// padded to a multiple of 4 frames, audio stored big-endian; 8 frames a hunk.
std::unique_ptr<HunkSource> cd_source(const std::vector<CueTrack>& tracks, Failure& failure);

struct PackMetadata {
  std::uint32_t tag;
  std::uint8_t flags;
  std::string payload;
};

struct PackResult {
  std::uint32_t usage[6] = {};  // hunks per map type: codecs 0-3, uncompressed, copies
  std::uint64_t file_bytes = 0;
};

// Codec tags from a comma-separated list of up to four names; false when a
// name is unknown.
bool codec_list(const std::string& text, std::array<std::uint32_t, 4>& tags);

bool pack(const HunkSource& source, const std::array<std::uint32_t, 4>& codecs,
          const std::vector<PackMetadata>& metadata, unsigned threads, const std::string& out_path, PackResult& result,
          Failure& failure);

}  // namespace app
