// Packing a disc into a compressed version 5 image: the hunks of a source
// (an ISO file, or CD frames built from a CUE sheet's BIN files) are
// compressed on N threads, one coder each, and stored in order by one
// writer into a temporary file renamed at the end.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cue.h"
#include "image.h"

namespace app {

// Where hunks come from: fills hunk `index` (hunk_bytes, zero-padded past
// the logical end); thread-safe. False with `failure` filled (its exit status:
// 2 for an input file that cannot be read, 1 for a source image that is
// damaged) when a read fails.
class HunkSource {
 public:
  virtual ~HunkSource() = default;
  virtual bool fill(std::uint64_t index, std::uint8_t* into, Failure& failure) const = 0;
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

// How hard the encoders try: their low levels, their default levels, or their
// highest levels with every per-hunk search that pays.
enum class Effort : std::uint8_t { kFast, kNormal, kBest };

struct PackOptions {
  std::array<std::uint32_t, 4> codecs{};
  Effort effort = Effort::kNormal;
  unsigned threads = 1;
  bool verify = true;            // decode the written image and compare its raw SHA-1 before the rename
  const char* label = "pack";    // the progress line's name
  // Called with the temporary file once it is complete, before it is
  // verified and renamed; false, with its failure filled, drops the file.
  std::function<bool(const std::string& written, Failure& failure)> before_commit;
};

// Codec tags from a comma-separated list of up to four names; false when a
// name is unknown.
bool codec_list(const std::string& text, std::array<std::uint32_t, 4>& tags);

// Decodes the image at `path` on up to `threads` threads and compares the
// SHA-1 of its logical bytes with the raw SHA-1 in its header, which the
// writer computed from the input hunks: false with exit status 1 and a reason
// naming `shown` when it does not open, does not decode or differs.
bool verify_packed(const std::string& path, const std::string& shown, unsigned threads, Failure& failure);

// Writes the image of `source` to `out_path` (through a temporary file renamed
// at the end). Exit status in `failure`: the source's for a failed read, 1 when
// the verification finds the written image differs, 2 otherwise.
bool pack(const HunkSource& source, const PackOptions& options, const std::vector<PackMetadata>& metadata,
          const std::string& out_path, PackResult& result, Failure& failure);

}  // namespace app
