// The greedy and lazy tokenizers with the CRC32C hash: the SSE4.2 CRC32
// instruction over the three bytes (b0 | b1 << 8 | b2 << 16, initial value 0),
// keeping 15 bits. It spreads similar byte triples far better than the shift
// hash, so hash chains hold fewer useless candidates. Called only when the
// CPU feature mask has CPU_FEATURE_SSE42.
#include "../deflate_tokenize.h"

namespace flate::enc {

namespace {

struct CrcHash {
  // Issued as inline assembly rather than through the intrinsic, so the
  // force-inlined tokenizer bodies shared with the portable path need no
  // target attribute of their own.
  [[gnu::always_inline]] static std::uint32_t hash(const std::uint8_t* p) {
    const std::uint32_t v = load_u32(p) & 0xFFFFFF;
    std::uint32_t h = 0;
    asm("crc32l %1, %0" : "+r"(h) : "rm"(v));
    return h & kHashMask;
  }
};

}  // namespace

[[gnu::target("sse4.2")]] void tokenize_greedy_crc(kdeflate& e, std::uint32_t limit) {
  tokenize_greedy<CrcHash>(e, limit);
}

[[gnu::target("sse4.2")]] void tokenize_lazy_crc(kdeflate& e, std::uint32_t limit) {
  tokenize_lazy<CrcHash>(e, limit);
}

[[gnu::target("sse4.2")]] void flush_pending_crc(kdeflate& e) { record_pending<CrcHash>(e); }

// For tests: the hash of the three bytes at p.
std::uint32_t kd_hash_crc(const std::uint8_t* p) { return CrcHash::hash(p); }

}  // namespace flate::enc
