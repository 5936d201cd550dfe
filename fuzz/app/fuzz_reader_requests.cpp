// chd-reader's request loop over fuzzer-chosen standard input, on a small
// fixed image. Every answered byte must equal a direct library read of the
// same range, and the loop must serve exactly the requests that an
// independent reading of the grammar accepts, stopping where it says.
//
// Input: byte 0 chooses how many bytes each read of standard input returns
// (1 to 256), so requests arrive split anywhere; the rest is standard input.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "chd_drive.h"
#include "kchd.h"
#include "request_loop.h"

namespace {

using testsupport::Bytes;
using testsupport::chd::open_image;
using testsupport::chd::read_image;

constexpr std::uint64_t kLogical = 10000;  // 2 full hunks and a partial one

// The image, written once with the library's own writer.
const Bytes& image_file() {
  static const Bytes file = [] {
    Bytes out;
    auto write = [](void* user, std::uint64_t offset, const void* bytes, std::uint64_t length) -> std::int32_t {
      Bytes& f = *static_cast<Bytes*>(user);
      if (f.size() < offset + length) f.resize(offset + length);
      std::memcpy(f.data() + offset, bytes, length);
      return 1;
    };
    kchd_writer* w = kchd_write_new(kLogical, 4096, 2048, write, &out);
    std::vector<std::uint8_t> hunk(4096);
    for (std::uint64_t at = 0; w && at < kLogical; at += hunk.size()) {
      for (std::size_t i = 0; i < hunk.size(); ++i) hunk[i] = static_cast<std::uint8_t>((at + i) * 131 >> 3);
      const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(hunk.size(), kLogical - at));
      if (kchd_write_hunk(w, hunk.data(), n) != KCHD_OK) std::abort();
    }
    if (!w || kchd_write_finish(w) != KCHD_OK) std::abort();
    kchd_write_free(w);
    return out;
  }();
  return file;
}

struct Served {
  std::uint64_t offset;
  std::uint32_t length;
};

// The loop's I/O: standard input from the fuzz data in pieces, answers read
// through one handle and collected.
struct FuzzIo {
  kchd* handle;
  std::string_view input;
  std::size_t piece;
  std::vector<Served> served;
  Bytes answered;

  long read(std::uint8_t* into, std::size_t capacity) {
    const std::size_t n = std::min({piece, capacity, input.size()});
    std::memcpy(into, input.data(), n);
    input.remove_prefix(n);
    return static_cast<long>(n);
  }
  bool answer(const reader::Request& r) {
    served.push_back({r.offset, r.length});
    const std::size_t at = answered.size();
    answered.resize(at + r.length);
    if (read_image(handle, image_file(), r.offset, answered.data() + at, r.length) != KCHD_OK) std::abort();
    return true;
  }
  bool flush() { return true; }
};

// The grammar read independently: white-space separated tokens, each "+"
// optionally and then digits only, compared with the field's maximum as a
// digit string.
bool token_value(std::string_view t, std::string_view max, std::uint64_t& value) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  while (t.size() > 1 && t[0] == '0') t.remove_prefix(1);
  if (t.size() > max.size() || (t.size() == max.size() && t > max)) return false;
  value = std::strtoull(std::string(t).c_str(), nullptr, 10);
  return true;
}

std::vector<Served> expected_requests(std::string_view in) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (i < in.size()) {
    while (i < in.size() && space(in[i])) ++i;
    const std::size_t start = i;
    while (i < in.size() && !space(in[i])) ++i;
    if (i > start) tokens.push_back(in.substr(start, i - start));
  }
  std::vector<Served> out;
  for (std::size_t t = 0; t + 1 < tokens.size(); t += 2) {
    std::uint64_t offset = 0, length = 0;
    if (!token_value(tokens[t], "18446744073709551615", offset)) break;
    if (!token_value(tokens[t + 1], "4294967295", length)) break;
    if (length < 1 || length > reader::kMaxRequestLength || offset > kLogical || length > kLogical - offset) break;
    out.push_back({offset, static_cast<std::uint32_t>(length)});
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  testsupport::chd::Handle h;
  if (open_image(h, image_file()) != KCHD_OK) std::abort();
  FuzzIo io{h, input, std::size_t{1} + data[0], {}, {}};
  reader::run_request_loop(kLogical, io);

  const std::vector<Served> expected = expected_requests(input);
  if (io.served.size() != expected.size()) std::abort();
  testsupport::chd::Handle direct;
  if (open_image(direct, image_file()) != KCHD_OK) std::abort();
  std::size_t at = 0;
  Bytes range;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (io.served[i].offset != expected[i].offset || io.served[i].length != expected[i].length) std::abort();
    range.resize(expected[i].length);
    if (read_image(direct, image_file(), expected[i].offset, range.data(), range.size()) != KCHD_OK) std::abort();
    if (std::memcmp(range.data(), io.answered.data() + at, range.size()) != 0) std::abort();
    at += range.size();
  }
  return 0;
}
