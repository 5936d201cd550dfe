// An output buffer of exactly the size an input asks for, carved from one
// allocation kept for the whole run. Under AddressSanitizer a fresh allocation
// of a megabyte or two per input is a new mapping each time (and page faults
// on every write), which dominates a fast target; here the window is the start
// of one buffer and every byte behind it is poisoned, so a stray write or read
// on either side is caught just as with an allocation of exactly that size
// (before the window lies the allocation's own red zone; the window starts
// the buffer because poisoning can end, but not start, inside an 8-byte
// granule).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KCHD_FUZZ_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KCHD_FUZZ_ASAN 1
#endif
#ifdef KCHD_FUZZ_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fuzzwin {

class Window {
 public:
  // `max` is the largest window ever asked for.
  explicit Window(std::size_t max) : max_(max), base_(new std::uint8_t[max ? max : 1]), size_(max) {}
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window() {
    poison(base_, 0, max_, false);
    delete[] base_;
  }

  // The first `size` bytes of the buffer, the rest poisoned; null when size
  // is above max. Only the bytes between the previous window's end and the
  // new one's change state, so a run of similar sizes costs little.
  std::uint8_t* get(std::size_t size) {
    if (size > max_) return nullptr;
    if (size > size_) poison(base_, size_, size, false);
    if (size < size_) poison(base_, size, size_, true);
    size_ = size;
    return base_;
  }
  template <typename T>
  T* get_as(std::size_t count) {
    return count > max_ / sizeof(T) ? nullptr : reinterpret_cast<T*>(get(count * sizeof(T)));
  }

 private:
  static void poison(std::uint8_t* base, std::size_t from, std::size_t to, bool on) {
#ifdef KCHD_FUZZ_ASAN
    if (on)
      __asan_poison_memory_region(base + from, to - from);
    else
      __asan_unpoison_memory_region(base + from, to - from);
#else
    (void)base, (void)from, (void)to, (void)on;
#endif
  }

  std::size_t max_;
  std::uint8_t* base_;
  std::size_t size_;  // current window
};

}  // namespace fuzzwin
