// The encoder object and the public entry points: argument checks, the
// per-call reset, and the choice of parser by level.
#include <algorithm>
#include <memory>
#include <new>

#include "k7z_lzma_enc.h"
#include "lzma_enc_levels.h"
#include "lzma_enc_model.h"
#include "lzma_encoder_internal.h"
#include "lzma_parser_fast.h"
#include "lzma_parser_opt.h"
#include "match_finder_hc.h"
#include "range_encoder.h"

struct klzma_enc {
  k7z::lzma::LevelParams level;
  uint32_t max_input;
  k7z::lzma::Model model;
  k7z::lzma::RangeEncoder rc;
  // One of the two, by level.
  std::unique_ptr<k7z::lzma::HashChainFinder> hash_chain;
  std::unique_ptr<k7z::lzma::OptimalParser> optimal;
};

namespace k7z::lzma {
namespace {

// `limit`: the largest stream the caller can use.
int encode(klzma_enc* enc, const uint8_t* in, uint64_t in_size, uint32_t dict_size, uint8_t* out, uint64_t out_capacity,
           uint64_t limit, uint64_t* out_size) {
  if (enc == nullptr || in == nullptr || out == nullptr || out_size == nullptr) return KLZMA_ENC_BAD_ARG;
  if (in_size == 0 || in_size > enc->max_input || dict_size == 0) return KLZMA_ENC_BAD_ARG;
  *out_size = 0;
  const auto size = static_cast<uint32_t>(in_size);
  // A stream is at least 5 bytes (the zero byte and the range coder's 32
  // bits), so smaller limits are known to fail without trying.
  if (limit < 5) return KLZMA_ENC_NO_GAIN;
  const EncodeInput input{in, size, std::min(dict_size, size), limit};
  enc->model.reset();
  enc->rc.reset(out, out_capacity);
  const bool done = enc->optimal ? enc->optimal->encode(input, enc->level, enc->model, enc->rc)
                                 : encode_fast(input, enc->level, *enc->hash_chain, enc->model, enc->rc);
  if (!done) return KLZMA_ENC_NO_GAIN;
  const uint64_t n = enc->rc.flush();
  if (n > limit) return KLZMA_ENC_NO_GAIN;
  *out_size = n;
  return KLZMA_ENC_OK;
}

}  // namespace

int encode_unchecked(klzma_enc* enc, const uint8_t* in, uint64_t in_size, uint32_t dict_size, uint8_t* out,
                     uint64_t out_capacity, uint64_t* out_size) {
  return encode(enc, in, in_size, dict_size, out, out_capacity, out_capacity, out_size);
}

}  // namespace k7z::lzma

using namespace k7z::lzma;

extern "C" klzma_enc* klzma_enc_new(int level, uint32_t max_input) {
  if (level < KLZMA_ENC_LEVEL_MIN || level > KLZMA_ENC_LEVEL_MAX) return nullptr;
  if (max_input == 0 || max_input > KLZMA_ENC_MAX_INPUT) return nullptr;
  std::unique_ptr<klzma_enc> enc(new (std::nothrow) klzma_enc);
  if (!enc) return nullptr;
  enc->level = kLevels[static_cast<size_t>(level)];
  enc->max_input = max_input;
  if (enc->level.parser == Parser::kOptimal) {
    enc->optimal.reset(new (std::nothrow) OptimalParser);
    if (!enc->optimal || !enc->optimal->allocate(max_input)) return nullptr;
  } else {
    enc->hash_chain.reset(new (std::nothrow) HashChainFinder);
    if (!enc->hash_chain || !enc->hash_chain->allocate(max_input)) return nullptr;
  }
  return enc.release();
}

extern "C" void klzma_enc_free(klzma_enc* enc) { delete enc; }

extern "C" uint64_t klzma_enc_bound(uint64_t in_size) { return in_size; }

extern "C" int klzma_encode(klzma_enc* enc, const uint8_t* in, uint64_t in_size, uint32_t dict_size, uint8_t* out,
                            uint64_t out_capacity, uint64_t* out_size) {
  // Not smaller than the input is no gain.
  const uint64_t limit = std::min(out_capacity, in_size - (in_size != 0));
  return encode(enc, in, in_size, dict_size, out, out_capacity, limit, out_size);
}
