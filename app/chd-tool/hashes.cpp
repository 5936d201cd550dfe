// chd-tool hashes IMAGE...: one JSON line per file that extract --split would
// write (its name, size, CRC-32 and SHA-1), no file written. An image that
// cannot be read is reported on standard error and the others still hashed.
#include <algorithm>
#include <cstdio>

#include "commands.h"
#include "describe.h"
#include "image_hashes.h"

namespace chd_tool {
namespace {

// A JSON string of UTF-8 text: quotes, backslashes and control bytes escaped.
std::string json_text(const std::string& s) {
  std::string out(1, '"');
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char e[8];
      std::snprintf(e, sizeof e, "\\u%04x", u);
      out += e;
    } else {
      out += c;
    }
  }
  return out + '"';
}

}  // namespace

int hashes(const Options& options) {
  int status = 0;
  hash_images(options.operands, options.threads, [&](const ImageHashes& h) {
    if (!h.ok) {
      status = std::max(status, report(h.failure));
      return;
    }
    for (const FileHashes& f : h.files)
      std::printf("{\"image\":%s,\"name\":%s,\"size\":%llu,\"crc32\":\"%s\",\"sha1\":\"%s\"}\n", json_text(h.path).c_str(),
                  json_text(f.name).c_str(), static_cast<unsigned long long>(f.size), crc_hex(f.crc32).c_str(),
                  app::hex(f.sha1.data(), 20).c_str());
    std::fflush(stdout);
  });
  if (std::ferror(stdout)) return report({2, "standard output: write failed"});
  return status;
}

}  // namespace chd_tool
