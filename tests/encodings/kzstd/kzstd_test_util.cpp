// Helpers for the Zstandard decoder tests.
#include "kzstd_test_util.h"

#include <zstd.h>

#include <sstream>
#include <stdexcept>

#include "encoding_kzstd.h"
#include "kzstd_internal.h"

namespace kzstd_test {

Bytes zstd_compress(const Bytes& src, int level, bool checksum, bool content_size) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0);
  ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, content_size ? 1 : 0);
  Bytes out(ZSTD_compressBound(src.size()));
  const size_t n = ZSTD_compress2(cctx, out.data(), out.size(), src.data(), src.size());
  ZSTD_freeCCtx(cctx);
  if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::vector<int> builds() {
  kzstd_set_bmi2_for_testing(-1);
  std::vector<int> b{0};
  if (kzstd_cpu_bmi2_init() == 1) b.push_back(1);
  return b;
}

int decode_with(int build, const Bytes& frame, std::uint64_t capacity, Bytes& out) {
  kzstd_set_bmi2_for_testing(build);
  out.assign(capacity + 1, 0);  // never hand over a null pointer for capacity 0
  std::uint64_t decoded = ~0ull;
  const int rc = kzstd_decode(out.data(), capacity, frame.data(), frame.size(), &decoded);
  kzstd_set_bmi2_for_testing(-1);
  out.resize(rc == 1 ? decoded : 0);
  return rc;
}

std::string check_all_builds(const Bytes& frame, const Bytes& expected) {
  for (int b : builds()) {
    Bytes out;
    const int rc = decode_with(b, frame, expected.size(), out);
    std::ostringstream why;
    if (rc != 1) {
      why << "build " << b << ": result " << rc;
      return why.str();
    }
    if (out != expected) {
      std::size_t i = 0;
      while (i < out.size() && i < expected.size() && out[i] == expected[i]) ++i;
      why << "build " << b << ": " << out.size() << " bytes, first difference at " << i;
      return why.str();
    }
  }
  return {};
}

void BitWriter::put(std::uint64_t value, unsigned bits) {
  for (unsigned i = 0; i < bits; ++i) {
    acc |= ((value >> i) & 1) << count;
    if (++count == 8) {
      bytes.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      count = 0;
    }
  }
}

Bytes BitWriter::finish() {
  put(1, 1);
  return flush();
}

Bytes BitWriter::flush() {
  if (count) bytes.push_back(static_cast<std::uint8_t>(acc));
  acc = 0;
  count = 0;
  return bytes;
}

Bytes frame_header(std::int64_t content_size, bool checksum) {
  Bytes f{0x28, 0xB5, 0x2F, 0xFD};
  if (content_size < 0) {
    f.push_back(checksum ? 0x04 : 0x00);
    f.push_back((20 - 10) << 3);
    return f;
  }
  // Single segment with an 8-byte content size.
  f.push_back(static_cast<std::uint8_t>(0xE0 | (checksum ? 0x04 : 0x00)));
  for (int i = 0; i < 8; ++i) f.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(content_size) >> (8 * i)));
  return f;
}

void block_header(Bytes& out, bool last, unsigned type, std::uint32_t size) {
  const std::uint32_t v = (last ? 1u : 0u) | (type << 1) | (size << 3);
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
}

Bytes compressed_frame(const Bytes& block, std::int64_t content_size) {
  Bytes f = frame_header(content_size);
  block_header(f, true, 2, static_cast<std::uint32_t>(block.size()));
  f.insert(f.end(), block.begin(), block.end());
  return f;
}

int probe(const Bytes& frame, std::uint64_t capacity, Bytes* out, std::uint64_t* consumed) {
  Bytes dst(capacity + 1);
  std::uint64_t decoded = 0, used = 0;
  const int rc = kzstd_probe_frame(frame.data(), frame.size(), dst.data(), capacity, &decoded, &used);
  if (rc == 0) {
    dst.resize(decoded);
    if (out) *out = dst;
    if (consumed) *consumed = used;
  }
  return rc;
}

}  // namespace kzstd_test
