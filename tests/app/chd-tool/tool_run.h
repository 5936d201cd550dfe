// chd-tool and chd-reader run as subprocesses by the copy and GDI tests, and
// the checks their refusals share.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "chd_image.h"
#include "test_support.h"

namespace testsupport::tool_run {

namespace fs = std::filesystem;

inline ProcessResult chd_tool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{built_program("app/chd-tool/chd-tool").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_process(argv);
}

inline std::string err_of(const ProcessResult& r) { return std::string(r.err.begin(), r.err.end()); }

// The names in `dir`, sorted.
inline std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A refusal: the exit status, one line on standard error naming the reason,
// and the folder as it was.
inline void expect_refused(const std::vector<std::string>& args, int status, const std::string& reason,
                           const fs::path& dir) {
  const std::vector<std::string> before = listing(dir);
  const ProcessResult r = chd_tool(args);
  EXPECT_EQ(r.status, status);
  const std::string err = err_of(r);
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_NE(err.find(reason), std::string::npos) << err;
  EXPECT_EQ(listing(dir), before);
}

// What chd-reader serves for the first `n` bytes (it takes version 5 images of
// 2048- and 2448-byte units without a parent).
inline Bytes served(const fs::path& image, std::size_t n) {
  const ProcessResult r = run_process({built_program("app/chd-reader/chd-reader").string(), image.string()},
                                      chd::text("0 " + std::to_string(n) + "\n"));
  EXPECT_EQ(r.status, 0);
  const auto nl = std::find(r.out.begin(), r.out.end(), '\n');
  return Bytes(nl == r.out.end() ? nl : nl + 1, r.out.end());
}

}  // namespace testsupport::tool_run
