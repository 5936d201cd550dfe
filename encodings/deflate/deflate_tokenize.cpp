// Tokenizer dispatch: level 0 and Huffman-only need no match finder; the
// greedy and lazy tokenizers hash with CRC32C where the CPU has the SSE4.2
// instruction (chosen once, in kdeflate_new), else with the portable shift
// hash. The two hashes spread the same data differently, so their token
// choices may differ; both streams are valid.
#include "deflate_tokenize.h"

namespace flate::enc {

namespace {

// Level 0: every byte is a literal of a stored block, so only the count matters.
void tokenize_stored(kdeflate& e, std::uint32_t limit) {
  Stream& s = e.s;
  if (s.pos >= limit || s.token_count > kTokenLimit) return;
  const std::uint32_t n = std::min(limit - s.pos, kTokenLimit + 1 - s.token_count);
  s.pos += n;
  s.token_count += n;
}

// Huffman only: literals with their frequencies, no matches.
void tokenize_literals(kdeflate& e, std::uint32_t limit) {
  Stream& s = e.s;
  TokenSink sink(e);
  std::uint32_t pos = s.pos;
  while (pos < limit && sink.count <= kTokenLimit) sink.literal(e.buffer[pos++]);
  s.pos = pos;
  s.token_count = sink.count;
}

void tokenize_greedy_shift(kdeflate& e, std::uint32_t limit) { tokenize_greedy<ShiftHash>(e, limit); }
void tokenize_lazy_shift(kdeflate& e, std::uint32_t limit) { tokenize_lazy<ShiftHash>(e, limit); }

}  // namespace

void tokenize(kdeflate& e, std::uint32_t limit) {
  switch (e.params.tokenizer) {
    case Tokenizer::kStored:
      tokenize_stored(e, limit);
      return;
    case Tokenizer::kLiterals:
      tokenize_literals(e, limit);
      return;
    case Tokenizer::kGreedy:
#if defined(__x86_64__)
      if (e.crc_hash) return tokenize_greedy_crc(e, limit);
#endif
      return tokenize_greedy_shift(e, limit);
    case Tokenizer::kLazy:
#if defined(__x86_64__)
      if (e.crc_hash) return tokenize_lazy_crc(e, limit);
#endif
      return tokenize_lazy_shift(e, limit);
  }
}

std::uint32_t kd_hash_shift(const std::uint8_t* p) { return ShiftHash::hash(p); }

void flush_pending(kdeflate& e) {
  if (!e.s.pending) return;
#if defined(__x86_64__)
  if (e.crc_hash) return flush_pending_crc(e);
#endif
  record_pending<ShiftHash>(e);
}

}  // namespace flate::enc
