// The image mutator of the image-open fuzz target on images made by our
// compressing writer. Its payload mutations must keep a good share of damaged
// hunks past the reader's hunk check: the mutated image opens, the changed
// hunk decodes, and the CRC-16 in its map entry is that of the decoded bytes,
// which are not the original ones. Without that, a fuzzer's changed payloads
// would stop at the checksum and the codecs' deeper paths would go unvisited.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "chd_drive.h"
#include "chd_image.h"
#include "chd_mutator.h"
#include "encoding_crc32.h"
#include "kchd_internal.h"
#include "test_support.h"

namespace {

using testsupport::Bytes;
using namespace testsupport::chd;

Bytes write_image(const Bytes& data, std::uint32_t hunk_bytes, std::uint32_t unit_bytes,
                  const std::array<std::uint32_t, 4>& codecs) {
  Bytes file;
  auto write = [](void* user, std::uint64_t offset, const void* bytes, std::uint64_t length) -> std::int32_t {
    Bytes& f = *static_cast<Bytes*>(user);
    if (f.size() < offset + length) f.resize(offset + length);
    std::memcpy(f.data() + offset, bytes, length);
    return 1;
  };
  kchd_hunk_coder* coder = kchd_hunk_coder_new(hunk_bytes, unit_bytes, codecs.data());
  kchd_cwriter* w = kchd_cwrite_new(data.size(), hunk_bytes, unit_bytes, codecs.data(), write, &file);
  EXPECT_TRUE(coder && w);
  for (std::size_t at = 0; coder && w && at < data.size(); at += hunk_bytes) {
    Bytes hunk(data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + hunk_bytes));
    kchd_coded_hunk coded{};
    EXPECT_EQ(kchd_hunk_code(coder, hunk.data(), &coded), 0);
    EXPECT_EQ(kchd_cwrite_hunk(w, hunk.data(), &coded), 0);
  }
  EXPECT_EQ(kchd_cwrite_finish(w), 0);
  kchd_cwrite_free(w);
  kchd_hunk_coder_free(coder);
  return file;
}

// The stored bytes of each hunk (empty for references), as the map places them.
std::vector<Bytes> stored_payloads(const kchd* h, const Bytes& file) {
  std::vector<Bytes> out(h->info.hunk_count);
  for (std::uint32_t i = 0; i < h->info.hunk_count; ++i) {
    const kchd_map_entry& e = h->map[i];
    if (e.kind > 4) continue;
    const std::uint64_t length = e.kind == 4 ? h->info.hunk_bytes : e.length;
    if (e.offset > file.size() || file.size() - e.offset < length) continue;
    out[i].assign(file.begin() + static_cast<std::ptrdiff_t>(e.offset),
                  file.begin() + static_cast<std::ptrdiff_t>(e.offset + length));
  }
  return out;
}

struct Tally {
  int changed = 0;  // outputs that open with one hunk's payload changed
  int damaged = 0;  // of those, the hunk reads and differs from the original
  int sealed = 0;   // of those, its map CRC-16 is that of what it decodes to
};

Tally mutate_many(const Bytes& image, const Bytes& data, int runs) {
  Handle original;
  EXPECT_EQ(open_image(original, image), KCHD_OK);
  const struct kchd_info before = *kchd_info(original);
  const std::vector<Bytes> payloads = stored_payloads(original, image);
  Tally t;
  for (int seed = 1; seed <= runs; ++seed) {
    Bytes file = image;
    fuzzmut::Rng rng(static_cast<std::uint64_t>(seed));
    if (!fuzzmut::mutate_chd_image(file, image.size() * 2 + 4096, rng)) continue;
    Handle h;
    if (open_image(h, file) != KCHD_OK) continue;
    const struct kchd_info& after = *kchd_info(h);
    if (after.hunk_count != before.hunk_count || after.hunk_bytes != before.hunk_bytes ||
        std::memcmp(after.compressors, before.compressors, sizeof before.compressors) != 0)
      continue;
    const std::vector<Bytes> now = stored_payloads(h, file);
    std::optional<std::uint32_t> changed;
    int count = 0;
    for (std::uint32_t i = 0; i < after.hunk_count; ++i)
      if (h.h->map[i].kind <= 4 && now[i] != payloads[i]) changed = i, ++count;
    if (count != 1) continue;
    ++t.changed;
    Bytes hunk(after.hunk_bytes);
    if (kchd_read_hunk_begin(h, *changed, hunk.data()) != KCHD_OK ||
        drive(h, file, ~std::size_t{0}, kchd_read_step) != KCHD_OK)
      continue;
    const std::size_t at = std::size_t{*changed} * after.hunk_bytes;
    if (std::equal(hunk.begin(), hunk.end(), data.begin() + static_cast<std::ptrdiff_t>(at))) continue;
    ++t.damaged;
    if (encoding_crc16_ccitt(0xFFFF, hunk.data(), hunk.size()) == h.h->map[*changed].crc) ++t.sealed;
  }
  return t;
}

TEST(ChdMutator, ChangedPayloadsKeepTheirHunkCrc) {
  struct Case {
    std::string name;
    Bytes data;
    std::uint32_t hunk_bytes, unit_bytes;
    std::array<std::uint32_t, 4> codecs;
  };
  Bytes general = testsupport::text_data(8 * 4096, 5);
  const Bytes binary = testsupport::binary_data(8 * 4096, 6), runs = testsupport::repetitive_data(8 * 4096, 7);
  general.insert(general.end(), binary.begin(), binary.end());
  general.insert(general.end(), runs.begin(), runs.end());
  // Four-frame CD hunks of Mode 1 user data with zero sync, header and subcode.
  Bytes cd(24 * 2448, 0);
  const Bytes sectors = testsupport::text_data(24 * 2048, 8);
  for (std::size_t f = 0; f < 24; ++f) std::memcpy(&cd[f * 2448 + 16], &sectors[f * 2048], 2048);
  const Case cases[] = {
      {"general", general, 4096, 512, {tag("zlib"), tag("zstd"), tag("huff"), 0}},
      {"cd", cd, 4 * 2448, 2448, {tag("cdzl"), tag("cdzs"), 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = write_image(c.data, c.hunk_bytes, c.unit_bytes, c.codecs);
    const Tally t = mutate_many(image, c.data, 800);
    // Payload mutations are four in ten of the mutator's choices, and half of
    // them are resealed when the damaged payload still decodes.
    EXPECT_GT(t.changed, 150);
    EXPECT_GT(t.sealed * 3, t.damaged) << t.sealed << " of " << t.damaged;
    EXPECT_GT(t.sealed * 25, t.changed) << t.sealed << " of " << t.changed;
  }
}

}  // namespace
