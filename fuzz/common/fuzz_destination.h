// Output buffers for the harnesses: one block of storage kept for the whole
// run instead of a fresh allocation per input. Large fresh allocations are
// what a sanitizer build pays most for (each is mapped, its shadow written,
// then quarantined and unmapped), and they would crowd out the decoding being
// fuzzed. Everything around the destination handed out is poisoned, so a
// write past either end is caught as it would be with an allocation of
// exactly that size.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sanitizer/asan_interface.h>

namespace fuzzmut {

template <std::size_t Capacity>
class Destination {
 public:
  // `bytes` bytes, 64-byte aligned; null when more than Capacity. Only the
  // bytes handed out last time are poisoned again, so the cost follows the
  // sizes used rather than the capacity.
  std::uint8_t* get(std::size_t bytes) {
    if (bytes > Capacity) return nullptr;
    Storage& s = storage();
    if (!s.poisoned) {
      ASAN_POISON_MEMORY_REGION(s.bytes, sizeof s.bytes);
      s.poisoned = true;
    }
    std::uint8_t* data = s.bytes + kGuard;
    // Whole granules of 8 bytes, so that no partly open one is left behind.
    ASAN_POISON_MEMORY_REGION(data, (s.open + 7) / 8 * 8);
    ASAN_UNPOISON_MEMORY_REGION(data, bytes);
    s.open = bytes;
    return data;
  }
  template <typename T>
  T* get_as(std::size_t count) {
    return count > Capacity / sizeof(T) ? nullptr : reinterpret_cast<T*>(get(count * sizeof(T)));
  }

 private:
  static constexpr std::size_t kGuard = 64;
  struct Storage {
    alignas(64) std::uint8_t bytes[Capacity + 2 * kGuard];
    std::size_t open = 0;
    bool poisoned = false;
  };
  static Storage& storage() {
    static Storage s;
    return s;
  }
};

}  // namespace fuzzmut
