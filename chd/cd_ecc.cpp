// CD-ROM sector sync and P/Q parity regeneration (ECMA-130 annex A).
//
// Both codes have the parity-check matrix rows (1 ... 1) and
// (alpha^(n+1) ... alpha 1) over a vector of n data bytes followed by the two
// parity bytes p0, p1. With S0 = sum of the data and S1 = sum x_m alpha^(n+1-m)
// (m from 0), the checks read p0 + p1 = S0 and alpha p0 + p1 = S1, so
//   p0 = (S0 + S1) / (alpha + 1),  p1 = S0 + p0.
// Horner's rule a = alpha (a + x) over the data gives S1 / alpha; one more
// multiplication by alpha gives S1.
#include "cd_ecc.h"

#include <cstring>

namespace {

constexpr std::uint32_t kSyncBytes = 12;
constexpr std::uint32_t kHeaderOffset = 12;
constexpr std::uint32_t kHeaderBytes = 4;
constexpr std::uint32_t kModeOffset = 15;

// Offsets below are relative to the header (byte 12): the coded area.
constexpr std::uint32_t kRowBytes = 86;  // one row: 43 words of 2 bytes
constexpr std::uint32_t kPDataRows = 24;
constexpr std::uint32_t kPParity = 2064;        // P parity rows 24 and 25
constexpr std::uint32_t kQSpan = 26 * kRowBytes;  // 2236: data and P parity
constexpr std::uint32_t kQDiagonals = 52;
constexpr std::uint32_t kQLength = 43;
constexpr std::uint32_t kQStep = kRowBytes + 2;  // one row down, one word right
constexpr std::uint32_t kQParity = kQSpan;       // Q parity: 2 rows of 52 bytes

constexpr std::uint8_t kSync[kSyncBytes] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// alpha * v without a table, so that the P columns (contiguous in each
// row) can be processed as vectors.
[[gnu::always_inline]] inline std::uint8_t mul_alpha(std::uint8_t v) {
  return static_cast<std::uint8_t>((v << 1) ^ ((0u - (v >> 7)) & 0x1Du));
}

// (Horner sum, plain sum) -> (p0, p1).
[[gnu::always_inline]] inline void finish(std::uint8_t& a, std::uint8_t& b) {
  a = kchd_ecc_bwd[kchd_ecc_fwd[a] ^ b];
  b = static_cast<std::uint8_t>(b ^ a);
}

// P: columns j = 0..85 of the 24 data rows. Row by row, all columns at once.
void compute_p(std::uint8_t* area) {
  std::uint8_t a[kRowBytes] = {};
  std::uint8_t b[kRowBytes] = {};
  for (std::uint32_t row = 0; row < kPDataRows; ++row) {
    const std::uint8_t* x = area + row * kRowBytes;
    for (std::uint32_t j = 0; j < kRowBytes; ++j) {
      a[j] = mul_alpha(static_cast<std::uint8_t>(a[j] ^ x[j]));
      b[j] = static_cast<std::uint8_t>(b[j] ^ x[j]);
    }
  }
  for (std::uint32_t j = 0; j < kRowBytes; ++j) {
    finish(a[j], b[j]);
    area[kPParity + j] = a[j];
    area[kPParity + kRowBytes + j] = b[j];
  }
}

// Q: diagonal d starts at word (d / 2) * 43 of byte plane d % 2 and steps
// 44 words, wrapping within the 1118 words of data and P parity.
void compute_q(std::uint8_t* area) {
  for (std::uint32_t d = 0; d < kQDiagonals; ++d) {
    std::uint32_t index = (d >> 1) * kRowBytes + (d & 1);
    std::uint8_t a = 0;
    std::uint8_t b = 0;
    for (std::uint32_t m = 0; m < kQLength; ++m) {
      const std::uint8_t x = area[index];
      a = kchd_ecc_fwd[a ^ x];
      b = static_cast<std::uint8_t>(b ^ x);
      index += kQStep;
      if (index >= kQSpan) index -= kQSpan;
    }
    finish(a, b);
    area[kQParity + d] = a;
    area[kQParity + kQDiagonals + d] = b;
  }
}

}  // namespace

void kchd_ecc_regenerate(std::uint8_t* frame) {
  std::memcpy(frame, kSync, kSyncBytes);
  // Mode 2 (XA) sectors carry parity computed over a zero header, so that
  // the parity does not depend on the sector address.
  std::uint8_t header[kHeaderBytes] = {};
  const bool mode2 = frame[kModeOffset] == 2;
  if (mode2) {
    std::memcpy(header, frame + kHeaderOffset, kHeaderBytes);
    std::memset(frame + kHeaderOffset, 0, kHeaderBytes);
  }
  std::uint8_t* area = frame + kHeaderOffset;
  compute_p(area);
  compute_q(area);  // after P: the Q diagonals run through the P parity
  if (mode2) std::memcpy(frame + kHeaderOffset, header, kHeaderBytes);
}
