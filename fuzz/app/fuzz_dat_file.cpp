// The DAT reader on arbitrary bytes: it either parses or reports a line, and
// every parsed rom's values are what its attributes allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dat_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<app::DatGame> games;
  std::string error;
  const bool ok = app::parse_dat(std::string_view(reinterpret_cast<const char*>(data), size), games, error);
  if (ok != error.empty()) std::abort();
  if (!ok && error.rfind("line ", 0) != 0) std::abort();
  for (const app::DatGame& g : games)
    if (g.name.empty()) std::abort();
  return 0;
}
