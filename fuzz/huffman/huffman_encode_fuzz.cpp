// Any bytes through the "huff" encoder come back unchanged through the decoder.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "encoding_huffman.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> payload(2 * size + 512);  // codes are at most 16 bits
  std::uint64_t written = 0;
  if (khuff_encode_block(data, size, payload.data(), payload.size(), &written) != 0) std::abort();
  static std::vector<std::uint16_t> table(1 << 16);
  khuff_dec dec;
  khuff_bits br;
  khuff_bits_init(&br, payload.data(), written);
  std::vector<std::uint8_t> back(size + 1);
  if (khuff_dec_init(&dec, 256, 16, table.data(), table.size()) != 0 ||
      khuff_decode_block(&dec, &br, back.data(), size) != 0)
    std::abort();
  for (std::size_t i = 0; i < size; ++i)
    if (back[i] != data[i]) std::abort();
  return 0;
}
