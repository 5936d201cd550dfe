// What the subcommands share: failure reports, chunk sizes and thread counts.
#include <algorithm>
#include <cstdio>

#include "commands.h"

namespace chd_tool {

// Hands back the failure's exit code, so a subcommand can print and leave with "return
// report(...)".
int report(const app::Failure& failure) {
  std::fprintf(stderr, "chd-tool: %s\n", failure.message.c_str());
  return failure.exit_code;
}

std::string damage_text(const kchd* handle, const app::ReadError& error) {
  const struct kchd_info& info = *kchd_info(handle);
  // The error's byte offset divided by the hunk size gives the hunk's number: offset 40000 with
  // 19584-byte hunks is hunk 2.
  const std::string hunk = app::describe_hunk(handle, static_cast<std::uint32_t>(error.offset / info.hunk_bytes));
  switch (error.status) {
    case KCHD_ERR_DATA: return hunk + " does not decode";
    case KCHD_ERR_CHECKSUM: return hunk + ": " + (info.version == 5 ? "CRC-16" : "CRC-32") + " mismatch";
    default: return hunk + ": " + app::describe_status(error.status);
  }
}

const char* const kNoCrcHint = " (--no-crc reads images whose writer stored wrong CRCs)";

app::Failure read_failure(const std::string& path, const kchd* handle, const app::ReadError& error) {
  // A file that cannot be read exits with 2; other read errors count as damage and exit with 1.
  if (error.status == app::kFileError) return {2, path + ": " + app::describe_status(error.status)};
  return {1, path + ": " + damage_text(handle, error) + (error.status == KCHD_ERR_CHECKSUM ? kNoCrcHint : "")};
}

// The most whole hunks that fit in 1 MiB, but at least one: 19584-byte hunks give 53 of them,
// 1037952 bytes.
std::uint64_t logical_chunk(const struct kchd_info& info) {
  const std::uint64_t hunks = info.hunk_bytes >= (1u << 20) ? 1 : (1u << 20) / info.hunk_bytes;
  return hunks * info.hunk_bytes;
}

// The frames of 64 hunks, counted at 2352 bytes each: 19584-byte hunks of 2448-byte frames give
// 512 frames, 1204224 bytes.
std::uint64_t sector_chunk(const struct kchd_info& info, std::uint32_t frame_bytes) {
  return std::max<std::uint64_t>(1, 64 * std::uint64_t{info.hunk_bytes} / frame_bytes) * 2352;
}

unsigned thread_count(const Options& options, std::uint64_t total, std::uint64_t chunk) {
  // Rounds up, so a partial last chunk counts: 10 bytes in chunks of 4 make 3.
  const std::uint64_t chunks = (total + chunk - 1) / chunk;
  return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(options.threads, chunks)));
}

}  // namespace chd_tool
