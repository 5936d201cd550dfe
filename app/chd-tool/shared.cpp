// What the subcommands share: failure reports, chunk sizes and thread counts.
#include <algorithm>
#include <cstdio>

#include "commands.h"

namespace chd_tool {

int report(const app::Failure& failure) {
  std::fprintf(stderr, "chd-tool: %s\n", failure.message.c_str());
  return failure.exit_code;
}

app::Failure read_failure(const std::string& path, const struct kchd_info& info, const app::ReadError& error) {
  const std::uint64_t hunk = error.offset / info.hunk_bytes;
  const std::string where = path + ": hunk " + std::to_string(hunk);
  switch (error.status) {
    case app::kFileError: return {2, path + ": " + app::describe_status(error.status)};
    case KCHD_ERR_DATA: return {1, where + " does not decode"};
    case KCHD_ERR_CHECKSUM: return {1, where + ": CRC-32 mismatch"};
    default: return {1, where + ": " + app::describe_status(error.status)};
  }
}

std::uint64_t logical_chunk(const struct kchd_info& info) {
  const std::uint64_t hunks = info.hunk_bytes >= (1u << 20) ? 1 : (1u << 20) / info.hunk_bytes;
  return hunks * info.hunk_bytes;
}

std::uint64_t sector_chunk(const struct kchd_info& info, std::uint32_t frame_bytes) {
  return std::max<std::uint64_t>(1, 64 * std::uint64_t{info.hunk_bytes} / frame_bytes) * 2352;
}

unsigned thread_count(const Options& options, std::uint64_t total, std::uint64_t chunk) {
  const std::uint64_t chunks = (total + chunk - 1) / chunk;
  return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(options.threads, chunks)));
}

}  // namespace chd_tool
