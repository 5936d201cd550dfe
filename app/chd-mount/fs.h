// The read-only file system a mount serves: what it needs to answer the
// kernel, and the FUSE operations over it (high-level libfuse 3 API).
#pragma once

#define FUSE_USE_VERSION 35
#include <fuse.h>
#include <sys/types.h>

#include <ctime>
#include <memory>
#include <vector>

#include "disc_files.h"
#include "hunk_cache.h"
#include "tree.h"

namespace chd_mount {

struct Served {
  explicit Served(std::vector<app::DiscFile> disc_files) : files(std::move(disc_files)), tree(files) {}
  const std::vector<app::DiscFile> files;
  const Tree tree;
  std::unique_ptr<app::HunkCache> cache;  // set once the serving process runs
  timespec mtime{};                        // the image's, for every file and folder
  uid_t uid = 0;
  gid_t gid = 0;
};

// The operations; each reaches the Served through the FUSE context.
const fuse_operations& operations();

}  // namespace chd_mount
