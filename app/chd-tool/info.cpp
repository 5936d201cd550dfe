// chd-tool info: the image described as one JSON object on standard output.
#include <cstdio>

#include "commands.h"
#include "describe.h"

namespace chd_tool {

int info(const Options& options) {
  app::Failure failure;
  const auto image = app::Image::open(options.operands[0], options.parent, failure, true);
  if (!image) return report(failure);
  const std::string json = app::info_json(*image);
  if (std::fwrite(json.data(), 1, json.size(), stdout) != json.size() || std::fflush(stdout) != 0)
    return report({2, "standard output: write failed"});
  return 0;
}

}  // namespace chd_tool
