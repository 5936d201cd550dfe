// Tests of CD-ROM sector ECC regeneration. Reference sectors are built here
// from ECMA-130 directly: EDC from its generator polynomial, and the P and Q
// parity of annex A as the word-matrix Reed-Solomon code it is, solved with
// plain GF(2^8) arithmetic rather than the shortcut tables under test.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "cd_ecc.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;

constexpr size_t kFrame = 2448;
constexpr size_t kSector = 2352;

// GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1, shift and add.
uint8_t gf_mul(uint8_t x, uint8_t y) {
  unsigned r = 0, a = x;
  for (int i = 0; i < 8; ++i) {
    if ((y >> i) & 1) r ^= a;
    a <<= 1;
    if (a & 0x100) a ^= 0x11D;
  }
  return static_cast<uint8_t>(r);
}
uint8_t gf_pow(uint8_t x, unsigned n) {
  uint8_t r = 1;
  while (n-- != 0) r = gf_mul(r, x);
  return r;
}
uint8_t gf_div(uint8_t x, uint8_t y) {
  for (unsigned inv = 1; inv < 256; ++inv)
    if (gf_mul(y, static_cast<uint8_t>(inv)) == 1) return gf_mul(x, static_cast<uint8_t>(inv));
  ADD_FAILURE() << "no inverse";
  return 0;
}
constexpr uint8_t kAlpha = 2;

// A code of `n` data symbols and 2 parity symbols with the parity checks
// sum(v_i) = 0 and sum(alpha^(n+1-i) v_i) = 0, i = 0 .. n+1: solve for the
// parity (positions n and n+1).
std::array<uint8_t, 2> rs_parity(const std::vector<uint8_t>& data) {
  const unsigned n = static_cast<unsigned>(data.size());
  uint8_t s0 = 0, s1 = 0;
  for (unsigned i = 0; i < n; ++i) {
    s0 ^= data[i];
    s1 ^= gf_mul(gf_pow(kAlpha, n + 1 - i), data[i]);
  }
  // p0 + p1 = s0 and alpha p0 + p1 = s1.
  const uint8_t p0 = gf_div(s0 ^ s1, kAlpha ^ 1);
  return {p0, static_cast<uint8_t>(s0 ^ p0)};
}

// ECMA-130 annex A: the 2340 bytes from the header on are 1170 words; byte
// plane p of word w sits at offset 12 + 2w + p. P vectors are the 43 word
// columns of a 26-row matrix (rows 24, 25 hold P); Q vectors run diagonally,
// word (44 Mq + 43 Nq) mod 1118 for position Mq of vector Nq, with the Q
// parity in words 1118 + Nq and 1144 + Nq.
uint8_t& word_byte(Bytes& s, unsigned w, unsigned p) { return s[12 + 2 * w + p]; }

void reference_parity(Bytes& s) {
  for (unsigned p = 0; p < 2; ++p) {
    for (unsigned np = 0; np < 43; ++np) {
      std::vector<uint8_t> v;
      for (unsigned mp = 0; mp < 24; ++mp) v.push_back(word_byte(s, 43 * mp + np, p));
      const auto par = rs_parity(v);
      word_byte(s, 43 * 24 + np, p) = par[0];
      word_byte(s, 43 * 25 + np, p) = par[1];
    }
  }
  for (unsigned p = 0; p < 2; ++p) {
    for (unsigned nq = 0; nq < 26; ++nq) {
      std::vector<uint8_t> v;
      for (unsigned mq = 0; mq < 43; ++mq) v.push_back(word_byte(s, (44 * mq + 43 * nq) % 1118, p));
      const auto par = rs_parity(v);
      word_byte(s, 1118 + nq, p) = par[0];
      word_byte(s, 1144 + nq, p) = par[1];
    }
  }
}

// EDC: CRC-32 with generator (x^16 + x^15 + x^2 + 1)(x^16 + x^2 + x + 1),
// processed least significant bit first, stored little-endian.
uint32_t edc(const uint8_t* data, size_t n) {
  uint64_t g = 0;  // carry-less product of 0x18005 and 0x10007
  for (int i = 0; i < 17; ++i)
    if ((0x10007u >> i) & 1) g ^= uint64_t{0x18005} << i;
  uint32_t reflected = 0;  // the 32 low coefficients, bit-reversed
  for (int i = 0; i < 32; ++i)
    if ((g >> i) & 1) reflected |= 1u << (31 - i);
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ ((crc & 1) != 0 ? reflected : 0);
  }
  return crc;
}
void put_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint8_t bcd(unsigned v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// A whole 2448-byte frame: sector of the given mode at `lba`, random subcode.
Bytes make_frame(unsigned mode, unsigned lba, const Bytes& user, uint32_t seed) {
  Bytes f(kFrame, 0);
  f[0] = 0;
  std::memset(&f[1], 0xFF, 10);
  f[11] = 0;
  const unsigned a = lba + 150;
  f[12] = bcd(a / (60 * 75));
  f[13] = bcd(a / 75 % 60);
  f[14] = bcd(a % 75);
  f[15] = static_cast<uint8_t>(mode);
  if (mode == 1) {
    std::memcpy(&f[16], user.data(), 2048);
    put_le32(&f[2064], edc(f.data(), 2064));
    reference_parity(f);
  } else {
    // Mode 2 Form 1: subheader twice, 2048 bytes, EDC from the subheader on;
    // P and Q are computed over a zero header.
    const uint8_t sub[4] = {0x00, 0x00, 0x08, 0x00};
    std::memcpy(&f[16], sub, 4);
    std::memcpy(&f[20], sub, 4);
    std::memcpy(&f[24], user.data(), 2048);
    put_le32(&f[2072], edc(&f[16], 2056));
    Bytes zero_header = f;
    std::memset(&zero_header[12], 0, 4);
    reference_parity(zero_header);
    std::memcpy(&f[2076], &zero_header[2076], kSector - 2076);
  }
  const Bytes subcode = testsupport::random_data(96, seed);
  std::memcpy(&f[kSector], subcode.data(), 96);
  return f;
}

void strip(Bytes& f) {
  std::memset(&f[0], 0, 12);
  std::memset(&f[2076], 0, kSector - 2076);
}

TEST(CdEcc, TablesHoldNamedEntries) {
  EXPECT_EQ(kchd_ecc_fwd[0x80], 0x1D);
  EXPECT_EQ(kchd_ecc_fwd[0x01], 0x02);
  EXPECT_EQ(kchd_ecc_fwd[0xFF], 0xE3);
  EXPECT_EQ(kchd_ecc_bwd[0], 0);
  for (unsigned i = 0; i < 256; ++i) {
    ASSERT_EQ(kchd_ecc_fwd[i], gf_mul(static_cast<uint8_t>(i), 2)) << i;
    ASSERT_EQ(kchd_ecc_bwd[gf_mul(static_cast<uint8_t>(i), 3)], i) << i;
  }
}

TEST(CdEcc, ReferenceCodewordsHaveZeroSyndromes) {
  // Guards the test's own encoder: every P and Q vector, parity included,
  // satisfies both parity checks.
  Bytes f = make_frame(1, 1234, testsupport::random_data(2048, 9), 1);
  auto check = [&](const std::vector<uint8_t>& v) {
    uint8_t s0 = 0, s1 = 0;
    const unsigned n = static_cast<unsigned>(v.size());
    for (unsigned i = 0; i < n; ++i) {
      s0 ^= v[i];
      s1 ^= gf_mul(gf_pow(kAlpha, n - 1 - i), v[i]);
    }
    EXPECT_EQ(s0, 0);
    EXPECT_EQ(s1, 0);
  };
  for (unsigned p = 0; p < 2; ++p) {
    for (unsigned np = 0; np < 43; ++np) {
      std::vector<uint8_t> v;
      for (unsigned mp = 0; mp < 26; ++mp) v.push_back(word_byte(f, 43 * mp + np, p));
      check(v);
    }
    for (unsigned nq = 0; nq < 26; ++nq) {
      std::vector<uint8_t> v;
      for (unsigned mq = 0; mq < 43; ++mq) v.push_back(word_byte(f, (44 * mq + 43 * nq) % 1118, p));
      v.push_back(word_byte(f, 1118 + nq, p));
      v.push_back(word_byte(f, 1144 + nq, p));
      check(v);
    }
  }
}

TEST(CdEcc, Mode1SectorsComeBackByteForByte) {
  const Bytes users[] = {testsupport::random_data(2048, 5), testsupport::text_data(2048, 6), Bytes(2048, 0),
                         Bytes(2048, 0xFF)};
  unsigned lba = 0;
  for (const Bytes& user : users) {
    for (unsigned at : {0u, 16u, 449999u}) {
      const Bytes expect = make_frame(1, at + lba, user, at + lba + 1);
      Bytes f = expect;
      strip(f);
      kchd_ecc_regenerate(f.data());
      ASSERT_EQ(f, expect) << lba << " " << at;
      kchd_ecc_regenerate(f.data());  // a complete sector is a fixed point
      ASSERT_EQ(f, expect);
    }
    ++lba;
  }
}

TEST(CdEcc, Mode2ParityUsesZeroHeader) {
  const Bytes expect = make_frame(2, 4321, testsupport::binary_data(2048, 7), 3);
  Bytes f = expect;
  strip(f);
  kchd_ecc_regenerate(f.data());
  EXPECT_EQ(f, expect);  // header unchanged, parity over a zero header

  // The same bytes read as Mode 1 (header included in the parity) differ.
  Bytes as_mode1 = expect;
  reference_parity(as_mode1);
  EXPECT_NE(std::memcmp(&as_mode1[2076], &expect[2076], kSector - 2076), 0);
}

TEST(CdEcc, OnlySyncAndParityChange) {
  // Arbitrary frames (any mode byte): the header, data area and subcode
  // are left exactly as they were.
  for (int iter = 0; iter < 20; ++iter) {
    Bytes f = testsupport::random_data(kFrame, 100 + static_cast<uint32_t>(iter));
    f[15] = static_cast<uint8_t>(iter % 4);
    const Bytes before = f;
    kchd_ecc_regenerate(f.data());
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    ASSERT_EQ(std::memcmp(f.data(), sync, 12), 0);
    ASSERT_EQ(std::memcmp(&f[12], &before[12], 2076 - 12), 0);
    ASSERT_EQ(std::memcmp(&f[kSector], &before[kSector], kFrame - kSector), 0);
    // And the parity is the reference parity of those bytes.
    Bytes ref = before;
    if (ref[15] == 2) std::memset(&ref[12], 0, 4);
    reference_parity(ref);
    ASSERT_EQ(std::memcmp(&f[2076], &ref[2076], kSector - 2076), 0) << iter;
  }
}

}  // namespace
