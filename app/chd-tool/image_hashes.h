// Size, CRC-32 and SHA-1 of every file that extract --split would write,
// computed straight from the decoded hunks: one pass over each image, the
// hashes of each file taken as its bytes come by. Several images are hashed at
// once when there are more threads than one image's reading keeps busy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "image.h"

namespace chd_tool {

struct FileHashes {
  std::string name;
  std::uint32_t track = 0;  // 0 for an ISO
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::array<std::uint8_t, 20> sha1{};
};

struct ImageHashes {
  std::string path;
  bool ok = false;
  app::Failure failure;  // when not ok: why (exit status 2 unreadable, 1 damaged)
  std::vector<FileHashes> files;
};

// Hashes the images with `threads` threads: min(threads, images) images at a
// time, each decoding its hunks on `threads` threads. `done` gets every image's
// result on the calling thread, in the order of `paths`.
void hash_images(const std::vector<std::string>& paths, unsigned threads,
                 const std::function<void(const ImageHashes&)>& done);

// Lower-case hexadecimal of a CRC-32, eight digits.
std::string crc_hex(std::uint32_t crc);

}  // namespace chd_tool
