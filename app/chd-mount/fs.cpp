/*
 * Answers the kernel's requests for a read-only mount from one Served, which every callback
 * reaches through the FUSE context. Path lookups go through its tree, whose nodes give an index
 * into its files. Opening a file stores that index in the handle, and reads then go by the handle
 * to the file and fetch bytes through the hunk cache. The cache must therefore be set before the
 * first read arrives.
 */
#include "fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace chd_mount {
namespace {

// Nothing in the mount ever changes: the kernel may keep names, attributes
// and file pages as long as it likes.
constexpr double kForever = 86400.0;
constexpr unsigned long kBlock = 2048;

Served& served() { return *static_cast<Served*>(fuse_get_context()->private_data); }

void* init(fuse_conn_info*, fuse_config* config) {
  config->kernel_cache = 1;
  config->entry_timeout = kForever;
  config->attr_timeout = kForever;
  config->negative_timeout = kForever;
  // libfuse replaces the context's private_data with this return value, so returning anything else
  // would break served() in every later callback.
  return fuse_get_context()->private_data;
}

int getattr(const char* path, struct stat* st, fuse_file_info*) {
  const Served& s = served();
  const Node* node = s.tree.find(path);
  if (!node) return -ENOENT;
  std::memset(st, 0, sizeof *st);
  st->st_uid = s.uid;
  st->st_gid = s.gid;
  st->st_mtim = st->st_atim = st->st_ctim = s.mtime;
  st->st_blksize = kBlock;
  if (node->directory) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
  } else {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(s.files[node->file].size());
    // st_blocks counts 512-byte units whatever st_blksize says, rounded up: 2049 bytes give 5.
    st->st_blocks = static_cast<blkcnt_t>((s.files[node->file].size() + 511) / 512);
  }
  return 0;
}

int readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  const Node* node = served().tree.find(path);
  if (!node) return -ENOENT;
  if (!node->directory) return -ENOTDIR;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  // Offset 0 in each fill call hands over the whole listing in one pass, so the incoming offset
  // can be ignored. A nonzero result means the buffer takes no more.
  for (const std::string& name : node->children)
    if (fill(buffer, name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0))) break;
  return 0;
}

int open(const char* path, fuse_file_info* fi) {
  const Node* node = served().tree.find(path);
  if (!node) return -ENOENT;
  if (node->directory) return -EISDIR;
  // O_TRUNC is tested separately because it can accompany O_RDONLY.
  if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC)) return -EROFS;
  fi->fh = node->file;
  fi->keep_cache = 1;
  return 0;
}

int read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  Served& s = served();
  const app::DiscFile& file = s.files[fi->fh];
  const std::uint64_t total = file.size();
  if (offset < 0) return -EINVAL;
  if (static_cast<std::uint64_t>(offset) >= total) return 0;
  // The offset is below total here, so the subtraction cannot wrap. INT_MAX keeps the count within
  // the int returned: at offset 900 of a 1000-byte file, a 4096-byte request yields 100.
  const std::uint64_t n = std::min<std::uint64_t>({size, total - static_cast<std::uint64_t>(offset), INT_MAX});
  app::ReadError error;
  const app::LogicalReader from_cache = [&s](std::uint64_t at, std::uint8_t* into, std::uint64_t length,
                                              app::ReadError& e) { return s.cache->read(at, into, length, e); };
  // A hunk that does not decode fails this read and nothing else.
  if (app::read_disc_file(from_cache, file, static_cast<std::uint64_t>(offset), reinterpret_cast<std::uint8_t*>(buffer), n,
                          error) != 0)
    return -EIO;
  return static_cast<int>(n);
}

int statfs(const char*, struct statvfs* st) {
  const Served& s = served();
  std::memset(st, 0, sizeof *st);
  std::uint64_t bytes = 0;
  for (const app::DiscFile& f : s.files) bytes += f.size();
  st->f_bsize = st->f_frsize = kBlock;
  // Rounded up, so 2049 bytes count as 2 blocks; the free counts stay zero from the memset.
  st->f_blocks = (bytes + kBlock - 1) / kBlock;
  st->f_files = s.files.size();
  st->f_namemax = 255;
  st->f_flag = ST_RDONLY;
  return 0;
}

fuse_operations make_operations() {
  fuse_operations ops{};
  ops.init = init;
  ops.getattr = getattr;
  ops.readdir = readdir;
  ops.open = open;
  ops.read = read;
  ops.statfs = statfs;
  return ops;
}

}  // namespace

const fuse_operations& operations() {
  static const fuse_operations ops = make_operations();
  return ops;
}

}  // namespace chd_mount
