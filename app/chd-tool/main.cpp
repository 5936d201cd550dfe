// chd-tool: inspect, verify and extract CHD images (versions 1 to 5).
//
//   chd-tool info [--parent FILE] IMAGE
//   chd-tool verify [-j N] [--no-crc] [--parent FILE] IMAGE
//   chd-tool extract [-j N] [--no-crc] [--parent FILE] IMAGE OUT
//   chd-tool extract [-j N] [--no-crc] [--parent FILE] --cue OUT.cue IMAGE
//   chd-tool extract [-j N] [--no-crc] [--parent FILE] --split DIR IMAGE
//   chd-tool extract [-j N] [--no-crc] [--parent FILE] --gdi DIR IMAGE
//   chd-tool hashes [-j N] [--no-crc] IMAGE...
//   chd-tool dat-check [-j N] [--no-crc] DAT IMAGE_OR_FOLDER...
//   chd-tool pack [-j N] [--codecs LIST] [--hunk BYTES] [--best|--fast] [--no-verify] --iso IN.iso OUT.chd
//   chd-tool pack [-j N] [--codecs LIST] [--hunk BYTES] [--best|--fast] [--no-verify] --cue IN.cue OUT.chd
//   chd-tool pack [-j N] [--codecs LIST] [--hunk BYTES] [--best|--fast] [--no-verify] --gdi IN.gdi OUT.chd
//   chd-tool copy [-j N] [--codecs LIST] [--hunk BYTES] [--best|--fast] [--no-verify] [--no-crc]
//                 [--parent FILE] IN.chd OUT.chd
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
#include <utility>

#include "commands.h"
#include "pack_defaults.h"
#include "parallel.h"

namespace {

constexpr const char* kUsage =
    "usage: chd-tool info [--parent FILE] IMAGE\n"
    "       chd-tool verify [-j N] [--no-crc] [--parent FILE] IMAGE\n"
    "       chd-tool extract [-j N] [--no-crc] [--parent FILE] IMAGE OUT\n"
    "       chd-tool extract [-j N] [--no-crc] [--parent FILE] --cue OUT.cue IMAGE\n"
    "       chd-tool extract [-j N] [--no-crc] [--parent FILE] --split DIR IMAGE\n"
    "       chd-tool extract [-j N] [--no-crc] [--parent FILE] --gdi DIR IMAGE\n"
    "       chd-tool hashes [-j N] [--no-crc] IMAGE...\n"
    "       chd-tool dat-check [-j N] [--no-crc] DAT IMAGE_OR_FOLDER...\n"
    "       chd-tool pack [-j N] [--codecs LIST] [--hunk BYTES] [--best|--fast] [--no-verify]\n"
    "                     (--iso IN.iso | --cue IN.cue | --gdi IN.gdi) OUT.chd\n"
    "       chd-tool copy [-j N] [--codecs LIST] [--hunk BYTES] [--best|--fast] [--no-verify]\n"
    "                     [--no-crc] [--parent FILE] IN.chd OUT.chd\n"
    "\n"
    "info     describes the image as one JSON object\n"
    "verify   decodes every hunk and compares the image's SHA-1s with its header\n"
    "extract  writes the logical bytes (a DVD's ISO) to OUT, or with --cue a CD's\n"
    "         tracks as OUT.bin and the CUE sheet OUT.cue, or with --gdi a GD-ROM's\n"
    "         tracks as DIR/trackNN.bin and .raw with the sheet DIR/IMAGE-NAME.gdi,\n"
    "         or with --split one\n"    "         file per track in DIR as disc databases list them, with NAME.cue\n"
    "hashes   size, CRC-32 and SHA-1 of every file extract --split would write,\n"
    "         as JSON lines, without writing them\n"
    "dat-check  matches images (folders: every *.chd in them) with the games of\n"
    "         an XML DAT file by their tracks' hashes; exit 0 when all match\n"
    "pack     compresses a DVD's ISO, a CD's BIN/CUE or a GD-ROM's GDI sheet and\n"
    "         track files into a new image, each hunk with the smallest of the codecs\n"
    "         (default {data} for an ISO, {cd} for a CD or GD-ROM); hunk\n"
    "         bytes whole 2048-byte sectors for an ISO (default 16384), whole\n"
    "         2448-byte frames for a CD or GD-ROM (default 19584); --best tries\n"
    "         harder (slower), --fast less; the written image is decoded and checked\n"
    "         before it is renamed into place, unless --no-verify\n"
    "copy     rewrites any image (versions 1 to 5; a child with --parent becomes\n"
    "         standalone) as a version 5 image of the same data and metadata, with\n"
    "         the codecs pack would choose for its kind unless --codecs; hunk bytes\n"
    "         the original's unless --hunk (whole frames for a CD or GD-ROM, whole\n"
    "         units otherwise); options as for pack\n"
    "-j N     decode (or compress) on N threads (default: one per processor)\n"
    "--no-crc do not compare each hunk with the CRC its map stores (verify,\n"
    "         extract, hashes, dat-check, copy): only for images whose writer\n"
    "         stored wrong CRCs, as damaged hunks then read as good data\n"
    "\n"
    "exit status: 0 success, 1 damaged image, 2 usage error or unreadable file\n";

constexpr unsigned kMaxThreads = 256;

// The usage text with the default codec lists in place of {data} and {cd}.
std::string usage() {
  std::string text = kUsage;
  for (const auto& [mark, kind] : {std::pair{"{data}", app::DiscKind::kOther}, std::pair{"{cd}", app::DiscKind::kCd}})
    text.replace(text.find(mark), std::char_traits<char>::length(mark), app::default_codecs(kind));
  return text;
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "chd-tool: %s (chd-tool --help for usage)\n", message.c_str());
  return 2;
}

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
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || n == 0 || n > 0xFFFFFFFFul) return false;
  hunk = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output shows up as a failed write, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return usage_error("no subcommand");
  const std::string command = argv[1];
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  chd_tool::Options options;
  bool options_end = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (options_end || a.empty() || a[0] != '-' || a == "-") {
      options.operands.push_back(a);
    } else if (a == "--") {
      options_end = true;
    } else if (a == "-j" || a.rfind("-j", 0) == 0 || a.rfind("--threads", 0) == 0) {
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
      const int effort = a == "--best" ? 2 : 0;
      if (options.effort != 1 && options.effort != effort) return usage_error("--best and --fast exclude each other");
      options.effort = effort;
    } else if (a == "--no-verify") {
      options.verify = false;
    } else if (a == "--no-crc") {
      options.check_crc = false;
    } else if (a == "--iso" || a == "--codecs" || a == "--hunk") {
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
  if (options.threads != 0 && !threaded)
    return usage_error("-j applies to verify, extract, pack, copy, hashes and dat-check");
  if (!options.check_crc) {
    if (command == "pack" || command == "info")
      return usage_error("--no-crc applies to verify, extract, hashes, dat-check and copy");
    std::fprintf(stderr, "chd-tool: %s\n", app::no_crc_notice());
    app::set_default_hunk_check(false);
  }
  if (command == "pack") {
    if (options.threads == 0) options.threads = app::default_thread_count();
    if (!options.split.empty() || !options.parent.empty()) return usage_error("--split and --parent do not apply to pack");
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

  const std::size_t want = command == "extract" && options.cue.empty() && options.split.empty() && options.gdi.empty() ? 2 : 1;
  if (command != "info" && command != "verify" && command != "extract")
    return usage_error("unknown subcommand " + command);
  if (options.operands.size() != want)
    return usage_error(command + (want == 2 ? " takes an image and an output file" : " takes one image"));
  if (command == "info") return chd_tool::info(options);
  if (command == "verify") return chd_tool::verify(options);
  if (!options.gdi.empty()) return chd_tool::extract_gdi(options);
  return chd_tool::extract(options);
}
