// What each compression level does, as plain data.
#pragma once

#include <array>
#include <cstdint>

namespace k7z::lzma {

enum class Parser : uint8_t {
  kGreedy,   // hash chains; the longest match (or a repeat) is taken at once
  kLazy,     // hash chains; a match waits one byte for a longer one
  kOptimal,  // binary trees; the cheapest path by the model's prices
};

struct LevelParams {
  Parser parser;
  uint32_t depth;     // match-finder candidates per position
  uint32_t nice_len;  // a match this long is taken without looking further
  bool two_step;      // optimal parser: also prices "packet, literal, rep0" paths
};

inline constexpr std::array<LevelParams, 10> kLevels = {{
    {Parser::kGreedy, 2, 32, false},
    {Parser::kLazy, 6, 48, false},
    {Parser::kLazy, 8, 64, false},
    {Parser::kLazy, 24, 128, false},
    {Parser::kOptimal, 8, 16, false},
    {Parser::kOptimal, 16, 32, false},
    {Parser::kOptimal, 24, 48, true},
    {Parser::kOptimal, 48, 64, true},
    {Parser::kOptimal, 64, 128, true},
    {Parser::kOptimal, 128, 273, true},
}};

}  // namespace k7z::lzma
