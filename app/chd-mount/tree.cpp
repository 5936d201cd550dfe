/*
 * Builds a map from absolute paths to nodes once, in the constructor; lookups afterwards only read
 * it, so the pointers they return last as long as the tree.
 */
#include "tree.h"

namespace chd_mount {

Tree::Tree(const std::vector<app::DiscFile>& files) {
  nodes_["/"].directory = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string path = "/" + files[i].path;
    // The first file at a path wins, and a folder already made there also keeps its place.
    if (nodes_.contains(path)) continue;
    // Every folder on the way, made as needed; a file in the way ends it.
    std::string parent = "/";
    bool blocked = false;
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      auto [it, added] = nodes_.try_emplace(folder);
      if (added) {
        it->second.directory = true;
        // The root's own slash is the separator, hence the special case: under "/split",
        // "/split/a.bin" is cut at 7, leaving "a.bin".
        nodes_[parent].children.push_back(folder.substr(parent.size() == 1 ? 1 : parent.size() + 1));
      } else if (!it->second.directory) {
        blocked = true;
        break;
      }
      parent = folder;
    }
    if (blocked) continue;
    Node& node = nodes_[path];
    node.file = i;
    nodes_[parent].children.push_back(path.substr(parent.size() == 1 ? 1 : parent.size() + 1));
  }
}

const Node* Tree::find(std::string_view path) const {
  auto it = nodes_.find(path);
  return it == nodes_.end() ? nullptr : &it->second;
}

}  // namespace chd_mount
