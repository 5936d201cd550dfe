// DAT files as disc databases publish them: XML with a <datafile> root whose
// <game name="..."> (or <machine name="...">) elements list their files as
// <rom name size crc sha1 md5/>. Other elements and attributes are skipped;
// md5 is not kept (size, CRC-32 and SHA-1 identify a file).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct DatRom {
  std::string name;
  bool has_size = false, has_crc = false, has_sha1 = false;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::array<std::uint8_t, 20> sha1{};
};

struct DatGame {
  std::string name;
  std::vector<DatRom> roms;
};

// Parses `text`; false with "line N: what" in `error` when it is not
// well-formed XML, has no <datafile> root, or a game or rom carries a value
// that is not what its attribute holds (a size that is not a decimal number,
// a CRC-32 or SHA-1 that is not hexadecimal of its length, a game without a name).
bool parse_dat(std::string_view text, std::vector<DatGame>& games, std::string& error);

}  // namespace app
