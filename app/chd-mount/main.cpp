// chd-mount: the disc inside a CHD image as ordinary read-only files, served
// through FUSE without extracting anything.
//
//   chd-mount [--parent FILE] [--no-crc] [-f] [-o FUSE_OPTIONS] IMAGE MOUNTPOINT
//
// Without -f it returns once the mount is ready and serves in the background;
// `fusermount3 -u MOUNTPOINT` unmounts (as do SIGINT and SIGTERM with -f).
// Exit status: 0 mounted (with -f: unmounted cleanly), 1 the file system
// failed while mounted, 2 nothing was mounted (a usage error, an image that
// cannot be opened, a bad mount point or FUSE option).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fs.h"
#include "parallel.h"
#include "program_version.h"

namespace {

constexpr const char* kUsage =
    "usage: chd-mount [--parent FILE] [--no-crc] [-f] [-o FUSE_OPTIONS] IMAGE MOUNTPOINT\n"
    "       chd-mount --help | --version\n"
    "\n"
    "Shows the disc inside IMAGE as read-only files at MOUNTPOINT: NAME.iso for a\n"
    "DVD; NAME.cue and NAME.bin (and NAME.iso of a data first track) for a CD;\n"
    "NAME.gdi and trackNN.bin/.raw for a GD-ROM; info.json for every image.\n"
    "\n"
    "--parent FILE  the parent image of a child image\n"
    "-f             stay in the foreground (SIGINT or SIGTERM unmounts)\n"
    "-o OPTIONS     mount options passed to FUSE (allow_other, ...)\n"
    "--no-crc       do not check version 5 hunks against their CRCs: for images\n"
    "               whose writer stored wrong CRCs; damaged hunks may then be\n"
    "               served as good data\n"
    "\n"
    "unmount with: fusermount3 -u MOUNTPOINT\n"
    "exit status: 0 mounted (with -f: unmounted cleanly), 1 the file system failed\n"
    "while mounted, 2 nothing mounted (usage, image, mount point or option error);\n"
    "the manual page chd-mount(1) has the details\n";

struct Options {
  std::string image, mountpoint, parent;
  std::vector<std::string> fuse_options;
  bool foreground = false;
  bool check_crc = true;
};

int fail(const std::string& message) {
  std::fprintf(stderr, "chd-mount: %s\n", message.c_str());
  return 2;
}

int usage_error(const std::string& message) { return fail(message + " (chd-mount --help for usage)"); }

// libfuse reports through a log function. Until the mount is up, its last
// message is kept, to become this program's one-line error; afterwards, in
// the foreground, messages go to standard error.
std::string g_fuse_message;
bool g_fuse_to_stderr = false;

void fuse_message(fuse_log_level, const char* format, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  std::string m = text;
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  if (m.rfind("fuse: ", 0) == 0) m.erase(0, 6);
  if (g_fuse_to_stderr) std::fprintf(stderr, "chd-mount: %s\n", m.c_str());
  else g_fuse_message = m;
}

// A value inside FUSE's comma-separated option list.
std::string option_value(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ',' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Parses the command line; returns -1 to go on, else the exit status.
int parse(int argc, char** argv, Options& o) {
  std::vector<std::string> operands;
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      operands.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("chd-mount %s\n", app::kProgramVersion);
      return 0;
    } else if (a == "-f") {
      o.foreground = true;
    } else if (a == "--no-crc") {
      o.check_crc = false;
    } else if (a == "-o" || a.rfind("-o", 0) == 0) {
      const char* v = a == "-o" ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 2;
      if (!v || !*v) return usage_error("-o needs mount options");
      o.fuse_options.push_back(v);
    } else if (a == "--parent" || a.rfind("--parent=", 0) == 0) {
      const char* v = a == "--parent" ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 9;
      if (!v || !*v) return usage_error("--parent needs a file");
      o.parent = v;
    } else {
      return usage_error("unknown option " + a);
    }
  }
  if (operands.size() != 2) return usage_error("takes an image and a mount point");
  o.image = operands[0];
  o.mountpoint = operands[1];
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (int status = parse(argc, argv, o); status >= 0) return status;

  struct stat mp {};
  if (stat(o.mountpoint.c_str(), &mp) != 0) return fail(o.mountpoint + ": " + std::strerror(errno));
  if (!S_ISDIR(mp.st_mode)) return fail(o.mountpoint + ": not a directory");

  if (!o.check_crc) {
    std::fprintf(stderr, "chd-mount: %s\n", app::no_crc_notice());
    app::set_default_hunk_check(false);
  }
  app::Failure failure;
  auto image = app::Image::open(o.image, o.parent, failure);
  if (!image) return fail(failure.message);
  std::vector<app::DiscFile> files;
  std::string why;
  if (!app::disc_files(*image, app::image_stem(o.image), files, why)) return fail(o.image + ": " + why);
  struct stat st {};
  if (stat(o.image.c_str(), &st) != 0) return fail(o.image + ": " + std::strerror(errno));

  // Decoding threads beside FUSE's: one handle each, one more for a request
  // thread that needs a hunk nobody is decoding yet.
  const unsigned threads = app::default_thread_count();
  auto pool = app::HandlePool::create(std::move(image), threads + 1, failure);
  if (!pool) return fail(failure.message);

  chd_mount::Served served(std::move(files));
  served.mtime = st.st_mtim;
  served.uid = getuid();
  served.gid = getgid();

  // Mount options: the user's, then read-only whatever they said.
  std::vector<std::string> args{"chd-mount", "-o",
                                "default_permissions,subtype=chd,fsname=" + option_value(app::image_stem(o.image))};
  for (const std::string& opt : o.fuse_options) args.insert(args.end(), {"-o", opt});
  args.insert(args.end(), {"-o", "ro"});
  std::vector<char*> arg_pointers;
  for (std::string& a : args) arg_pointers.push_back(a.data());
  fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(arg_pointers.size()), arg_pointers.data());

  fuse_set_log_func(fuse_message);
  fuse* f = fuse_new(&fargs, &chd_mount::operations(), sizeof(fuse_operations), &served);
  if (!f) return fail(g_fuse_message.empty() ? "bad FUSE options" : g_fuse_message);
  if (fuse_mount(f, o.mountpoint.c_str()) != 0) {
    fuse_destroy(f);
    return fail(o.mountpoint + ": " + (g_fuse_message.empty() ? "cannot mount" : g_fuse_message));
  }
  fuse_session* session = fuse_get_session(f);
  if (fuse_set_signal_handlers(session) != 0) {
    fuse_unmount(f);
    fuse_destroy(f);
    return fail("cannot set signal handlers");
  }
  // Without -f the process forks here; the parent returns once the mount is
  // in place, and the child serves. Threads are started only in the child.
  fuse_daemonize(o.foreground ? 1 : 0);
  g_fuse_to_stderr = o.foreground;

  app::HunkCacheSettings settings;
  settings.readahead_threads = threads;
  served.cache = std::make_unique<app::HunkCache>(std::move(pool), settings);

  fuse_loop_config config{};
  config.clone_fd = 0;
  config.max_idle_threads = 10;
  const int loop = fuse_loop_mt(f, &config);

  fuse_remove_signal_handlers(session);
  fuse_unmount(f);
  served.cache.reset();
  fuse_destroy(f);
  fuse_opt_free_args(&fargs);
  // A signal ends the loop with its number: that is a clean unmount.
  return loop < 0 ? 1 : 0;
}
