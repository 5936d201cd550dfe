// Slice-by-8 lookup tables of the three CRCs, computed by the compiler.
//
// Sub-table 0 is the classic byte table: entry n is the CRC register after the
// byte n has been shifted through eight steps of the polynomial division.
// Sub-table k is sub-table k-1 advanced by one more zero byte, so that T[k][n]
// is the contribution of byte n when k further bytes follow it within a group
// of eight. One 8-byte step is then eight independent lookups XORed together.
#pragma once

#include <array>
#include <cstdint>

namespace crc_internal {

template <class T>
using SliceTables = std::array<std::array<T, 256>, 8>;

// Reflected (LSB-first) CRC of width 32, as used by zlib, gzip and PNG: bit 0
// of each byte is the highest-degree coefficient, so the register shifts right.
constexpr SliceTables<uint32_t> make_reflected_tables(uint32_t reflected_poly) {
  SliceTables<uint32_t> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t reg = n;
    for (int i = 0; i < 8; ++i) reg = (reg >> 1) ^ ((reg & 1u) != 0 ? reflected_poly : 0u);
    t[0][n] = reg;
  }
  for (int k = 1; k < 8; ++k) {
    for (int n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  }
  return t;
}

// MSB-first CRC of Width bits (16 or 32): the register shifts left and the
// incoming byte meets its top eight bits.
template <class T, int Width>
constexpr SliceTables<T> make_msb_first_tables(T poly) {
  static_assert(Width == 8 * sizeof(T));
  constexpr T top = static_cast<T>(T{1} << (Width - 1));
  SliceTables<T> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    T reg = static_cast<T>(n << (Width - 8));
    for (int i = 0; i < 8; ++i) reg = static_cast<T>((reg & top) != 0 ? (reg << 1) ^ poly : reg << 1);
    t[0][n] = reg;
  }
  for (int k = 1; k < 8; ++k) {
    for (int n = 0; n < 256; ++n) {
      const T prev = t[k - 1][n];
      t[k][n] = static_cast<T>(static_cast<T>(prev << 8) ^ t[0][prev >> (Width - 8)]);
    }
  }
  return t;
}

}  // namespace crc_internal
