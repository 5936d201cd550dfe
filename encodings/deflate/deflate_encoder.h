// The encoder record (kdeflate) and the internal interface between its parts:
// the driver (deflate.cpp), the tokenizers (deflate_tokenize.cpp and the CRC
// hash variant in x86/), code construction and block choice
// (deflate_codes.cpp) and the resumable bit writer (deflate_emit.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "deflate_constants.h"
#include "encoding_deflate.h"

namespace flate::enc {

// Input is gathered in a buffer of two windows plus a little: the tokenizer
// works on the upper window while the lower one is still reachable by
// matches; once it passes the middle, the buffer slides down by one window.
inline constexpr std::uint32_t kBufferSize = 2 * kWindowSize + 8;
// Readable slack after the buffer: hashing loads 4 bytes where 3 are used.
inline constexpr std::uint32_t kBufferSlack = 8;
// Unless the input has ended, the tokenizer stops this far before the end of
// the buffered bytes, so a match search always sees 258 bytes ahead and every
// position it inserts has its 3 hashed bytes. The tokens therefore depend on
// the data alone, not on how the input was split into spans.
inline constexpr std::uint32_t kLookahead = kMaxMatch + kMinMatch + 1;
inline constexpr std::uint32_t kWindowMask = kWindowSize - 1;

// A link that no chain step can take (steps never exceed a window).
inline constexpr std::uint16_t kNoLink = 0xFFFF;

inline constexpr unsigned kHashBits = 15;
inline constexpr std::uint32_t kHashSize = 1u << kHashBits;
inline constexpr std::uint32_t kHashMask = kHashSize - 1;

inline constexpr std::uint32_t kTokenCapacity = 16384;
// A tokenizing pass stops once the token count exceeds this; one held lazy
// match may still be added, which keeps the count within the capacity.
inline constexpr std::uint32_t kTokenLimit = 16381;
inline constexpr std::uint32_t kMaxStoredLength = 65535;

inline constexpr unsigned kNumLitLenCodes = 286;  // symbols a block can use
inline constexpr unsigned kMaxCodeLenSequence = kNumLitLenCodes + kNumValidDistSymbols;

enum class Wrapper : std::uint8_t { kRaw = 0, kZlib = 1, kGzip = 2 };
enum class Tokenizer : std::uint8_t { kStored, kLiterals, kGreedy, kLazy };
enum class BlockKind : std::uint8_t { kStored, kFixed, kDynamic };

struct LevelParams {
  std::uint16_t good_length;  // a match this long cuts later chain walks to a quarter
  std::uint16_t lazy_limit;   // lazy: longer matches are taken without looking one byte on
  std::uint16_t nice_length;  // a match this long ends the chain walk
  std::uint16_t chain_limit;  // candidates examined per search
  Tokenizer tokenizer;
};

// Levels 0 to 9; negative levels use kHuffmanOnly.
inline constexpr std::array<LevelParams, 10> kLevels = {{
    {0, 0, 0, 0, Tokenizer::kStored},
    {4, 0, 8, 4, Tokenizer::kGreedy},
    {4, 0, 16, 8, Tokenizer::kGreedy},
    {4, 0, 24, 16, Tokenizer::kGreedy},
    {4, 4, 16, 16, Tokenizer::kLazy},
    {8, 16, 32, 32, Tokenizer::kLazy},
    {8, 16, 128, 128, Tokenizer::kLazy},
    {8, 32, 128, 256, Tokenizer::kLazy},
    {32, 128, 258, 512, Tokenizer::kLazy},
    {32, 258, 258, 4096, Tokenizer::kLazy},
}};
inline constexpr LevelParams kHuffmanOnly = {0, 0, 0, 0, Tokenizer::kLiterals};

// One literal or match: `distance` 0 marks a literal whose byte is `value`;
// otherwise `value` is the match length (3..258).
struct Token {
  std::uint16_t distance;
  std::uint16_t value;
};

// Where block emission stands; every state can be left when the output span
// is full and resumed on the next call.
enum class Emit : std::uint8_t {
  kIdle,               // no block in progress
  kBlockHeader,        // BFINAL, BTYPE (and HLIT/HDIST/HCLEN)
  kStoredLength,       // byte alignment, LEN, NLEN
  kStoredBytes,        // the block's bytes
  kCodeLengthLengths,  // HCLEN 3-bit lengths of the code-length code
  kCodeLengthSymbols,  // the run-length coded literal/length and distance lengths
  kTokens,
  kEndOfBlock,
  kBlockDone,
  kTrailer,  // index: 0 first word, 1 second word (gzip)
  kFinished,
};

// Everything that starts afresh with each stream.
struct Stream {
  // Input buffer positions: bytes held, next byte to tokenize, first byte of
  // the block being gathered.
  std::uint32_t buffered = 0;
  std::uint32_t pos = 0;
  std::uint32_t block_start = 0;

  std::uint32_t token_count = 0;
  std::uint32_t litlen_freq[kNumLitLenCodes] = {};
  std::uint32_t dist_freq[kNumValidDistSymbols] = {};

  // Lazy tokenizer: a match found at pos - 1, held to see whether pos has a longer one.
  bool pending = false;
  std::uint16_t pending_length = 0;
  std::uint16_t pending_distance = 0;

  // Bit writer: bits go out least significant first; bits above bit_count are zero.
  std::uint64_t bits = 0;
  std::uint32_t bit_count = 0;
  std::uint8_t* out = nullptr;
  std::uint64_t out_capacity = 0;
  std::uint64_t out_pos = 0;

  const std::uint8_t* in = nullptr;
  std::uint64_t in_length = 0;
  std::uint64_t in_pos = 0;

  std::uint32_t adler = 1;
  std::uint32_t crc = 0;
  std::uint32_t count = 0;  // input bytes modulo 2^32 (gzip ISIZE)

  std::uint8_t header_written = 0;  // bytes of the zlib/gzip header written so far
  bool finishing = false;
  bool done = false;
  bool final_block = false;
  BlockKind kind = BlockKind::kFixed;
  Emit emit = Emit::kIdle;
  std::uint32_t index = 0;  // progress inside the current emission state
};

// Codes of the block being written: canonical codes stored bit-reversed, so
// they can be sent least significant bit first.
struct BlockCodes {
  std::uint8_t litlen_len[kNumLitLenSymbols];
  std::uint16_t litlen_code[kNumLitLenSymbols];
  std::uint8_t dist_len[kNumValidDistSymbols];
  std::uint16_t dist_code[kNumValidDistSymbols];
  // The same codes packed for the token loop (bits, count << 24): literals,
  // lengths 3..258 with their extra bits, distance symbols without theirs.
  std::uint32_t literal[256];
  std::uint32_t length[kMaxMatch + 1];
  std::uint32_t distance[kNumValidDistSymbols];
  std::uint8_t codelen_len[kNumCodeLenSymbols];
  std::uint16_t codelen_code[kNumCodeLenSymbols];
  // Code-length symbols (low 5 bits) with their repeat value (above).
  std::uint16_t sequence[kMaxCodeLenSequence];
  std::uint32_t sequence_length;
  std::uint32_t hlit, hdist, hclen;
};

}  // namespace flate::enc

struct kdeflate {
  std::int32_t level = 0;
  flate::enc::Wrapper wrapper = flate::enc::Wrapper::kRaw;
  bool crc_hash = false;  // the CPU has the SSE4.2 CRC32 instruction
  flate::enc::LevelParams params{};
  flate::enc::Stream s;
  flate::enc::BlockCodes codes{};
  // Match finder: heads hold position + 1 + head_base of the latest position
  // with each hash; links, indexed by (position + 1) modulo the window, hold
  // the distance back to the previous position with the same hash (kNoLink:
  // none within a window). Raising head_base ages every head at once: by a
  // window when the buffer slides, by more than the buffer and a window for a
  // new stream, so neither needs a pass over the table.
  std::uint32_t head_base = 0;
  std::uint32_t head[flate::enc::kHashSize] = {};
  std::uint16_t link[flate::kWindowSize] = {};
  flate::enc::Token tokens[flate::enc::kTokenCapacity] = {};
  std::uint8_t buffer[flate::enc::kBufferSize + flate::enc::kBufferSlack] = {};
};

namespace flate::enc {

// deflate_tokenize.cpp: tokenizes from s.pos up to `limit` (positions at or
// past it are not started) or until the token limit; flush_pending records a
// held lazy match so the block can end.
void tokenize(kdeflate& e, std::uint32_t limit);
void flush_pending(kdeflate& e);

#if defined(__x86_64__)
// x86/deflate_tokenize_sse42.cpp: the same tokenizers hashing with CRC32C.
void tokenize_greedy_crc(kdeflate& e, std::uint32_t limit);
void tokenize_lazy_crc(kdeflate& e, std::uint32_t limit);
void flush_pending_crc(kdeflate& e);
#endif

// The two hashes of the three bytes at p (tests compare them with a
// reference); kd_hash_crc needs the SSE4.2 CRC32 instruction.
std::uint32_t kd_hash_shift(const std::uint8_t* p);
#if defined(__x86_64__)
std::uint32_t kd_hash_crc(const std::uint8_t* p);
#endif

// deflate_codes.cpp.
// Huffman code lengths for freq[0..n) no longer than `limit` (all zero when
// no symbol occurs, 1 for a lone symbol).
void kd_gen_lengths(const std::uint32_t* freq, unsigned n, unsigned limit, std::uint8_t* lengths);
// Canonical codes for the lengths, bit-reversed for LSB-first output.
void kd_codes_from_lengths(const std::uint8_t* lengths, unsigned n, std::uint16_t* codes);
// Chooses the block type of the gathered tokens by cost and prepares its codes.
void plan_block(kdeflate& e);

// deflate_emit.cpp: runs emission from s.emit; false when the output span is
// full (call again with more room), true when the block, and after the final
// block the trailer, are complete.
bool emit(kdeflate& e);

// The length and distance symbols (0-based: length symbol 0 is code 257).
struct SymbolTables {
  std::array<std::uint8_t, kMaxMatch + 1> length_symbol;
  std::array<std::uint8_t, 512> distance_symbol;
};
inline constexpr SymbolTables kSymbols = [] {
  SymbolTables t{};
  for (unsigned s = 0; s < kNumLengthSymbols; ++s) {
    // 258 has a symbol of its own, although symbol 284's extra bits could reach it.
    const unsigned end = s + 1 < kNumLengthSymbols ? kLengthBase[s + 1] : kMaxMatch + 1;
    for (unsigned l = kLengthBase[s]; l < end; ++l) t.length_symbol[l] = static_cast<std::uint8_t>(s);
  }
  // Distances up to 256 directly by d - 1; longer ones by (d - 1) >> 7, since
  // from symbol 16 on every symbol spans a whole number of 128-aligned steps.
  for (unsigned s = 0; s < kNumValidDistSymbols; ++s) {
    const unsigned first = kDistBase[s] - 1;
    const unsigned last = first + (1u << kDistExtra[s]) - 1;
    for (unsigned d = first; d <= last && d < 256; ++d) t.distance_symbol[d] = static_cast<std::uint8_t>(s);
    for (unsigned d = first; d <= last; d += 128) {
      if (d >= 256) t.distance_symbol[256 + (d >> 7)] = static_cast<std::uint8_t>(s);
    }
  }
  return t;
}();

inline unsigned distance_symbol(unsigned distance) {
  return distance <= 256 ? kSymbols.distance_symbol[distance - 1] : kSymbols.distance_symbol[256 + ((distance - 1) >> 7)];
}

}  // namespace flate::enc
