// CD-ROM sector sync pattern and P/Q parity regeneration (ECMA-130, 14.3 and
// annex A), for CD frames whose sync and ECC were stripped before
// compression. Internal to the container library.
//
// The parity is a Reed-Solomon product code over GF(2^8) with the field
// polynomial x^8 + x^4 + x^3 + x^2 + 1. The 2236 bytes from the header to the
// end of the P parity form 1118 16-bit words; each byte plane is coded on its
// own. P: 86 byte columns of 24 bytes, two parity bytes each (RS(26,24)).
// Q: 52 byte diagonals of 43 bytes, two parity bytes each (RS(45,43)).
#pragma once

#include <array>
#include <cstdint>

namespace kchd_ecc_detail {

constexpr std::array<std::uint8_t, 256> make_fwd() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>((i << 1) ^ (i >= 0x80 ? 0x11D : 0));
  return t;
}

// Multiplication by 3 is i XOR 2i; this table inverts it.
constexpr std::array<std::uint8_t, 256> make_bwd() {
  const std::array<std::uint8_t, 256> fwd = make_fwd();
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i ^ fwd[i]] = static_cast<std::uint8_t>(i);
  return t;
}

}  // namespace kchd_ecc_detail

// Multiplication by 2 (the field's generator alpha) in GF(2^8).
inline constexpr std::array<std::uint8_t, 256> kchd_ecc_fwd = kchd_ecc_detail::make_fwd();
// Division by 3 (alpha + 1): kchd_ecc_bwd[i ^ kchd_ecc_fwd[i]] == i.
inline constexpr std::array<std::uint8_t, 256> kchd_ecc_bwd = kchd_ecc_detail::make_bwd();

// Rewrites the sync pattern (bytes 0..11) and the P (2076..2247) and Q
// (2248..2351) parity of the sector at the start of `frame`, in place. For a
// Mode 2 sector (mode byte 15 == 2) the parity is computed as if the 4 header
// bytes were zero, as ECMA-130 prescribes for XA sectors; the header itself
// is left as it is. Nothing else is touched, and nothing past byte 2351 is
// read. Thread-safe: the tables are compile-time constants, and the
// implementation for this processor is chosen once, on the first call.
void kchd_ecc_regenerate(std::uint8_t* frame);

// The implementations kchd_ecc_regenerate chooses from (it takes the fastest
// this processor runs), for tests and benchmarks that compare them: index 0
// is the baseline that runs everywhere. Returns null when `index` is past the
// last one or the processor lacks its instructions; `name`, when not null,
// receives a short name for any index below the count.
using kchd_ecc_fn = void (*)(std::uint8_t* frame);
kchd_ecc_fn kchd_ecc_variant(std::uint32_t index, const char** name);
