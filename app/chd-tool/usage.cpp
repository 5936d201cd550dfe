// chd-tool's usage texts, one entry per subcommand; see usage.h.
#include "usage.h"

#include <string_view>
#include <utility>
#include <vector>

#include "pack_defaults.h"

namespace chd_tool {
namespace {

// Option lines several subcommands share.
constexpr std::string_view kThreads = "-j N            decode on N threads (1 to 256; default: one per processor)\n";
// Like the other shared pieces, this ends in a newline, since join puts nothing between its parts.
// The text column starts at character 16, and continuation lines are indented to match it.
constexpr std::string_view kParent = "--parent FILE   the parent image of a child image\n";
// Belongs in the texts of verify, extract, hashes, dat-check and copy, the same five that main
// accepts --no-crc for; a change to one list needs the other.
constexpr std::string_view kNoCrc =
    "--no-crc        do not check version 5 hunks against their CRCs: for images\n"
    "                whose writer stored wrong CRCs; damaged hunks may then be\n"
    "                taken for good data\n";
// Used by pack and copy, the two subcommands main lets these options through for. Both write their
// own -j line, because the shared one speaks of decoding only.
constexpr std::string_view kPacking =
    "--best, --fast  try harder (slower, a little smaller), or less\n"
    "--no-verify     do not decode and compare the written image before the rename\n";

// The views point at string literals, which live as long as the program. The text is an owned
// string because join assembles it at run time; a view of that temporary would dangle.
struct Command {
  // Compared exactly with the first argument, so this is the spelling the user has to type.
  std::string_view name;
  // Must end in a newline, also after its last line. synopsis_lines cuts at newlines, and a
  // missing last one would make `end` npos, send `from` back to 0 and keep the loop from ending.
  // Continuation lines of one long synopsis carry their own extra indent.
  std::string_view synopsis;  // lines without "usage: "
  // Has no newline of its own, as tool_usage adds it. The {data} and {cd} marks are not replaced
  // here, only in what command_usage returns.
  std::string_view summary;   // one line for the tool's usage
  std::string text;           // what it does, options, exit status
};

// Lets a table entry mix literals with the shared option lines, which the compiler's joining of
// adjacent literals cannot do with string_view constants. Separators and blank lines have to be
// part of the pieces.
std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const std::string_view p : parts) out += p;
  return out;
}

// The single table behind both usage functions and, through command_usage, behind main's test for
// a known subcommand. Its order is the order of the tool's usage text. An option added to main's
// parser has to be described here by hand, as nothing ties the two together.
const std::vector<Command>& commands() {
  // Built on the first call and kept until exit, so callers may hold references into it. Later
  // calls cost no more than returning the reference.
  static const std::vector<Command> table{
      {"info", "chd-tool info [--parent FILE] IMAGE\n", "describes the image as one JSON object",
       join({"Prints one JSON object: version, sizes, codecs, stored size and ratio, the\n"
             "header's checksums, the tracks and the metadata entries.\n\n",
             kParent,
             "\nexit status: 0 described, 1 a damaged header, map or metadata, 2 a usage\n"
             "error or a file that cannot be read as an image\n"})},
      {"verify", "chd-tool verify [-j N] [--no-crc] [--parent FILE] IMAGE\n",
       "decodes every hunk and compares the image's SHA-1s with its header",
       join({"Decodes every hunk, checking it against its CRC where the image keeps one,\n"
             "and compares the SHA-1 of the data (and of data and metadata) with the\n"
             "header's (versions 4 and 5); one line on standard output when intact.\n\n",
             kThreads, kNoCrc, kParent,
             "\nexit status: 0 intact, 1 damaged (a hunk that does not decode, a CRC or\n"
             "SHA-1 that differs, stored bytes missing), 2 a usage error or a file that\n"
             "cannot be read as an image\n"})},
      {"extract",
       "chd-tool extract [-j N] [--no-crc] [--parent FILE] IMAGE OUT\n"
       "chd-tool extract [-j N] [--no-crc] [--parent FILE] --cue OUT.cue IMAGE\n"
       "chd-tool extract [-j N] [--no-crc] [--parent FILE] --split DIR IMAGE\n"
       "chd-tool extract [-j N] [--no-crc] [--parent FILE] --gdi DIR IMAGE\n",
       "writes the disc out: its bytes or ISO, BIN/CUE, a file per track, GDI",
       join({"Writes the logical bytes (a DVD's ISO) to OUT; with --cue a CD's tracks as\n"
             "OUT.bin and the sheet OUT.cue; with --split one file per track in DIR as disc\n"
             "databases list them, \"NAME (Track N).bin\" with NAME.cue (NAME.iso for an\n"
             "image without CD tracks); with --gdi a GD-ROM's tracks as DIR/trackNN.bin and\n"
             ".raw with the sheet DIR/NAME.gdi. Files are written under temporary names and\n"
             "renamed when complete.\n\n"
             "--cue OUT.cue   a CD image as OUT.bin and OUT.cue\n"
             "--split DIR     one file per track in DIR, and NAME.cue\n"
             "--gdi DIR       a GD-ROM image as DIR/NAME.gdi and its track files\n",
             kThreads, kNoCrc, kParent,
             "\nexit status: 0 written, 1 a damaged image, 2 a usage error, a file that\n"
             "cannot be read as an image, an image of the wrong kind for --cue or --gdi,\n"
             "or an output that cannot be written\n"})},
      {"hashes", "chd-tool hashes [-j N] [--no-crc] IMAGE...\n",
       "size, CRC-32 and SHA-1 of every file extract --split would write",
       join({"Prints one JSON line per file that extract --split would write (image, name,\n"
             "size, crc32, sha1) without writing anything. An image that cannot be read\n"
             "is reported on standard error and the others are still hashed.\n\n",
             kThreads, kNoCrc,
             "\nexit status: 0 every image hashed, 1 an image was damaged, 2 an image could\n"
             "not be read as one (or a usage error)\n"})},
      {"dat-check", "chd-tool dat-check [-j N] [--no-crc] DAT IMAGE_OR_FOLDER...\n",
       "matches images with the games of an XML DAT file by their tracks' hashes",
       join({"Reads an XML DAT (<game> or <machine> with <rom name size crc sha1>), takes\n"
             "every *.chd file under each folder, and prints one line per image: match\n"
             "\"GAME\", partial \"GAME\" with the tracks that differ or are missing, unknown,\n"
             "damaged or unreadable; then a summary line. Names do not matter, hashes do.\n\n",
             kThreads, kNoCrc,
             "\nexit status: 0 every image matched, 1 otherwise (also a folder without\n"
             "images), 2 a DAT that cannot be read or is malformed, or a usage error\n"})},
      {"pack",
       "chd-tool pack [-j N] [--codecs LIST] [--hunk BYTES] [--best|--fast] [--no-verify]\n"
       "              (--iso IN.iso | --cue IN.cue | --gdi IN.gdi) OUT.chd\n",
       "compresses a DVD's ISO, a CD's BIN/CUE or a GD-ROM's GDI into an image",
       join({"Compresses each hunk with every codec of the list and keeps the smallest\n"
             "payload; decodes the written image and compares it with the input before\n"
             "renaming it into place.\n\n"
             "--iso IN.iso    a DVD's ISO (2048-byte sectors)\n"
             "--cue IN.cue    a CD's CUE sheet and the BIN files it names\n"
             "--gdi IN.gdi    a GD-ROM's GDI sheet and its track files\n"
             "--codecs LIST   up to four of lzma, zlib, zstd, huff, flac, cdlz, cdzl, cdzs\n"
             "                and cdfl (default for an ISO: {data};\n"
             "                for a CD or GD-ROM: {cd})\n"
             "--hunk BYTES    whole 2048-byte sectors for an ISO (default 16384), whole\n"
             "                2448-byte frames for a CD or GD-ROM (default 19584); at most\n"
             "                524288\n",
             kPacking,
             "-j N            compress on N threads (1 to 256; default: one per processor)\n"
             "\nexit status: 0 written, 1 the written image failed its check, 2 a usage\n"
             "error, bad input or an output that cannot be written; a failure leaves no\n"
             "output behind\n"})},
      {"copy",
       "chd-tool copy [-j N] [--codecs LIST] [--hunk BYTES] [--best|--fast] [--no-verify]\n"
       "              [--no-crc] [--parent FILE] IN.chd OUT.chd\n",
       "rewrites any image (versions 1 to 5) as a version 5 image of the same data",
       join({"Rewrites IN.chd as a version 5 image of the same data and metadata (a child\n"
             "given its --parent becomes standalone), with the codecs pack would choose for\n"
             "its kind unless --codecs. The hunk is the original's unless --hunk: whole\n"
             "2448-byte frames for a CD or GD-ROM, whole units otherwise. The original is\n"
             "only read.\n\n"
             "--codecs LIST   as for pack (default: pack's for the image's kind)\n"
             "--hunk BYTES    the copy's hunk size, at most 524288\n",
             kPacking,
             "-j N            decode and compress on N threads (default: one per processor)\n",
             kNoCrc, kParent,
             "\nexit status: 0 written, 1 a damaged original or a written image that failed\n"
             "its check, 2 a usage error, a file that cannot be read as an image, or an\n"
             "output that is the input or its parent or cannot be written; a failure\n"
             "leaves no output behind\n"})},
  };
  return table;
}

// Pack's default codec lists in place of {data} and {cd}.
std::string with_defaults(std::string text) {
  // Each mark is replaced wherever it occurs. The search resumes at the start of the inserted
  // text, so the loop ends only as long as a codec list does not contain the mark itself. Taking
  // the lists from default_codecs keeps the help in step with what pack uses when --codecs is
  // absent.
  for (const auto& [mark, kind] : {std::pair{std::string_view("{data}"), app::DiscKind::kOther},
                                   std::pair{std::string_view("{cd}"), app::DiscKind::kCd}})
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
      text.replace(at, mark.size(), app::default_codecs(kind));
  return text;
}

// "usage: " before the first line, its width of blanks before the others.
std::string synopsis_lines(std::string_view lines, bool& first) {
  // `first` belongs to the caller and outlives the call: tool_usage passes one flag through all
  // its calls and so gets a single "usage: ", while command_usage starts with a fresh one.
  std::string out;
  for (std::size_t from = 0; from < lines.size();) {
    const std::size_t end = lines.find('\n', from);
    // Both strings are 7 characters wide, which lines the synopses up under each other.
    out += first ? "usage: " : "       ";
    // The + 1 keeps the newline in the copied piece. For "ab\ncd\n" the first round has from 0 and
    // end 2 and copies 3 characters, then from becomes 3 and the second round copies "cd\n".
    out += lines.substr(from, end - from + 1);
    first = false;
    from = end + 1;
  }
  return out;
}

}  // namespace

// Builds the general help in two passes over the table, first the synopses and then the summaries,
// so that all the command lines stand together at the top.
std::string tool_usage() {
  std::string text;
  bool first = true;
  for (const Command& c : commands()) text += synopsis_lines(c.synopsis, first);
  // Indented by the same 7 blanks as synopsis_lines uses, because the loop above has already spent
  // the "usage: " prefix.
  text += "       chd-tool help SUBCOMMAND | chd-tool --help | chd-tool --version\n\n";
  for (const Command& c : commands()) {
    text += c.name;
    // Pads the name to 11 columns: "info" gets 7 blanks and "dat-check" gets 2. The test also
    // keeps the unsigned subtraction from wrapping; a name of 11 or more characters is followed by
    // one blank.
    text += std::string(c.name.size() < 11 ? 11 - c.name.size() : 1, ' ');
    text += c.summary;
    text += '\n';
  }
  text += "\n"
          "chd-tool help SUBCOMMAND (or chd-tool SUBCOMMAND --help) shows a subcommand's\n"
          "options; the manual page chd-tool(1) has the details.\n"
          "\n"
          "exit status: 0 success, 1 damaged image, 2 usage error or unreadable file\n";
  return text;
}

// Returns the full help of one subcommand, or an empty string for an unknown name. main relies on
// that to tell the two apart, and a known name cannot give an empty result because a newline is
// always added between synopsis and text.
std::string command_usage(const std::string& command) {
  for (const Command& c : commands()) {
    if (c.name != command) continue;
    bool first = true;
    // The marks are replaced after joining, on each call, so the table keeps them as written. Only
    // pack's text contains them; the others pass through unchanged.
    return with_defaults(synopsis_lines(c.synopsis, first) + "\n" + c.text);
  }
  return {};
}

}  // namespace chd_tool
