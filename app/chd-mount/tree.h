// The mount's directory tree: the disc files at their paths, and the folders
// those paths imply. Free of FUSE, so that it can be tested on its own.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "disc_files.h"

namespace chd_mount {

struct Node {
  bool directory = false;
  std::size_t file = 0;               // index into the files (a file's node)
  std::vector<std::string> children;  // names, in listing order (a folder's node)
};

class Tree {
 public:
  // Paths are relative ("game.bin", "split/game (Track 1).bin"); the root is "/".
  // A path that repeats an earlier one, or names a folder, is left out.
  explicit Tree(const std::vector<app::DiscFile>& files);
  // The node at an absolute path ("/", "/game.bin"), or null.
  const Node* find(std::string_view path) const;

 private:
  std::map<std::string, Node, std::less<>> nodes_;
};

}  // namespace chd_mount
