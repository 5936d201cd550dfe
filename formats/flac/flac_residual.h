// The residual decoder (RFC 9639, section 9.2.7): partitioned Rice codes and
// escaped partitions into signed samples. The body is written once and
// instantiated per zero-run counter: portable (flac_residual.cpp) and LZCNT
// (x86/flac_residual_lzcnt.cpp).
#pragma once

#include <bit>
#include <cstdint>

#include "flac_bits.h"

struct kflac_clz_portable {
  [[gnu::always_inline]] static std::uint32_t count(std::uint64_t x) { return kflac__clz_portable(x); }
};

// Compiled inside a function built for LZCNT, this becomes one lzcnt
// instruction, which also gives 64 for a zero word.
struct kflac_clz_lzcnt {
  [[gnu::always_inline]] static std::uint32_t count(std::uint64_t x) {
    return static_cast<std::uint32_t>(std::countl_zero(x));
  }
};

// Residual of the unsigned Rice value u: u / 2 when even, -(u + 1) / 2 when odd.
[[gnu::always_inline]] inline std::int32_t kflac__unfold(std::uint32_t u) {
  return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1)));
}

// m Rice codes with parameter k. The reader's word, count and line position
// live in locals; a code that does not fit the valid bits of the word (or a
// line end) takes the general path through the bit reader.
template <class Clz, class T>
[[gnu::always_inline]] inline bool kflac__rice_run(kflac_bits& b, std::uint32_t k, T* out, std::uint32_t m) {
  std::uint64_t cache = b.cache;
  std::uint32_t count = b.count;
  std::uint32_t pos = b.pos;
  std::uint32_t limit = b.end >= 8 ? b.end - 8 : 0;  // fast refills while pos <= limit
  const std::uint8_t* const buf = b.buf;
  for (std::uint32_t i = 0; i < m;) {
    if (pos <= limit) kflac__refill_fast(cache, count, pos, buf);
    const std::uint32_t zeros = Clz::count(cache);
    const std::uint32_t len = zeros + 1 + k;
    if (len <= count) [[likely]] {
      // The top len bits are the stop bit followed by the k low bits:
      // (1 << k) | r, and u = zeros << k | r.
      const std::uint32_t u = static_cast<std::uint32_t>(cache >> (64 - len)) + ((zeros - 1) << k);
      cache <<= len;
      count -= len;
      out[i++] = static_cast<T>(kflac__unfold(u));
      continue;
    }
    b.cache = cache;
    b.count = count;
    b.pos = pos;
    std::uint64_t q;
    std::uint32_t r = 0;
    if (!kflac__read_unary(b, q)) return false;
    if (k && !kflac__read_bits(b, k, r)) return false;
    out[i++] = static_cast<T>(kflac__unfold((static_cast<std::uint32_t>(q) << k) | r));
    cache = b.cache;
    count = b.count;
    pos = b.pos;
    limit = b.end >= 8 ? b.end - 8 : 0;
  }
  b.cache = cache;
  b.count = count;
  b.pos = pos;
  return true;
}

// The residual of a subframe: coding method, partition order and partitions,
// written to out[0 .. block_size - order).
template <class Clz, class T>
[[gnu::always_inline]] inline kflac_status kflac__residual_body(kflac_bits& b, std::uint32_t block_size,
                                                                std::uint32_t order, T* out) {
  std::uint32_t method, partition_order;
  if (!kflac__read_bits(b, 2, method)) return kflac_status::need_input;
  if (method > 1) return kflac_status::bad;
  if (!kflac__read_bits(b, 4, partition_order)) return kflac_status::need_input;
  // Up to 256 partitions; the format allows 32768.
  if (partition_order > 8) return kflac_status::bad;
  const std::uint32_t param_bits = method ? 5 : 4;
  const std::uint32_t escape = method ? 31 : 15;
  const std::uint32_t psize = block_size >> partition_order;
  if (psize < order) return kflac_status::bad;
  // A partition order whose partitions do not tile the block is not valid FLAC.
  if ((psize << partition_order) != block_size) return kflac_status::bad;
  const std::uint32_t partitions = 1u << partition_order;
  for (std::uint32_t p = 0; p < partitions; ++p) {
    const std::uint32_t m = p ? psize : psize - order;
    std::uint32_t k;
    if (!kflac__read_bits(b, param_bits, k)) return kflac_status::need_input;
    if (k == escape) {
      std::uint32_t width;
      if (!kflac__read_bits(b, 5, width)) return kflac_status::need_input;
      if (width == 0) {
        for (std::uint32_t i = 0; i < m; ++i) out[i] = 0;
      } else {
        for (std::uint32_t i = 0; i < m; ++i) {
          std::int32_t v;
          if (!kflac__read_int32(b, width, v)) return kflac_status::need_input;
          out[i] = v;
        }
      }
    } else if (!kflac__rice_run<Clz>(b, k, out, m)) {
      return kflac_status::need_input;
    }
    out += m;
  }
  return kflac_status::ok;
}

using kflac_residual_fn = kflac_status (*)(kflac_bits&, std::uint32_t, std::uint32_t, std::int32_t*);
kflac_status kflac__residual_portable(kflac_bits& b, std::uint32_t block_size, std::uint32_t order,
                                      std::int32_t* out);
kflac_status kflac__residual_lzcnt(kflac_bits& b, std::uint32_t block_size, std::uint32_t order,
                                   std::int32_t* out);
kflac_status kflac__residual_wide(kflac_bits& b, std::uint32_t block_size, std::uint32_t order,
                                  std::int64_t* out);
