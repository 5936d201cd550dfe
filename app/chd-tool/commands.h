// chd-tool's subcommands, one file each, over the shared program core.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc_layout.h"
#include "image.h"
#include "output.h"
#include "pack.h"
#include "pack_defaults.h"
#include "parallel.h"

namespace chd_tool {

struct Options {
  std::vector<std::string> operands;  // what follows the subcommand, options removed
  std::string parent;                 // --parent FILE
  std::string cue;                    // --cue FILE (extract)
  std::string split;                  // --split DIR (extract)
  std::string gdi;                    // --gdi DIR (extract), --gdi FILE (pack)
  unsigned threads = 0;               // -j N; 0 until chosen
  std::string iso;                    // --iso FILE (pack)
  std::string codecs;                 // --codecs LIST (pack, copy)
  std::uint32_t hunk = 0;             // --hunk BYTES (pack, copy); 0 for the default
  int effort = 1;                     // --fast 0, --best 2 (pack, copy)
  bool verify = true;                 // --no-verify clears it (pack, copy)
  bool check_crc = true;              // --no-crc clears it (all that read an image but pack)
};

// Each returns the process's exit status; errors are one line on standard error.
int info(const Options& options);
int verify(const Options& options);
int extract(const Options& options);
int extract_split(const Options& options);
int hashes(const Options& options);
int dat_check(const Options& options);
int pack(const Options& options);
int copy(const Options& options);
int extract_gdi(const Options& options);

// Settings of pack and copy from the command line: --codecs or the defaults
// for `kind`, effort, threads, verification. False with `failure` filled.
bool pack_options(const Options& options, app::DiscKind kind, app::PackOptions& settings, app::Failure& failure);

// Prints "chd-tool: MESSAGE" and returns the failure's exit status.
int report(const app::Failure& failure);
// Which hunk a failed read stopped at, where it lies and why ("hunk 12
// (bytes ...): CRC-16 mismatch"). `handle` is any open handle of the image.
std::string damage_text(const kchd* handle, const app::ReadError& error);
// What a checksum failure adds: the option for images with wrong CRCs.
extern const char* const kNoCrcHint;
// What a failed read of IMAGE means: the hunk it stopped at (where it lies)
// and why. `handle` is any open handle of the image.
app::Failure read_failure(const std::string& path, const kchd* handle, const app::ReadError& error);
// Chunks for reading on several threads: whole hunks, about 1 MiB, so that
// no two threads decode the same hunk.
std::uint64_t logical_chunk(const struct kchd_info& info);
// The threads worth starting for `total` bytes in chunks: no more than chunks.
unsigned thread_count(const Options& options, std::uint64_t total, std::uint64_t chunk);
// Chunks of a view of 2352-byte sectors from frames of `frame_bytes`. Chunk
// boundaries fall inside hunks here; large chunks keep the hunks that two
// threads both decode rare.
std::uint64_t sector_chunk(const struct kchd_info& info, std::uint32_t frame_bytes);
// Whether `b` names the same file as `a`: writing over the image (or its
// parent) would destroy what is being read.
bool same_file(const std::string& a, const std::string& b);
// Reads `view` on the pool's threads into `out` (a progress line on a terminal).
int write_view(app::HandlePool& pool, const std::string& image_path, const app::View& view,
               std::uint64_t chunk, app::AtomicOutput& out);

}  // namespace chd_tool
