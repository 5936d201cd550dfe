// Arbitrary bytes through the CHD Huffman table readers and decoders, in
// the shapes the container uses ("huff" blocks, the version 5 map, A/V
// video) and in arbitrary ones. Whenever a block decodes, the
// symbol-at-a-time path must agree with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoding_huffman.h"

namespace {

uint16_t g_lookup[1u << 16];

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t mode = data[0] & 3;
  const uint32_t out_len = (uint32_t{data[1]} << 8) | data[2];
  const uint32_t extra = data[3];
  data += 4;
  size -= 4;

  khuff_dec dec;
  khuff_bits br;
  khuff_bits_init(&br, data, size);
  switch (mode) {
    case 0: {  // "huff" hunk, cross-checked against decode_one
      check(khuff_dec_init(&dec, 256, 16, g_lookup, 1u << 16) == 0);
      std::vector<uint8_t> out(out_len + 1);  // never a null pointer, even for 0 bytes
      const int32_t rc = khuff_decode_block(&dec, &br, out.data(), out_len);
      check(rc == 0 || rc == -1);
      check(rc != 0 || khuff_bits_overflow(&br) == 0);
      khuff_bits one;
      khuff_bits_init(&one, data, size);
      if (khuff_read_tree_packed(&dec, &one) == 0) {
        for (uint32_t i = 0; i < out_len; ++i) check(static_cast<uint8_t>(khuff_dec_decode_one(&dec, &one)) == out[i]);
        check(one.consumed == br.consumed);
        check(khuff_bits_overflow(&one) == khuff_bits_overflow(&br));
        check(khuff_bits_flush(&one) == khuff_bits_flush(&br));
      }
      break;
    }
    case 1:    // version 5 map: 16 symbols of at most 8 bits
    case 2: {  // A/V video: three 272-symbol tables, each byte-aligned
      const uint32_t tables = mode == 1 ? 1 : 3;
      for (uint32_t t = 0; t < tables; ++t) {
        if (mode == 1)
          check(khuff_dec_init(&dec, 16, 8, g_lookup, 256) == 0);
        else
          check(khuff_dec_init(&dec, 272, 16, g_lookup, 1u << 16) == 0);
        if (khuff_read_tree_rle(&dec, &br) != 0) return 0;
        const uint64_t at = khuff_bits_flush(&br);
        check(at <= size);
      }
      for (uint32_t i = 0; i < out_len && khuff_bits_overflow(&br) == 0; ++i)
        check(khuff_dec_decode_one(&dec, &br) < dec.num_codes);
      break;
    }
    default: {  // any shape, either table form, fields of any width
      const uint32_t max_bits = 1 + (extra & 15);
      const uint32_t num_codes = 1 + ((uint32_t{data[-3]} << 3 | (extra >> 4)) & 2047);
      check(khuff_dec_init(&dec, num_codes, max_bits, g_lookup, uint64_t{1} << max_bits) == 0);
      const int32_t rc = (data[-4] & 4) != 0 ? khuff_read_tree_rle(&dec, &br) : khuff_read_tree_packed(&dec, &br);
      check(rc == 0 || rc == -1);
      if (rc != 0) return 0;
      for (uint32_t i = 0; i < out_len; ++i) {
        const uint32_t sym = khuff_dec_decode_one(&dec, &br);
        check(sym < num_codes);
        if ((i & 7) == 0) khuff_bits_read(&br, static_cast<int32_t>(i % 26));
      }
      break;
    }
  }
  return 0;
}
