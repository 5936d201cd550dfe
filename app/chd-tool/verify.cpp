// chd-tool verify: decodes every hunk (each checked against the CRC its map
// stores, unless --no-crc), lists every hunk that fails, and compares the
// SHA-1 of the logical data with the header's raw SHA-1, and the overall
// SHA-1 with the header's (versions 4 and 5). Versions 1 to 3 carry no
// checksum comparable this way.
#include <cstdio>
#include <cstring>
#include <vector>

#include "commands.h"
#include "describe.h"
#include "encoding_sha1.h"
#include "parallel.h"
#include "output.h"

namespace chd_tool {
int verify(const Options& options) {
  const std::string& path = options.operands[0];
  app::Failure failure;
  auto image = app::Image::open(path, options.parent, failure);
  if (!image) return report(failure);
  const struct kchd_info info = image->info();
  auto pool = app::HandlePool::create(std::move(image), thread_count(options, info.logical_bytes, logical_chunk(info)),
                                      failure);
  if (!pool) return report(failure);

  std::uint8_t raw[20];
  app::ReadError error;
  std::vector<app::ReadError> damaged;
  const kchd* handle = pool->at(0).handle();
  if (app::logical_sha1(*pool, info.logical_bytes, logical_chunk(info), "verify", raw, error, &damaged) !=
      app::Ordered::kDone)
    return report(read_failure(path, handle, error));
  if (!damaged.empty()) {
    bool crc = false;
    for (const app::ReadError& d : damaged) {
      std::fprintf(stderr, "chd-tool: %s: %s\n", path.c_str(), damage_text(handle, d).c_str());
      crc = crc || d.status == KCHD_ERR_CHECKSUM;
    }
    return report({1, path + ": damaged: " + std::to_string(damaged.size()) + " of " + std::to_string(info.hunk_count) +
                          " hunks" + (crc ? kNoCrcHint : "")});
  }

  const std::string hunks = std::to_string(info.hunk_count) + (info.hunk_count == 1 ? " hunk" : " hunks");
  if (info.version < 4) {
    std::printf("%s: %s decoded%s; version %u: the header checksum was not compared\n", path.c_str(), hunks.c_str(),
                info.version == 3 ? " with their CRC-32s" : "", info.version);
    return 0;
  }
  if (std::memcmp(raw, info.raw_sha1, 20) != 0)
    return report({1, path + ": raw SHA-1 mismatch: the data gives " + app::hex(raw, 20) + ", the header has " +
                          app::hex(info.raw_sha1, 20)});
  std::uint8_t overall[20];
  app::overall_sha1(pool->at(0).handle(), raw, overall);
  if (std::memcmp(overall, info.sha1, 20) != 0)
    return report({1, path + ": SHA-1 mismatch: data and metadata give " + app::hex(overall, 20) +
                          ", the header has " + app::hex(info.sha1, 20)});
  std::printf("%s: intact: %s decoded, raw SHA-1 %s and SHA-1 %s match the header\n", path.c_str(), hunks.c_str(),
              app::hex(raw, 20).c_str(), app::hex(overall, 20).c_str());
  return 0;
}

}  // namespace chd_tool
