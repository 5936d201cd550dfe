// chd-tool: inspect, verify and extract CHD images (versions 1 to 5).
//
// The command line: a subcommand, its options and operands, checked here
// before the subcommand runs. The subcommands and options are listed in
// usage.cpp (chd-tool --help, chd-tool help SUBCOMMAND) and, at length, in
// the manual page chd-tool.1.in.
//
// Exit status: 0 success, 1 a damaged image (a hunk that does not decode, a
// checksum that differs), 2 a usage error or a file that cannot be read as an
// image.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "parallel.h"
#include "program_version.h"
#include "usage.h"

namespace {

constexpr unsigned kMaxThreads = 256;

// Returns the exit status for a usage error, so that main can print and leave in one return
// statement.
int usage_error(const std::string& message) {
  std::fprintf(stderr, "chd-tool: %s (chd-tool --help for usage)\n", message.c_str());
  return 2;
}

// Accepts only a whole decimal number from 1 to kMaxThreads and leaves `threads` alone otherwise.
// strtoul by itself would take "4x" as 4, an empty text as 0 and "-1" as a huge value; the tests
// on `end` and on the leading '-' refuse these.
bool parse_threads(const char* text, unsigned& threads) {
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || n == 0 || n > kMaxThreads) return false;
  threads = static_cast<unsigned>(n);
  return true;
}

// A number of bytes; which sizes suit the image is checked once its kind is known.
bool parse_hunk(const char* text, std::uint32_t& hunk) {
  char* end = nullptr;
  errno = 0;
  const unsigned long n = std::strtoul(text, &end, 10);
  // Where unsigned long has 64 bits, strtoul reports no overflow for 4294967296; the last test
  // refuses it, as the cast below would turn it into 0.
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || n == 0 || n > 0xFFFFFFFFul) return false;
  hunk = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

// Works in three stages: help and version requests, a loop that collects options and operands
// whatever the subcommand, then the checks of what fits that subcommand. The loop lets "verify
// --split DIR" through and the later checks refuse it, which is why options may stand before or
// after operands.
int main(int argc, char** argv) {
  // A closed pipe on standard output shows up as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return usage_error("no subcommand");
  const std::string command = argv[1];
  if (command == "-h" || command == "--help" || (command == "help" && argc == 2)) {
    std::fputs(chd_tool::tool_usage().c_str(), stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("chd-tool %s\n", app::kProgramVersion);
    return 0;
  }
  if (command == "help") {
    if (argc != 3) return usage_error("help takes one subcommand");
    const std::string text = chd_tool::command_usage(argv[2]);
    if (text.empty()) return usage_error("unknown subcommand " + std::string(argv[2]));
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  // The usage table doubles as the list of valid subcommands: a name without an entry there is
  // refused here, whatever branches exist below.
  if (chd_tool::command_usage(command).empty()) return usage_error("unknown subcommand " + command);
  chd_tool::Options options;
  bool options_end = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and moves i past it, so the loop does not read the value as an
    // option or operand. Null when the option came last.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    // An empty argument and a lone "-" count as operands, and so does anything after "--", even if
    // it starts with '-'.
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      options.operands.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "-h" || a == "--help") {
      std::fputs(chd_tool::command_usage(command).c_str(), stdout);
      return 0;
    } else if (a == "-j" || a.rfind("-j", 0) == 0 || a.rfind("--threads", 0) == 0) {
      // "-j 8" and "--threads 8" use the next argument, "--threads=8" skips 10 characters and
      // "-j8" skips 2. A word such as "--threadsx" matches none of these, leaves v null and ends
      // in the usage error.
      const char* v = nullptr;
      if (a == "-j" || a == "--threads") v = value();
      else if (a.rfind("--threads=", 0) == 0) v = argv[i] + 10;
      else if (a.rfind("-j", 0) == 0) v = argv[i] + 2;
      if (!v || !parse_threads(v, options.threads))
        return usage_error("-j needs a thread count from 1 to " + std::to_string(kMaxThreads));
    } else if (a == "--parent" || a.rfind("--parent=", 0) == 0) {
      const char* v = a == "--parent" ? value() : argv[i] + 9;
      if (!v || !*v) return usage_error("--parent needs a file");
      options.parent = v;
    } else if (a == "--gdi" || a.rfind("--gdi=", 0) == 0) {
      const char* v = a == "--gdi" ? value() : argv[i] + 6;
      if (!v || !*v) return usage_error("--gdi needs a folder (extract) or a sheet (pack)");
      options.gdi = v;
    } else if (a == "--cue" || a.rfind("--cue=", 0) == 0) {
      const char* v = a == "--cue" ? value() : argv[i] + 6;
      if (!v || !*v) return usage_error("--cue needs a file");
      options.cue = v;
    } else if (a == "--split" || a.rfind("--split=", 0) == 0) {
      const char* v = a == "--split" ? value() : argv[i] + 8;
      if (!v || !*v) return usage_error("--split needs a folder");
      options.split = v;
    } else if (a == "--best" || a == "--fast") {
      // Effort 1 means neither option was given, 0 is --fast and 2 is --best. Repeating the same
      // option is accepted; the opposite one finds a value that is neither 1 nor its own.
      const int effort = a == "--best" ? 2 : 0;
      if (options.effort != 1 && options.effort != effort) return usage_error("--best and --fast exclude each other");
      options.effort = effort;
    } else if (a == "--no-verify") {
      options.verify = false;
    } else if (a == "--no-crc") {
      options.check_crc = false;
    } else if (a == "--iso" || a == "--codecs" || a == "--hunk") {
      // These three take their value only as the next argument; "--iso=x" ends up as an unknown
      // option.
      const char* v = value();
      if (!v || !*v) return usage_error(a + " needs a value");
      if (a == "--iso") options.iso = v;
      else if (a == "--codecs") options.codecs = v;
      else if (!parse_hunk(v, options.hunk)) return usage_error("--hunk needs a number of bytes");
    } else {
      return usage_error("unknown option " + a);
    }
  }
  const bool threaded = command == "verify" || command == "extract" || command == "pack" || command == "copy" ||
                        command == "hashes" || command == "dat-check";
  // 0 stands for "no -j given", which parse_threads can never produce. The test has to come before
  // the default thread count is filled in, or each run of info would look as if -j had been used.
  if (options.threads != 0 && !threaded)
    return usage_error("-j applies to verify, extract, pack, copy, hashes and dat-check");
  if (!options.check_crc) {
    if (command == "pack" || command == "info")
      return usage_error("--no-crc applies to verify, extract, hashes, dat-check and copy");
    std::fprintf(stderr, "chd-tool: %s\n", app::no_crc_notice());
    // Changes the default for the whole process, so it must happen before a subcommand opens an
    // image.
    app::set_default_hunk_check(false);
  }
  // pack and copy are dealt with first because the check after them refuses the packing options
  // for the remaining subcommands.
  if (command == "pack") {
    if (options.threads == 0) options.threads = app::default_thread_count();
    if (!options.split.empty() || !options.parent.empty()) return usage_error("--split and --parent do not apply to pack");
    // Adds up how many of the three inputs were given: none gives 0 and two give 2, both refused.
    if (int{!options.iso.empty()} + int{!options.cue.empty()} + int{!options.gdi.empty()} != 1)
      return usage_error("pack takes one of --iso, --cue and --gdi");
    if (options.operands.size() != 1) return usage_error("pack takes one output file");
    return chd_tool::pack(options);
  }
  if (command == "copy") {
    if (options.threads == 0) options.threads = app::default_thread_count();
    if (!options.iso.empty() || !options.cue.empty() || !options.gdi.empty() || !options.split.empty())
      return usage_error("--iso, --cue, --gdi and --split do not apply to copy");
    if (options.operands.size() != 2) return usage_error("copy takes an image and an output file");
    return chd_tool::copy(options);
  }
  if (!options.iso.empty() || !options.codecs.empty() || options.hunk != 0 || options.effort != 1 || !options.verify)
    return usage_error("--iso, --codecs, --hunk, --best, --fast and --no-verify apply to pack and copy");
  if (options.threads == 0) options.threads = app::default_thread_count();
  if (!options.cue.empty() && command != "extract") return usage_error("--cue applies to extract");
  if (!options.gdi.empty() && (command != "extract" || !options.cue.empty()))
    return usage_error("--gdi applies to extract, without --cue");
  if (!options.split.empty() && command != "extract") return usage_error("--split applies to extract");
  if (!options.split.empty() && (!options.cue.empty() || !options.gdi.empty()))
    return usage_error("--split excludes --cue and --gdi");
  if (!options.parent.empty() && (command == "hashes" || command == "dat-check"))
    return usage_error("--parent applies to info, verify and extract");
  if (command == "hashes") {
    if (options.operands.empty()) return usage_error("hashes takes one or more images");
    return chd_tool::hashes(options);
  }
  if (command == "dat-check") {
    if (options.operands.size() < 2) return usage_error("dat-check takes a DAT file and images or folders");
    return chd_tool::dat_check(options);
  }

  // Only a plain extract names its output as a second operand; --cue, --split and --gdi carry the
  // output themselves. For info and verify those options were refused above, so they want one
  // image.
  const std::size_t want = command == "extract" && options.cue.empty() && options.split.empty() && options.gdi.empty() ? 2 : 1;
  if (options.operands.size() != want)
    return usage_error(command + (want == 2 ? " takes an image and an output file" : " takes one image"));
  if (command == "info") return chd_tool::info(options);
  if (command == "verify") return chd_tool::verify(options);
  if (!options.gdi.empty()) return chd_tool::extract_gdi(options);
  // Reached by elimination: of the names in the usage table only extract is left, with --cue and
  // --split passed on in the options. A new table entry without its own branch above would also
  // arrive here.
  return chd_tool::extract(options);
}
