// A stand-in for libFuzzer's byte mutator, LLVMFuzzerMutate, for programs that
// run the custom mutators without libFuzzer: the replay driver and the
// mutators' own tests.
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {
std::uint64_t g_state = 0x243F6A8885A308D3ull;
std::uint64_t next_random() {
  g_state ^= g_state << 13, g_state ^= g_state >> 7, g_state ^= g_state << 17;
  return g_state;
}
}  // namespace

// Flips, inserts or erases one byte.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size) {
  const std::uint64_t r = next_random();
  if (size == 0 || (r % 3 == 0 && size < max_size)) {
    const std::size_t at = size ? (r >> 8) % (size + 1) : 0;
    std::copy_backward(data + at, data + size, data + size + 1);
    data[at] = static_cast<std::uint8_t>(r >> 40);
    return size + 1;
  }
  if (r % 3 == 1 && size > 1) {
    const std::size_t at = (r >> 8) % size;
    std::copy(data + at + 1, data + size, data + at);
    return size - 1;
  }
  data[(r >> 8) % size] ^= static_cast<std::uint8_t>(1u << ((r >> 40) % 8));
  return size;
}

