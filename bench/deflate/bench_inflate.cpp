// Decoding speed of kinflate against zlib and libdeflate on the same raw
// DEFLATE data: (a) independent 19,584-byte chunks, the hunk size of CD
// images, decoded the way the container decodes hunks (one decoder, reset per
// chunk); (b) whole streams of several MB decoded in one call. Data kinds:
// text, x86-64 binaries, CD sector data. Also Adler-32 against zlib and
// libdeflate (alone with arguments `1 adler32`).
// Throughput counts decoded bytes.
#include <libdeflate.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "adler32.h"
#include "bench_harness.h"
#include "encoding_deflate.h"
#include "features_cpu.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 64-bit xorshift generator with fixed seeds, so each run builds the same pseudo-random choices.
// A state of 0 would shift and xor to 0 forever; the added 1 makes seed 0 start at 1 instead.
struct Rng {
  std::uint64_t s;
  explicit Rng(std::uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // Bits 16 to 47 of the state are returned, leaving out the low ones.
    return static_cast<std::uint32_t>(s >> 16);
  }
};

// English-like text: words drawn with a skewed distribution, punctuation, lines.
Bytes make_text(std::size_t size) {
  static const char* words[] = {"the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with",
                                "be", "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which",
                                "but", "have", "an", "had", "they", "you", "were", "their", "one", "all", "we",
                                "can", "her", "has", "there", "been", "if", "more", "when", "will", "would", "who",
                                "so", "no", "decoder", "compression", "window", "stream", "block", "symbol",
                                "literal", "distance", "length", "Huffman", "table", "sector", "image", "track"};
  Rng rng(1);
  Bytes out;
  std::size_t line = 0;
  while (out.size() < size) {
    const std::uint32_t r = rng.next();
    const std::size_t n = std::size(words);
    // Multiplying two indices below n and dividing by n favours the front of the list, where the
    // commonest words stand. With 63 words, draws of 31 and 31 give 961 / 63 = 15, and the result
    // stays below n.
    const char* w = words[(r % n) * ((r >> 8) % n) / n];
    out.insert(out.end(), w, w + std::strlen(w));
    // Counts the word and its separator but not the punctuation, so a line breaks after the first
    // word that takes this count past 70.
    line += std::strlen(w) + 1;
    if ((r >> 20) % 11 == 0) out.push_back(',');
    if ((r >> 24) % 17 == 0) out.push_back('.');
    if (line > 70) {
      out.push_back('\n');
      line = 0;
    } else {
      out.push_back(' ');
    }
  }
  // The last word may run past the requested size; this cuts the text to exactly that length,
  // which callers rely on when they pick offsets.
  out.resize(size);
  return out;
}

// Real machine code: this program and the C library, repeated as needed.
Bytes make_binary(std::size_t size) {
  Bytes out;
  // Files are taken whole and in this order until there is enough data. A path that can't be
  // opened adds no bytes and the next one is tried.
  for (const char* path : {"/proc/self/exe", "/lib/x86_64-linux-gnu/libc.so.6", "/usr/bin/cmake"}) {
    std::ifstream f(path, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (out.size() >= size) break;
  }
  // With no readable file the text stands in. The loop below repeats what is already there, so it
  // could never finish from an empty buffer.
  if (out.empty()) out = make_text(size);
  while (out.size() < size) out.insert(out.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), size - out.size())));
  out.resize(size);
  return out;
}

// CD-ROM Mode 1 sectors (ECMA-130): sync, header with a running address,
// 2048 bytes of file-system-like user data (text, zeros, tables, code), and
// 288 bytes of EDC/ECC, which look random.
Bytes make_cd_sectors(std::size_t size) {
  // Two 1 MiB pools from which sectors copy 2048-byte pieces at random offsets. Taking the offset
  // modulo the pool size less 2048 keeps each copy inside its pool.
  const Bytes text = make_text(1 << 20);
  const Bytes code = make_binary(1 << 20);
  Rng rng(3);
  Bytes out;
  std::uint32_t lba = 150;
  while (out.size() < size) {
    Bytes s(2352, 0);
    s[0] = 0;
    for (int i = 1; i < 11; ++i) s[i] = 0xFF;
    // 4500 is 60 * 75, so the address splits into minutes, seconds and 1/75 seconds: the starting
    // value 150 gives 0, 2, 0, and 151 gives 0, 2, 1.
    s[12] = static_cast<std::uint8_t>(lba / 4500);
    s[13] = static_cast<std::uint8_t>((lba / 75) % 60);
    s[14] = static_cast<std::uint8_t>(lba % 75);
    s[15] = 1;
    // Of the eight equally likely values, 0 to 2 choose text, 3 to 5 code, 6 the number table and
    // 7 leaves the zeros from the buffer's construction.
    const std::uint32_t kind = rng.next() % 8;
    std::uint8_t* user = s.data() + 16;
    if (kind < 3) {
      std::memcpy(user, text.data() + (rng.next() % (text.size() - 2048)), 2048);
    } else if (kind < 6) {
      std::memcpy(user, code.data() + (rng.next() % (code.size() - 2048)), 2048);
    } else if (kind == 6) {
      for (int i = 0; i < 2048; i += 4) {  // a table of small ascending records
        // Values rise by 4 within a sector: address 150 yields 76800, 76804 and so on up to 78844.
        // They depend on the address, so two table sectors are never identical.
        const std::uint32_t v = lba * 512 + static_cast<std::uint32_t>(i);
        std::memcpy(user + i, &v, 4);
      }
    }  // else: an all-zero sector
    // User data ends at 16 + 2048 = 2064; random bytes fill the remaining 288, which keeps that
    // part of each sector practically incompressible.
    for (int i = 2064; i < 2352; ++i) s[i] = static_cast<std::uint8_t>(rng.next());
    out.insert(out.end(), s.begin(), s.end());
    ++lba;
  }
  out.resize(size);
  return out;
}

// Compresses a buffer in one call to a bare DEFLATE stream. The negative window size tells zlib to
// omit its header and checksum and to use a 32 KiB window; the decoders here are all set up for
// that same form.
Bytes zlib_raw(const std::uint8_t* data, std::size_t size, int level) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // The bound depends on the level and window just set, so it is asked for after initialisation.
  // Output of that size lets a single Z_FINISH call complete the stream.
  Bytes out(deflateBound(&z, size) + 16);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// For profiling one decoder alone (third argument): the others are skipped.
std::string g_only_decoder;

// Results are read by position in fns, so the order of a table's entries decides which speed is
// divided by which. The byte count is the decoded size, not the packed one.
std::vector<bench::Result> measure_in_turn(const std::vector<std::pair<const char*, std::function<void()>>>& fns,
                                           std::uint64_t bytes) {
  return bench::measure_in_turn(fns, bytes, 12, 0.04, g_only_decoder);
}

// One independently compressed piece. Raw DEFLATE doesn't record its decoded length, so size
// carries it; it is smaller than a full hunk only for the last piece.
struct Chunk {
  Bytes packed;
  std::size_t size;
};

// The container's way: reset, lend both buffers, process until done.
bool ours_decode(kinflate* d, const Bytes& packed, std::uint8_t* out, std::size_t size) {
  kinflate_reset(d, -15);
  kinflate_set_in(d, packed.data(), packed.size());
  kinflate_set_out(d, out, size);
  std::uint64_t total = 0;
  for (;;) {
    std::uint64_t c = 0, p = 0;
    const int r = kinflate_process(d, &c, &p);
    // c and p count this call's consumed and produced bytes only, hence the running total. A
    // nonzero result ends the loop, and it counts as success only at the stream's end with exactly
    // size bytes out.
    total += p;
    if (r != 0) return r == KINFLATE_END && total == size;
    // A call that neither consumes nor produces would repeat forever, for instance on truncated
    // input, so it counts as failure.
    if (c == 0 && p == 0) return false;
  }
}

// Streaming into output spans of `span` bytes, as a program writing to a
// file would: matches reach back into earlier spans through the window.
bool ours_decode_spans(kinflate* d, const Bytes& packed, std::uint8_t* out, std::size_t size, std::size_t span) {
  kinflate_reset(d, -15);
  kinflate_set_in(d, packed.data(), packed.size());
  std::size_t done = 0;
  for (;;) {
    const std::size_t n = std::min(span, size - done);
    // Only the output is lent anew in each round; the input was lent once, and the decoder
    // continues from where it stopped.
    kinflate_set_out(d, out + done, n);
    std::uint64_t c = 0, p = 0;
    const int r = kinflate_process(d, &c, &p);
    done += p;
    if (r != 0) return r == KINFLATE_END && done == size;
    // A span left short without an end means no more can be decoded. When the data exactly fills
    // the last span, one more round with n = 0 lets the decoder report the end; if it still
    // doesn't, the decode fails.
    if (p < n || n == 0) return false;
  }
}

bool zlib_decode_spans(z_stream& z, const Bytes& packed, std::uint8_t* out, std::size_t size, std::size_t span) {
  // Resetting keeps the allocated state and the raw format chosen at initialisation, so the timing
  // leaves out setup and allocation.
  inflateReset(&z);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  std::size_t done = 0;
  for (;;) {
    const std::size_t n = std::min(span, size - done);
    z.next_out = out + done;
    z.avail_out = static_cast<uInt>(n);
    const int r = inflate(&z, Z_NO_FLUSH);
    // avail_out now holds the unused part of the span, so the difference is what this call wrote.
    done += n - z.avail_out;
    if (r == Z_STREAM_END) return done == size;
    // This also ends the loop when zlib can make no progress, which it reports as Z_BUF_ERROR.
    if (r != Z_OK) return false;
  }
}

bool zlib_decode(z_stream& z, const Bytes& packed, std::uint8_t* out, std::size_t size) {
  inflateReset(&z);
  z.next_in = const_cast<Bytef*>(packed.data());
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = out;
  z.avail_out = static_cast<uInt>(size);
  // Z_FINISH announces that the whole output fits in this one call, so zlib needn't maintain its
  // sliding window for later calls. An avail_out of 0 confirms that the stream filled the buffer
  // exactly.
  return inflate(&z, Z_FINISH) == Z_STREAM_END && z.avail_out == 0;
}

bool libdeflate_decode(libdeflate_decompressor* d, const Bytes& packed, std::uint8_t* out, std::size_t size) {
  // With a null pointer for the actual length, libdeflate accepts only a stream that decodes to
  // exactly size bytes, so no separate length check is needed.
  return libdeflate_deflate_decompress(d, packed.data(), packed.size(), out, size, nullptr) == LIBDEFLATE_SUCCESS;
}

// Ratios are kinflate's speed over the other decoder's: above 1 means kinflate is faster.
struct Summary {
  std::string what;
  double vs_zlib, vs_libdeflate;
};
// run_kind appends rows here as it goes and main prints them in that order after all kinds are
// done.
std::vector<Summary> g_summary;
std::vector<double> g_spans_vs_zlib;

// Takes one data kind at one level through preparation, a check of the output, and three timed
// tables: chunks, whole stream and spans. The decoders are borrowed and reused by each call; the
// ratio vectors collect two entries per call, from which main takes the lowest.
void run_kind(const char* name, const Bytes& data, int level, kinflate* ours, z_stream& z,
              libdeflate_decompressor* ld, std::vector<double>& ratios_zlib, std::vector<double>& ratios_ld) {
  constexpr std::size_t kHunk = 19584;
  std::vector<Chunk> chunks;
  std::size_t packed_total = 0;
  // The last piece takes what is left: 8 MiB makes 428 full hunks and one of 6656 bytes. Each is
  // compressed on its own, so no match reaches into an earlier hunk.
  for (std::size_t off = 0; off < data.size(); off += kHunk) {
    const std::size_t n = std::min(kHunk, data.size() - off);
    chunks.push_back({zlib_raw(data.data() + off, n, level), n});
    packed_total += chunks.back().packed.size();
  }
  const Bytes whole = zlib_raw(data.data(), data.size(), level);
  Bytes out(data.size() + 64);

  // Correctness first: every decoder must reproduce the data.
  bool ok = true;
  std::size_t off = 0;
  for (const auto& c : chunks) {
    ok &= ours_decode(ours, c.packed, out.data() + off, c.size);
    off += c.size;
  }
  // Chunks were decoded back to back, so one comparison covers them all, joins included.
  ok &= std::memcmp(out.data(), data.data(), data.size()) == 0;
  ok &= ours_decode(ours, whole, out.data(), data.size()) && std::memcmp(out.data(), data.data(), data.size()) == 0;
  // The buffer already holds the right bytes from the decode before; clearing it keeps them from
  // passing as the output of the span decode.
  std::memset(out.data(), 0, out.size());
  ok &= ours_decode_spans(ours, whole, out.data(), data.size(), 64 * 1024) &&
        std::memcmp(out.data(), data.data(), data.size()) == 0;
  if (!ok) {
    std::printf("%s: DECODE MISMATCH\n", name);
    std::exit(1);
  }

  // Turns a decoder into a timed function that walks all chunks. decode is copied because the
  // parameter is gone once the closure is returned; chunks and out are referenced and live until
  // run_kind ends.
  const auto hunks = [&](auto&& decode) {
    return [&chunks, &out, decode] {
      std::size_t o = 0;
      for (const auto& c : chunks) {
        decode(c.packed, out.data() + o, c.size);
        o += c.size;
      }
      // Makes the output count as used, so the compiler has no ground to drop the decoding.
      bench::keep(out[0]);
    };
  };
  char title[160];
  std::snprintf(title, sizeof title, "%s, level %d: %zu chunks of %zu bytes -> %zu packed (%.1f%%)", name, level,
                chunks.size(), kHunk, packed_total, 100.0 * static_cast<double>(packed_total) / static_cast<double>(data.size()));
  std::vector<bench::Result> r = measure_in_turn(
      {{"kinflate", hunks([&](const Bytes& p, std::uint8_t* o, std::size_t n) { ours_decode(ours, p, o, n); })},
       {"zlib", hunks([&](const Bytes& p, std::uint8_t* o, std::size_t n) { zlib_decode(z, p, o, n); })},
       {"libdeflate", hunks([&](const Bytes& p, std::uint8_t* o, std::size_t n) { libdeflate_decode(ld, p, o, n); })}},
      data.size());
  bench::report(title, r);
  // Index 0 is kinflate, 1 zlib and 2 libdeflate, as listed in the call above; reordering that
  // list would change what these ratios mean.
  ratios_zlib.push_back(r[0].bytes_per_second / r[1].bytes_per_second);
  ratios_ld.push_back(r[0].bytes_per_second / r[2].bytes_per_second);
  g_summary.push_back({std::string(name) + " L" + std::to_string(level) + " 19584-byte chunks", ratios_zlib.back(),
                       ratios_ld.back()});

  std::snprintf(title, sizeof title, "%s, level %d: one stream of %zu bytes -> %zu packed", name, level, data.size(),
                whole.size());
  r = measure_in_turn({{"kinflate", [&] { ours_decode(ours, whole, out.data(), data.size()); bench::keep(out[0]); }},
                       {"zlib", [&] { zlib_decode(z, whole, out.data(), data.size()); bench::keep(out[0]); }},
                       {"libdeflate", [&] { libdeflate_decode(ld, whole, out.data(), data.size()); bench::keep(out[0]); }}},
                      data.size());
  bench::report(title, r);
  ratios_zlib.push_back(r[0].bytes_per_second / r[1].bytes_per_second);
  ratios_ld.push_back(r[0].bytes_per_second / r[2].bytes_per_second);
  g_summary.push_back({std::string(name) + " L" + std::to_string(level) + " whole stream", ratios_zlib.back(),
                       ratios_ld.back()});

  // libdeflate has no streaming interface: zlib only.
  constexpr std::size_t kSpan = 64 * 1024;
  std::snprintf(title, sizeof title, "%s, level %d: the same stream into %zu-byte output spans", name, level, kSpan);
  r = measure_in_turn({{"kinflate", [&] { ours_decode_spans(ours, whole, out.data(), data.size(), kSpan); }},
                       {"zlib", [&] { zlib_decode_spans(z, whole, out.data(), data.size(), kSpan); }}},
                      data.size());
  bench::report(title, r);
  // Kept apart from ratios_zlib, so span speeds don't enter the overall lowest ratio and get their
  // own line in the summary.
  g_spans_vs_zlib.push_back(r[0].bytes_per_second / r[1].bytes_per_second);
}

// Adler-32: the public entry, each of our implementations the processor can
// run, zlib and libdeflate, in turn on the same installed-file bytes, at a CD
// hunk, 64 KiB, 1 MiB (L2), 2 and 8 MiB (L3 and memory).
void bench_adler32() {
  struct Path {
    const char* name;
    flate::Adler32Fn fn;
    // CPU feature bits that must all be present; 0 means the implementation is run without a
    // check.
    std::uint64_t needs;
  };
  const Path paths[] = {
      {"ours, AVX-512", flate::adler32_avx512, CPU_FEATURE_AVX512F | CPU_FEATURE_AVX512BW | CPU_FEATURE_AVX},
      {"ours, AVX2", flate::adler32_avx2, CPU_FEATURE_AVX2 | CPU_FEATURE_AVX},
      {"ours, SSE2", flate::adler32_sse2, 0},
      {"ours, portable", flate::adler32_portable, 0},
  };
  for (std::size_t size : {std::size_t{19584}, std::size_t{64} << 10, std::size_t{1} << 20, std::size_t{2} << 20, std::size_t{8} << 20}) {
    const Bytes buf = make_binary(size);
    const std::uint8_t* p = buf.data();
    std::vector<std::pair<const char*, std::function<void()>>> c;
    c.emplace_back("ours (kd_adler32_update)", [&] { bench::keep(kd_adler32_update(1, p, size)); });
    for (const Path& path : paths) {
      // Comparing with the full mask matters: a nonzero test would accept a processor that has
      // only some of the needed features.
      if ((cpu_features_get() & path.needs) != path.needs) continue;
      // fn is copied into the closure because path ends with each loop pass, while the closures
      // run after the loop.
      c.emplace_back(path.name, [&, fn = path.fn] { bench::keep(fn(1, p, size)); });
    }
    c.emplace_back("zlib adler32", [&] { bench::keep(adler32(1, p, static_cast<uInt>(size))); });
    c.emplace_back("libdeflate_adler32", [&] { bench::keep(libdeflate_adler32(1, p, size)); });
    // Both start from 1, the Adler-32 value of empty input. A difference stops the benchmark
    // before this size is timed and skips the larger sizes.
    if (kd_adler32_update(1, p, size) != libdeflate_adler32(1, p, size)) {
      std::printf("Adler-32 MISMATCH at %zu bytes\n", size);
      return;
    }
    const auto speeds = bench::rounds_in_turn(c, size);
    bench::report_rounds("Adler-32, " + std::to_string(size) + " bytes of installed files", c, speeds);
    // The two references are the last entries added, libdeflate and then zlib. They are counted
    // from the end because the number of implementations before them varies with the processor.
    bench::report_ratios_to(c, speeds, c.size() - 1, c.size() - 2);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments (optional): data size in MiB, one data kind to run alone, one
  // decoder to time alone (for profiling).
  const std::size_t size = argc > 1 ? std::stoul(argv[1]) << 20 : 8u << 20;
  const std::string only = argc > 2 ? argv[2] : "";
  if (argc > 3) g_only_decoder = argv[3];
  // Leaves before any decoder is created, so there is nothing to release on this path.
  if (argc > 2 && std::string(argv[2]) == "adler32") {
    bench_adler32();
    return 0;
  }
  // One decoder of each library serves all runs and is reset before each decode, so creation stays
  // out of the timings.
  kinflate* ours = kinflate_new(-15);
  z_stream z{};
  inflateInit2(&z, -15);
  libdeflate_decompressor* ld = libdeflate_alloc_decompressor();
  std::vector<double> vs_zlib, vs_ld;

  const Bytes text = make_text(size), binary = make_binary(size), cd = make_cd_sectors(size);
  for (int level : {9, 6}) {
    if (only.empty() || only == "text") run_kind("text", text, level, ours, z, ld, vs_zlib, vs_ld);
    if (only.empty() || only == "binary") run_kind("binary", binary, level, ours, z, ld, vs_zlib, vs_ld);
    if (only.empty() || only == "cd") run_kind("cd sectors", cd, level, ours, z, ld, vs_zlib, vs_ld);
  }
  std::printf("\nsummary (speed ratios)              kinflate/zlib  kinflate/libdeflate\n");
  for (const auto& row : g_summary) {
    std::printf("  %-34s %8.2f %14.2f\n", row.what.c_str(), row.vs_zlib, row.vs_libdeflate);
  }
  double min_spans = 1e9;
  for (double v : g_spans_vs_zlib) min_spans = std::min(min_spans, v);
  std::printf("  %-34s %8.2f (lowest)\n", "whole streams in 64 KiB spans", min_spans);
  // Covers chunk and whole-stream ratios of each kind and level that ran: with all three kinds at
  // two levels, twelve values per library.
  double min_z = 1e9, min_l = 1e9;
  for (double v : vs_zlib) min_z = std::min(min_z, v);
  for (double v : vs_ld) min_l = std::min(min_l, v);
  std::printf("lowest ratio: kinflate/zlib %.2f, kinflate/libdeflate %.2f\n", min_z, min_l);

  bench_adler32();

  libdeflate_free_decompressor(ld);
  inflateEnd(&z);
  kinflate_free(ours);
  return 0;
}
