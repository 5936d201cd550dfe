/*
 * Turns a compressed version 5 CHD image into hunks, metadata entries and map field widths,
 * changes one part, and writes a new file around the result. parse() fills an Image, using the
 * library's own open to decode the map; one mutate function edits it; layout() then works out
 * offsets and the coded map anew, so that a change in one place does not put the rest out of step.
 * An image that parse() refuses gets one four-byte header word overwritten instead, provided it
 * has the signature and enough bytes. The hunk budget is checked on the way in and again on the
 * result.
 */
#include "chd_mutator.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "chd_fuzz_budget.h"
#include "encoding_crc32.h"
#include "flac_mutator.h"
#include "kchd.h"
#include "kchd_internal.h"
#include "map_encoder.h"
#include "zstd_mutator.h"

namespace fuzzmut {
namespace {

namespace tc = testsupport::chd;

// Version 5 header fields this mutator changes.
constexpr int kCompressorsAt = 16, kLogicalAt = 32, kMapAt = 40, kMetadataAt = 48, kHunkBytesAt = 56,
              kUnitBytesAt = 60, kParentSha1At = 104, kHeaderBytes = 124;

// Values for a compressor slot. A 0 in the first slot marks the image as uncompressed, so parse()
// refuses such a result if it comes back as input, and mutate_in_place() takes over.
constexpr std::uint32_t kCodecs[] = {0,           tc::tag("zlib"), tc::tag("lzma"), tc::tag("huff"),
                                     tc::tag("flac"), tc::tag("zstd"), tc::tag("cdzl"), tc::tag("cdlz"),
                                     tc::tag("cdzs"), tc::tag("cdfl"), tc::tag("avhu")};

// One map entry with its stored bytes. `length` and the payload's size may differ: the map gets
// `length`, and layout() cuts the payload or pads it with zeros to match.
struct Hunk {
  std::uint8_t kind = 4;   // 0-3 codec, 4 uncompressed, 5 copy, 6 parent
  std::uint32_t length = 0;
  std::uint16_t crc = 0;
  std::uint64_t index = 0;  // kinds 5 and 6
  Bytes payload;            // kinds 0-4
};

// One entry of the metadata chain. Its position and next offset are not kept, because layout()
// derives both from the payload sizes.
struct Metadata {
  std::uint32_t tag;
  std::uint8_t flags;
  Bytes payload;
};

// Lets the unique_ptr in Image release the library handle on each return path, including a parse
// that fails halfway.
struct HandleFree {
  void operator()(kchd* h) const { kchd_free(h); }
};

// The editable form of the file. The sizes and widths here override the copy in `header`: layout()
// writes the logical size, hunk size, unit size and the metadata and map offsets over it, while
// other header bytes pass through as they are.
struct Image {
  std::unique_ptr<kchd, HandleFree> handle;  // open as far as the map, to decode hunks
  std::uint8_t header[kHeaderBytes];
  std::uint32_t hunk_bytes = 0, unit_bytes = 0;
  // With 10000 logical bytes in hunks of 4096 there are 3 hunks and the tail is 10000 - 8192 =
  // 1808.
  std::uint32_t tail = 0;  // bytes of data in the last hunk
  // Widths in bits of the map's length, self reference and parent reference fields. A value too
  // large for its width loses its high bits when the map is written.
  int length_bits = 0, self_bits = 0, parent_bits = 0;
  std::vector<Hunk> hunks;
  std::vector<Metadata> metadata;
  // `k` must be 0 to 3: the header has four slots of four bytes, at bytes 16 to 31. Hunk kinds 0
  // to 3 are these slot numbers.
  std::uint32_t compressor(int k) const { return static_cast<std::uint32_t>(get_be(header + kCompressorsAt + 4 * k, 4)); }
};

// Opens the image with the library far enough to have its map; the handle is
// kept to decode hunks with.
bool read_map(const Bytes& file, Image& image) {
  image.handle.reset(kchd_new());
  kchd* h = image.handle.get();
  if (!h) return false;
  kchd_request r{};
  // The metadata that the open reads next is parsed here directly.
  while (h->open_state < kchd_detail::kOpenMapRead && kchd_open_step(h, &r) == KCHD_NEED) {
    // The offset is compared first so that the subtraction cannot wrap around. A request past the
    // end of the file ends the loop.
    if (r.offset > file.size() || file.size() - r.offset < r.length) break;
    if (kchd_feed(h, file.data() + r.offset, r.length) != KCHD_OK) break;
  }
  // The state decides, not the way the loop ended: a break on a refused feed or a short file
  // counts as failure unless the map had been read by then.
  const bool ok = h->open_state >= kchd_detail::kOpenMapRead;
  if (ok) {
    image.hunks.resize(h->info.hunk_count);
    for (std::uint32_t i = 0; i < h->info.hunk_count; ++i) {
      const kchd_map_entry& e = h->map[i];
      Hunk& k = image.hunks[i];
      k.kind = e.kind;
      k.crc = static_cast<std::uint16_t>(e.crc);
      if (e.kind <= 4) {
        // An uncompressed entry takes its length from the hunk size, whatever the map entry says.
        k.length = e.kind == 4 ? image.hunk_bytes : e.length;
        // Both ends are clamped to the file, so an entry pointing past the end gets a short or
        // empty payload but keeps its length. In a file of 1000 bytes, offset 900 and length 200
        // give 100 payload bytes.
        const std::uint64_t from = std::min<std::uint64_t>(e.offset, file.size());
        const std::uint64_t to = std::min<std::uint64_t>(from + k.length, file.size());
        k.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(to));
      } else {
        // For references the entry's offset field holds the hunk or unit referred to, not a file
        // position.
        k.index = e.offset;
      }
    }
  }
  return ok;
}

// Accepts version 5 images with a 124-byte header and a first compressor. On false `image` may be
// partly filled and must not be used.
bool parse(const Bytes& file, Image& image) {
  if (file.size() < kHeaderBytes || std::memcmp(file.data(), "MComprHD", 8) != 0 || get_be(&file[8], 4) != 124 ||
      get_be(&file[12], 4) != 5 || get_be(&file[kCompressorsAt], 4) == 0)
    return false;
  std::memcpy(image.header, file.data(), kHeaderBytes);
  image.hunk_bytes = static_cast<std::uint32_t>(get_be(&file[kHunkBytesAt], 4));
  image.unit_bytes = static_cast<std::uint32_t>(get_be(&file[kUnitBytesAt], 4));
  // The budget test has to come before read_map(), because the open allocates its map from the
  // claimed hunk count. The test for no hunks protects the `size() - 1` below.
  if (!chd_fuzz::within_budget(file.data(), file.size()) || !read_map(file, image) || image.hunks.empty()) return false;
  const std::uint64_t logical = get_be(&file[kLogicalAt], 8);
  image.tail = static_cast<std::uint32_t>(logical - std::uint64_t{image.hunk_bytes} * (image.hunks.size() - 1));
  const std::uint64_t map_at = get_be(&file[kMapAt], 8);
  // The map starts with a 16-byte header, whose bytes 12 to 14 are the three widths read next.
  if (map_at > file.size() || file.size() - map_at < 16) return false;
  image.length_bits = file[map_at + 12];
  image.self_bits = file[map_at + 13];
  image.parent_bits = file[map_at + 14];
  // The metadata chain, as far as it stays inside the file and does not loop.
  std::set<std::uint64_t> seen;
  // Ends at a zero offset, after 256 entries, or when an offset comes up a second time, which is
  // how a chain that loops back is cut.
  for (std::uint64_t at = get_be(&file[kMetadataAt], 8); at && image.metadata.size() < 256 && seen.insert(at).second;) {
    if (at > file.size() || file.size() - at < 16) break;
    const std::uint8_t* p = &file[at];
    // An entry that claims more than the file holds is shortened to the bytes present, and
    // layout() will write that shorter length.
    const std::uint64_t length = std::min<std::uint64_t>(get_be(p + 5, 3), file.size() - at - 16);
    image.metadata.push_back({static_cast<std::uint32_t>(get_be(p, 4)), p[4], Bytes(p + 16, p + 16 + length)});
    at = get_be(p + 8, 8);
  }
  return true;
}

// The number of bits needed to hold `v`: 0 gives 0, 255 gives 8 and 256 gives 9. The test on `n`
// comes first because shifting a 64-bit value by 64 is undefined.
int bits_for(std::uint64_t v) {
  int n = 0;
  while (n < 64 && (v >> n) != 0) ++n;
  return n;
}

// The coded map for the image's hunks, with run markers and the short forms
// of references where they apply (unless `plain`).
Bytes encode_map(const Image& image, std::uint64_t first_offset, bool plain) {
  tc::MapSpec m;
  m.length_bits = image.length_bits;
  m.self_bits = image.self_bits;
  m.parent_bits = image.parent_bits;
  m.first_offset = first_offset;
  // Units per hunk, the distance between parent references of consecutive hunks: 19584 / 2448 = 8.
  // A unit size of 0 is a value mutate_header() can pick, hence the guard.
  const std::uint64_t step = image.unit_bytes ? image.hunk_bytes / image.unit_bytes : 0;
  std::uint64_t self = 0, parent = 0;
  // Cuts a value to its field's width, so 300 in 8 bits becomes 44. The short forms below are then
  // chosen from the values the map can really carry.
  auto mask = [](std::uint64_t v, int bits) { return bits >= 64 ? v : v & ((std::uint64_t{1} << bits) - 1); };
  for (std::size_t i = 0; i < image.hunks.size(); ++i) {
    const Hunk& h = image.hunks[i];
    tc::Hunk out{h.kind, static_cast<std::uint32_t>(mask(h.length, m.length_bits)), h.crc, 0};
    if (h.kind == 5) {
      const std::uint64_t index = mask(h.index, m.self_bits);
      // Type 9 repeats the last self reference, 10 is the one after it, and 5 spells the index
      // out. `self` starts at 0, so references to hunks 0, 1, 1, 7 become types 9, 10, 9, 5.
      out.type = plain ? 5 : index == self ? 9 : index == self + 1 ? 10 : 5;
      out.index = self = index;
    } else if (h.kind == 6) {
      const std::uint64_t index = mask(h.index, m.parent_bits);
      // The parent unit at this hunk's own position: hunk 2 with 8 units per hunk gives 16.
      // Without a unit size, `~index` is used as a value that can never equal `index`.
      const std::uint64_t here = image.unit_bytes ? i * std::uint64_t{image.hunk_bytes} / image.unit_bytes : ~index;
      // Type 11 is the hunk's own position, 12 repeats the last parent reference, 13 lies one hunk
      // further on, and 6 spells the index out.
      out.type = plain ? 6 : index == here ? 11 : index == parent ? 12 : index == parent + step ? 13 : 6;
      out.index = parent = index;
    }
    m.hunks.push_back(out);
  }
  // The type stream: repeats of the previous type become run markers.
  for (std::size_t i = 0; i < m.hunks.size();) {
    const int type = m.hunks[i].type;
    m.symbols.push_back(type);
    std::size_t run = 0;
    while (!plain && i + 1 + run < m.hunks.size() && m.hunks[i + 1 + run].type == type && run < 274) ++run;
    // A long run is 8 followed by two four-bit symbols holding run - 19, high half first: 100
    // repeats leave 81, written as 5 and 1. The cap of 274 is 19 + 255, the most two halves can
    // hold.
    if (run >= 19) {
      m.symbols.push_back(8);
      m.symbols.push_back(static_cast<int>((run - 19) >> 4));
      m.symbols.push_back(static_cast<int>((run - 19) & 15));
    } else if (run >= 3) {
      // Runs of 3 to 18 take one symbol of 0 to 15. Ten equal types are the type itself, then 7,
      // then 9 - 3 = 6.
      m.symbols.push_back(7);
      m.symbols.push_back(static_cast<int>(run - 3));
    } else {
      // One or two repeats get no marker. Clearing `run` makes the loop step by one, so they are
      // written as ordinary symbols.
      run = 0;
    }
    i += 1 + run;
  }
  return tc::encode_map(m, image.hunk_bytes, image.unit_bytes);
}

// The bytes of stored hunks and metadata the layout would write.
std::uint64_t stored_bytes(const Image& image) {
  // Lets the caller refuse an oversized image before layout() builds it. Lengths are counted uncut
  // by the field width, so this is never less than the hunk and metadata bytes layout() writes;
  // header and map are not included.
  std::uint64_t n = 0;
  for (const Hunk& h : image.hunks) n += h.kind == 4 ? image.hunk_bytes : h.kind <= 3 ? h.length : 0;
  for (const Metadata& m : image.metadata) n += 16 + m.payload.size();
  return n;
}

// Header, metadata chain, stored hunks back to back, then the map.
Bytes layout(Image& image, bool plain_map) {
  // Needs at least one hunk, since the logical size is computed from `size() - 1` full hunks plus
  // the tail.
  Bytes file(image.header, image.header + kHeaderBytes);
  const std::uint64_t logical = std::uint64_t{image.hunk_bytes} * (image.hunks.size() - 1) + image.tail;
  set_be(&file[kLogicalAt], logical, 8);
  set_be(&file[kHunkBytesAt], image.hunk_bytes, 4);
  set_be(&file[kUnitBytesAt], image.unit_bytes, 4);
  // At this point the file is just the header, so its size is the offset of the first entry.
  set_be(&file[kMetadataAt], image.metadata.empty() ? 0 : file.size(), 8);
  for (std::size_t i = 0; i < image.metadata.size(); ++i) {
    const Metadata& m = image.metadata[i];
    // Must be worked out before anything of this entry is appended, while the file's size is still
    // the entry's own start. The last entry gets 0, which ends the chain.
    const std::uint64_t next = i + 1 < image.metadata.size() ? file.size() + 16 + m.payload.size() : 0;
    append_be(file, m.tag, 4);
    file.push_back(m.flags);
    append_be(file, m.payload.size(), 3);
    append_be(file, next, 8);
    file.insert(file.end(), m.payload.begin(), m.payload.end());
  }
  const std::uint64_t first = file.size();
  for (Hunk& h : image.hunks) {
    if (h.kind > 4) continue;
    const int bits = image.length_bits;
    // The length is cut to the field width exactly as encode_map() does it. If the two differed,
    // the hunks after this one would no longer lie where the map's lengths put them.
    const std::uint64_t length = h.kind == 4 ? image.hunk_bytes : bits >= 32 ? h.length : h.length & ((1u << bits) - 1);
    Bytes stored = h.payload;
    stored.resize(length);
    file.insert(file.end(), stored.begin(), stored.end());
  }
  set_be(&file[kMapAt], file.size(), 8);
  const Bytes map = encode_map(image, first, plain_map);
  file.insert(file.end(), map.begin(), map.end());
  return file;
}

// CD codecs: ECC flags (a bit per frame), the sector-data stream's length,
// the sector-data stream, then the subcode stream.
void mutate_cd_payload(Bytes& payload, std::uint32_t hunk_bytes, bool zstd_streams, Rng& rng) {
  // A CD frame is 2448 bytes: 2352 of sector data and 96 of subcode. A hunk of 19584 bytes has 8
  // frames, so one flag byte, a two-byte length and a header of 3 bytes; 24480 bytes make 10
  // frames and two flag bytes.
  const std::size_t frames = hunk_bytes / 2448, flags = (frames + 7) / 8;
  const int width = hunk_bytes < 65536 ? 2 : 3;
  if (payload.size() < flags + static_cast<std::size_t>(width)) return mutate_bytes(payload, 64);
  const std::size_t header = flags + static_cast<std::size_t>(width);
  // The claimed length is limited to the bytes after the header, so the split into two streams
  // below stays inside the payload.
  const std::size_t base_len = std::min<std::size_t>(get_be(&payload[flags], width), payload.size() - header);
  Bytes ecc(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(flags));
  Bytes base(payload.begin() + static_cast<std::ptrdiff_t>(header),
             payload.begin() + static_cast<std::ptrdiff_t>(header + base_len));
  Bytes sub(payload.begin() + static_cast<std::ptrdiff_t>(header + base_len), payload.end());
  switch (rng.below(3)) {
    case 0:
      // Hunks smaller than one frame have no flag bytes, and there is nothing to flip.
      if (!ecc.empty()) ecc[rng.below(ecc.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
      break;
    case 1:
      if (!zstd_streams || !mutate_zstd_frame(base, base.size() + 256, rng)) mutate_bytes(base, 64);
      break;
    default:
      if (!zstd_streams || !mutate_zstd_frame(sub, sub.size() + 256, rng)) mutate_bytes(sub, 64);
      break;
  }
  payload = ecc;
  // The length follows the changed stream, so the subcode stream is still found at its start; one
  // time in 16 a random length breaks that on purpose.
  append_be(payload, rng.one_in(16) ? rng.next() : base.size(), width);
  payload.insert(payload.end(), base.begin(), base.end());
  payload.insert(payload.end(), sub.begin(), sub.end());
}

// Mutates the payload of a stored hunk; returns its index (the hunk count
// when there is none).
std::size_t mutate_payload(Image& image, Rng& rng) {
  std::vector<std::size_t> stored;
  for (std::size_t i = 0; i < image.hunks.size(); ++i)
    if (image.hunks[i].kind <= 4) stored.push_back(i);
  if (stored.empty()) return image.hunks.size();
  const std::size_t index = stored[rng.below(stored.size())];
  Hunk& h = image.hunks[index];
  // Uncompressed hunks have no slot; codec 0 sends them to the plain byte mutation at the end.
  const std::uint32_t codec = h.kind <= 3 ? image.compressor(h.kind) : 0;
  Bytes& p = h.payload;
  const std::size_t room = p.size() + 512;
  if (codec == tc::tag("zstd")) {
    if (!mutate_zstd_frame(p, room, rng)) mutate_bytes(p, 64);
  } else if (codec == tc::tag("flac") && p.size() > 1) {
    // A flac hunk has one marker byte, 'L' or 'B', before its frames. The frames are mutated in a
    // copy and put back behind the marker, while cdfl payloads begin with the frames directly.
    Bytes frames(p.begin() + 1, p.end());
    if (rng.one_in(8)) p[0] = rng.one_in(2) ? 'L' : 'B';
    else if (mutate_flac_frames(frames, room, rng)) p.resize(1), p.insert(p.end(), frames.begin(), frames.end());
    else mutate_bytes(p, 64);
  } else if (codec == tc::tag("cdfl")) {
    if (!mutate_flac_frames(p, room, rng)) mutate_bytes(p, 64);
  } else if (codec == tc::tag("cdzl") || codec == tc::tag("cdlz") || codec == tc::tag("cdzs")) {
    mutate_cd_payload(p, image.hunk_bytes, codec == tc::tag("cdzs"), rng);
  } else {
    mutate_bytes(p, 64);
  }
  if (h.kind <= 3) {
    h.length = static_cast<std::uint32_t>(p.size());
    // The width grows with the length but does not shrink. With 8 bits, a payload grown to 270
    // bytes would otherwise be recorded and stored as 14.
    image.length_bits = std::max(image.length_bits, bits_for(h.length));
  }
  return index;
}

// Version 5 map entries carry the CRC-16 (CCITT, initial 0xFFFF) of the
// decoded hunk, which a reader compares before handing the hunk out: a changed
// payload would mostly stop there, short of the codec's deeper paths. When the
// changed payload still decodes, with the same decoder the reader uses, its
// entry gets the CRC-16 of what it decodes to, so the damaged payload passes
// that check and its decoded bytes go on to the readers of sectors and tracks.
void reseal_hunk(Image& image, std::size_t index) {
  // `index` must name a hunk of kind 0 to 4, since other kinds have neither a payload nor a
  // compressor slot. The buffer is static to save an allocation per call, so calls must not
  // overlap.
  Hunk& h = image.hunks[index];
  static Bytes decoded;
  decoded.resize(image.hunk_bytes);
  if (h.kind == 4) {
    // Builds the same bytes layout() will store for an uncompressed hunk: cut to the hunk size, or
    // padded with zeros.
    const std::size_t n = std::min<std::size_t>(h.payload.size(), decoded.size());
    std::copy_n(h.payload.begin(), n, decoded.begin());
    std::fill(decoded.begin() + static_cast<std::ptrdiff_t>(n), decoded.end(), 0);
  } else if (kchd_detail::kchd_decompress(image.handle.get(), image.compressor(h.kind), h.payload.data(), h.length,
                                          decoded.data(), image.hunk_bytes) != KCHD_OK) {
    // A payload that no longer decodes keeps its old CRC.
    return;
  }
  h.crc = encoding_crc16_ccitt(0xFFFF, decoded.data(), decoded.size());
}

void mutate_map_entry(Image& image, Rng& rng) {
  Hunk& h = image.hunks[rng.below(image.hunks.size())];
  switch (rng.below(4)) {
    case 0: {
      // The payload stays when the kind changes, so bytes coded by one codec can reach another.
      // The length is taken from the payload again, because a former reference has length 0.
      h.kind = static_cast<std::uint8_t>(rng.below(7));
      if (h.kind <= 3) h.length = static_cast<std::uint32_t>(h.payload.size());
      if (h.kind == 5) h.index = rng.below(image.hunks.size() + 1);
      break;
    }
    case 1:
      h.length = static_cast<std::uint32_t>(interesting(rng, h.length, 24));
      // The payload grows by at most 4096 bytes here even if the length jumps to millions;
      // layout() supplies the remaining zeros once the total has passed the size check.
      h.payload.resize(std::min<std::size_t>(h.length, h.payload.size() + 4096));
      image.length_bits = std::max(image.length_bits, bits_for(h.length));
      break;
    case 2: h.crc = static_cast<std::uint16_t>(rng.next()); break;
    default:
      h.index = rng.one_in(2) ? rng.below(image.hunks.size() + 2) : interesting(rng, h.index, 24);
      if (h.kind == 5) image.self_bits = std::max(image.self_bits, bits_for(h.index));
      if (h.kind == 6) image.parent_bits = std::max(image.parent_bits, bits_for(h.index));
      break;
  }
}

void mutate_header(Image& image, Rng& rng) {
  switch (rng.below(7)) {
    case 0: {
      static constexpr std::uint32_t kHunkBytes[] = {512, 2048, 2448, 4096, 4896, 8192, 9792, 19584, 24480, 65536,
                                                     66096, 524288, 524289};
      image.hunk_bytes = rng.one_in(4) ? static_cast<std::uint32_t>(rng.below(600000)) : rng.pick(kHunkBytes);
      // Keeps the tail within a hunk that has become smaller, so this change alone does not add
      // hunks to the logical size.
      image.tail = std::min<std::uint32_t>(image.tail, image.hunk_bytes);
      break;
    }
    case 1: {
      static constexpr std::uint32_t kUnitBytes[] = {0, 1, 512, 2048, 2352, 2448, 4096};
      image.unit_bytes = rng.one_in(4) ? static_cast<std::uint32_t>(rng.next()) : rng.pick(kUnitBytes);
      break;
    }
    case 2: set_be(image.header + kCompressorsAt + 4 * rng.below(4), rng.pick(kCodecs), 4); break;
    // Ranges from 0 to one byte more than a hunk. At either end the header's logical size implies
    // one hunk fewer or one more than the map has.
    case 3: image.tail = static_cast<std::uint32_t>(rng.below(std::uint64_t{image.hunk_bytes} + 2)); break;
    case 4: image.header[kParentSha1At + rng.below(20)] ^= 1; break;
    default: {  // more or fewer hunks, within the budget
      const std::size_t i = rng.below(image.hunks.size());
      if (rng.one_in(2) && image.hunks.size() > 1) {
        image.hunks.erase(image.hunks.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        // parse() let in at most kMaxHunks hunks, so the subtraction cannot wrap; an image already
        // at the limit gets no copies. The logical size follows the new count in layout().
        const std::size_t n = std::min<std::size_t>(1 + rng.below(rng.one_in(8) ? 300 : 4),
                                                    chd_fuzz::kMaxHunks - image.hunks.size());
        image.hunks.insert(image.hunks.begin() + static_cast<std::ptrdiff_t>(i), n, image.hunks[i]);
      }
      break;
    }
  }
}

void mutate_widths(Image& image, Rng& rng) {
  // Nothing is widened to fit afterwards, so a narrow width cuts the values written through it.
  // Widths are mostly 0 to 24 bits, and up to 31 one time in eight.
  int* widths[3] = {&image.length_bits, &image.self_bits, &image.parent_bits};
  *widths[rng.below(3)] = static_cast<int>(rng.below(rng.one_in(8) ? 32 : 25));
}

// Track metadata is text: KEY:value pairs separated by spaces.
void set_track_value(Bytes& payload, const std::string& key, const std::string& value) {
  std::string text(payload.begin(), payload.end());
  const std::size_t at = text.find(key);
  if (at == std::string::npos) {
    text += (text.empty() ? "" : " ") + key + value;
  } else {
    // The value ends at a space, a NUL or the end of the text, so a terminating NUL survives. In
    // "TRACK:1 TYPE:MODE1 SUBTYPE:NONE" the key "TYPE:" is found at 8 and characters 13 to 17 are
    // replaced.
    const std::size_t from = at + key.size();
    std::size_t to = from;
    while (to < text.size() && text[to] != ' ' && text[to] != '\0') ++to;
    text.replace(from, to - from, value);
  }
  payload.assign(text.begin(), text.end());
}

void mutate_metadata(Image& image, Rng& rng) {
  static constexpr std::uint32_t kTags[] = {tc::tag("CHT2"), tc::tag("CHTR"), tc::tag("CHGD"), tc::tag("DVD "),
                                            tc::tag("GDDD")};
  // An empty chain has to be handled first, as the code below picks an existing entry.
  if (image.metadata.empty() || rng.one_in(16)) {
    image.metadata.push_back({rng.pick(kTags), 0, tc::text("TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:4")});
    return;
  }
  const std::size_t i = rng.below(image.metadata.size());
  Metadata& m = image.metadata[i];
  switch (rng.below(8)) {
    case 0: {
      static const char* const kTypes[] = {"MODE1", "MODE1_RAW", "MODE2", "MODE2_FORM1", "MODE2_FORM2",
                                           "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO", "MODE1_RA", ""};
      set_track_value(m.payload, "TYPE:", rng.pick(kTypes));
      break;
    }
    case 1: {
      static const char* const kSubtypes[] = {"RW", "RW_RAW", "NONE", ""};
      set_track_value(m.payload, "SUBTYPE:", rng.pick(kSubtypes));
      break;
    }
    case 2:
    case 3: {
      static const char* const kKeys[] = {"FRAMES:", "FRAMES:", "TRACK:", "PREGAP:", "POSTGAP:"};
      // The units in the whole image, with a unit size of 0 counted as 1. Ten hunks of 19584 bytes
      // in units of 2448 give 80, and the draw from 0 to 81 includes the exact count and one too
      // many.
      const std::uint64_t frames = std::uint64_t{image.hunk_bytes} * image.hunks.size() / (image.unit_bytes ? image.unit_bytes : 1);
      const std::uint64_t v = rng.one_in(2) ? rng.below(frames + 2) : interesting(rng, frames, 33);
      std::string value(rng.one_in(16) ? "-" : "");
      value += std::to_string(v);
      set_track_value(m.payload, rng.pick(kKeys), value);
      break;
    }
    case 4: set_track_value(m.payload, "PGTYPE:", rng.one_in(2) ? "VAUDIO" : "MODE1"); break;
    case 5: m.tag = rng.one_in(4) ? static_cast<std::uint32_t>(rng.next()) : rng.pick(kTags); break;
    case 6:
      if (rng.one_in(2)) image.metadata.insert(image.metadata.begin() + static_cast<std::ptrdiff_t>(i), m);
      else image.metadata.erase(image.metadata.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    default: mutate_bytes(m.payload, 32); break;
  }
}

// Images other than compressed version 5 ones: a header field or a map entry
// of the older formats gets an interesting value.
bool mutate_in_place(Bytes& file, Rng& rng) {
  if (file.size() < kHeaderBytes || std::memcmp(file.data(), "MComprHD", 8) != 0) return false;
  // Picks an aligned word from byte 16 to byte 120, so the signature, header length and version
  // stay as they were.
  const std::size_t at = 16 + 4 * rng.below((kHeaderBytes - 16) / 4);
  set_be(&file[at], interesting(rng, get_be(&file[at], 4), 32), 4);
  return chd_fuzz::within_budget(file.data(), file.size());
}

}  // namespace

bool mutate_chd_image(Bytes& file, std::size_t max_size, Rng& rng) {
  Image image;
  if (!parse(file, image)) return mutate_in_place(file, rng);
  switch (rng.below(10)) {
    case 0: case 1: case 2: case 3: {
      // Half of the payload mutations keep the hunk's CRC-16 true to its bytes.
      const std::size_t index = mutate_payload(image, rng);
      // An index equal to the hunk count means that no hunk had a payload to change.
      if (index < image.hunks.size() && rng.one_in(2)) reseal_hunk(image, index);
      break;
    }
    case 4: case 5: mutate_map_entry(image, rng); break;
    case 6: mutate_header(image, rng); break;
    case 7: mutate_widths(image, rng); break;
    default: mutate_metadata(image, rng); break;
  }
  // These tests guard layout(), which needs a hunk to exist and would otherwise build a file far
  // above the limit.
  if (image.hunks.empty() || image.hunks.size() > chd_fuzz::kMaxHunks || stored_bytes(image) > max_size) return false;
  Bytes out = layout(image, rng.one_in(4));
  // The finished file is measured again, now with header and map, and its header is held to the
  // budget because sizes and tail may have changed. Only then is `file` replaced.
  if (out.size() > max_size || !chd_fuzz::within_budget(out.data(), out.size())) return false;
  file = std::move(out);
  return true;
}

}  // namespace fuzzmut
