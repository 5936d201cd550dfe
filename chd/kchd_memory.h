// Owning buffers for the container library. The library is built without
// exceptions, so every allocation reports failure by value and the caller turns
// it into KCHD_ERR_NOMEM; the handle stays usable.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace kchd_detail {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

// A heap block of trivially copyable T, released with free().
template <typename T>
using Block = std::unique_ptr<T[], FreeDeleter>;

template <typename T>
Block<T> allocate(std::uint64_t count, bool zeroed = false) {
  static_assert(std::is_trivially_copyable_v<T>);
  if (count > SIZE_MAX / sizeof(T)) return nullptr;
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
  // Asking for at least one byte keeps a null result meaning "out of memory".
  void* p = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  return Block<T>(static_cast<T*>(p));
}

// A growable array of trivially copyable T with explicit failure reporting.
template <typename T>
class Array {
 public:
  static_assert(std::is_trivially_copyable_v<T>);
  T* data() { return items_.get(); }
  const T* data() const { return items_.get(); }
  std::uint64_t size() const { return size_; }
  T& operator[](std::uint64_t i) { return items_[i]; }
  const T& operator[](std::uint64_t i) const { return items_[i]; }

  // Makes room for at least `count` elements; false when memory runs out.
  bool reserve(std::uint64_t count) {
    if (count <= capacity_) return true;
    std::uint64_t grown = capacity_ ? capacity_ * 2 : 16;
    if (grown < count) grown = count;
    if (grown > SIZE_MAX / sizeof(T)) return false;
    void* p = std::realloc(items_.get(), static_cast<std::size_t>(grown) * sizeof(T));
    if (!p) return false;
    (void)items_.release();
    items_.reset(static_cast<T*>(p));
    capacity_ = grown;
    return true;
  }
  bool push(const T& value) {
    if (!reserve(size_ + 1)) return false;
    items_[size_++] = value;
    return true;
  }
  bool append(const T* values, std::uint64_t count) {
    if (!reserve(size_ + count)) return false;
    if (count) std::memcpy(items_.get() + size_, values, static_cast<std::size_t>(count) * sizeof(T));
    size_ += count;
    return true;
  }
  void clear() { size_ = 0; }

 private:
  Block<T> items_;
  std::uint64_t size_ = 0;
  std::uint64_t capacity_ = 0;
};

// Big-endian integers of CHD files.
inline std::uint64_t be(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}
inline std::uint32_t be32(const std::uint8_t* p) { return static_cast<std::uint32_t>(be(p, 4)); }
inline std::uint64_t be64(const std::uint8_t* p) { return be(p, 8); }
inline void put_be(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// A codec tag from its four ASCII characters.
constexpr std::uint32_t tag(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

}  // namespace kchd_detail
