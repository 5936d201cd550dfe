// The files an image's disc is shown as, each a view of the image or a small
// generated text, named after the image:
//
//   DVD and other images     NAME.iso          the logical bytes
//   CD images                NAME.cue, NAME.bin the BIN/CUE form
//                            NAME.iso          the first track's user data, when
//                                              it is a data track of 2048-byte sectors
//                            split/            one BIN per track and their CUE sheet
//   GD-ROM images            NAME.gdi, trackNN.bin / trackNN.raw
//   every image              info.json         the JSON description
//
// A server lists exactly these; extraction writes the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "disc_layout.h"

namespace app {

struct DiscFile {
  std::string path;         // relative, with '/' between folders
  View view;                // where the bytes come from, unless generated
  std::string text;         // the bytes of a generated file (CUE, GDI, JSON)
  bool generated = false;
  std::uint64_t size() const { return generated ? text.size() : view.size; }
};

// The image's file name without its folder and a ".chd" extension.
std::string image_stem(const std::string& path);

// The files of `image`, named after `name`; false with a reason when its
// tracks do not fit its data.
bool disc_files(const Image& image, const std::string& name, std::vector<DiscFile>& files, std::string& why);

// The first track's 2048-byte user data (the ISO 9660 file system of a data
// CD), from its first sector after any stored pregap; false when the first
// track is audio or its sectors carry another amount of user data.
bool first_track_iso(const DiscLayout& layout, View& view);

// Bytes [offset, offset + length) of a file, within its size.
std::int32_t read_disc_file(const LogicalReader& read, const DiscFile& file, std::uint64_t offset, std::uint8_t* into,
                            std::uint64_t length, ReadError& error);

}  // namespace app
