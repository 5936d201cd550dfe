// Constants of the DEFLATE format (RFC 1951) and its zlib (RFC 1950) and gzip
// (RFC 1952) wrappers, named after the documents. Shared by the decoder and the
// encoder.
#pragma once

#include <array>
#include <cstdint>

namespace flate {

// RFC 1951 section 3.2.5: lengths 3..258 are coded as symbols 257..285 plus
// extra bits; distances 1..32768 as symbols 0..29 plus extra bits.
inline constexpr unsigned kNumLitLenSymbols = 288;  // 286 and 287 never occur in valid data
inline constexpr unsigned kNumDistSymbols = 32;     // 30 and 31 never occur in valid data
inline constexpr unsigned kNumCodeLenSymbols = 19;
inline constexpr unsigned kEndOfBlock = 256;
inline constexpr unsigned kFirstLengthSymbol = 257;
inline constexpr unsigned kNumLengthSymbols = 29;  // 257..285
inline constexpr unsigned kNumValidDistSymbols = 30;
inline constexpr unsigned kMaxCodeLength = 15;
inline constexpr unsigned kMaxCodeLenCodeLength = 7;
inline constexpr unsigned kMinMatch = 3;
inline constexpr unsigned kMaxMatch = 258;
inline constexpr unsigned kWindowSize = 32768;

inline constexpr std::array<std::uint16_t, kNumLengthSymbols> kLengthBase = {
    3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::array<std::uint8_t, kNumLengthSymbols> kLengthExtra = {
    0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr std::array<std::uint16_t, kNumValidDistSymbols> kDistBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::array<std::uint8_t, kNumValidDistSymbols> kDistExtra = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// RFC 1951 section 3.2.7: order in which the code-length code's lengths are sent.
inline constexpr std::array<std::uint8_t, kNumCodeLenSymbols> kCodeLenOrder = {
    16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// RFC 1951 section 3.2.6: code lengths of the fixed Huffman codes.
constexpr unsigned fixed_litlen_length(unsigned symbol) {
  return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
}
inline constexpr unsigned kFixedDistLength = 5;

// RFC 1951 section 3.2.3: block types.
inline constexpr unsigned kBlockStored = 0;
inline constexpr unsigned kBlockFixed = 1;
inline constexpr unsigned kBlockDynamic = 2;

// RFC 1950 section 2.2: CMF/FLG.
inline constexpr unsigned kZlibMethodDeflate = 8;
inline constexpr unsigned kZlibFlagDict = 0x20;
inline constexpr unsigned kZlibCheckDivisor = 31;

// RFC 1952 section 2.3: member header.
inline constexpr std::uint8_t kGzipId1 = 0x1F;
inline constexpr std::uint8_t kGzipId2 = 0x8B;
inline constexpr std::uint8_t kGzipMethodDeflate = 8;
inline constexpr unsigned kGzipFlagText = 0x01;
inline constexpr unsigned kGzipFlagHcrc = 0x02;
inline constexpr unsigned kGzipFlagExtra = 0x04;
inline constexpr unsigned kGzipFlagName = 0x08;
inline constexpr unsigned kGzipFlagComment = 0x10;
inline constexpr unsigned kGzipFlagReserved = 0xE0;

// RFC 1950 section 8.2: Adler-32 modulus, and the longest run of bytes whose
// sums fit in 32 bits before a reduction is due.
inline constexpr std::uint32_t kAdlerBase = 65521;
inline constexpr std::uint32_t kAdlerChunk = 5552;

}  // namespace flate
