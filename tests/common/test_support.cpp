/*
 * Supplies tests with reproducible sample bytes, whole-file reads and writes, manifest rows,
 * SHA-256 digests, scratch directories and child processes. Each data generator seeds a local Rng
 * and appends until the size is reached, so the order of draws is part of its output: adding,
 * dropping or moving one draw changes the bytes after it. For one seed, a shorter buffer is a
 * prefix of a longer one. Corpus lookups start from corpora_dir, and environment variables are
 * read afresh on each call. File, pipe and fork failures surface as std::runtime_error.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

// Only the shifted state is kept; the multiplication scrambles the returned value and is not
// stored back. A zero state would yield zero forever, which is why the constructor adds 1: seed 0
// starts from state 1.
std::uint64_t Rng::next() {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1Dull;
}

Bytes text_data(std::size_t size, std::uint32_t seed) {
  static const char* const words[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
      "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
      "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
      "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "sector",
      "image", "compression", "hunk", "track", "disc", "frame", "decoder", "stream", "table"};
  constexpr std::size_t word_count = sizeof(words) / sizeof(words[0]);
  Rng rng(seed);
  Bytes out;
  // The loop can overshoot by one word plus two characters, at most 13 bytes, so this slack avoids
  // a reallocation before the final resize trims the excess.
  out.reserve(size + 16);
  std::size_t line = 0;
  while (out.size() < size) {
    // Zipf-like choice: small indexes are far more frequent.
    std::size_t r = rng.below(word_count);
    // Multiplying two uniform draws and dividing by the 59 words favours low indexes: draws of 30
    // and 30 give 900 / 59 = 15, the word "on". The draws sit in separate statements, which fixes
    // their order.
    std::size_t w = r * rng.below(static_cast<std::uint32_t>(word_count)) / word_count;
    for (const char* p = words[w]; *p; ++p) out.push_back(static_cast<std::uint8_t>(*p));
    line += std::strlen(words[w]) + 1;
    // The limit is drawn again after each word, so a break becomes possible at 61 characters and
    // certain at 80. The draw happens even when no break follows.
    if (line > 60 + rng.below(20)) {
      out.push_back(rng.below(4) == 0 ? '.' : ',');
      out.push_back('\n');
      line = 0;
    } else {
      out.push_back(' ');
    }
  }
  out.resize(size);
  return out;
}

Bytes binary_data(std::size_t size, std::uint32_t seed) {
  // Looks like machine code and tables: little-endian integers with small
  // values, repeated opcode-like prefixes, pointers that drift slowly.
  Rng rng(seed);
  Bytes out;
  out.reserve(size + 16);
  // Carried across iterations: each pointer entry adds 0 to 63 to it, so neighbouring entries
  // share their upper bytes.
  std::uint32_t base = 0x401000;
  while (out.size() < size) {
    switch (rng.below(5)) {
      case 0: {  // a call with a nearby target
        out.push_back(0xE8);
        // Draws below 2048 wrap around in unsigned arithmetic and come out as negative two's
        // complement offsets: draw 0 gives 0xFFFFF800, stored as 00 F8 FF FF.
        std::uint32_t rel = rng.below(4096) - 2048;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(rel >> (8 * i)));
        break;
      }
      case 1: {  // mov reg, imm32 with small immediate
        out.push_back(0x48);
        out.push_back(0xC7);
        out.push_back(static_cast<std::uint8_t>(0xC0 + rng.below(8)));
        std::uint32_t imm = rng.below(256);
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(imm >> (8 * i)));
        break;
      }
      case 2: {  // pointer table entry
        base += rng.below(64);
        // The upper four bytes are written as zero without shifting, since shifting a 32-bit value
        // by 32 or more is undefined.
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(i < 4 ? base >> (8 * i) : 0));
        break;
      }
      case 3:  // padding
        // The count is drawn once in the initialiser; drawing it in the condition would pull a new
        // limit on every pass.
        for (std::uint32_t i = 0, n = 1 + rng.below(12); i < n; ++i) out.push_back(0xCC);
        break;
      default:  // random byte run
        for (std::uint32_t i = 0, n = 1 + rng.below(6); i < n; ++i)
          out.push_back(static_cast<std::uint8_t>(rng.next()));
        break;
    }
  }
  out.resize(size);
  return out;
}

// Each draw fills eight bytes, lowest byte first, so the result does not depend on the host's byte
// order. The inner bound cuts the last draw short when size is not a multiple of 8.
Bytes random_data(std::size_t size, std::uint32_t seed) {
  Rng rng(seed);
  Bytes out(size);
  for (std::size_t i = 0; i < size; i += 8) {
    std::uint64_t v = rng.next();
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
  }
  return out;
}

Bytes repetitive_data(std::size_t size, std::uint32_t seed) {
  Rng rng(seed);
  Bytes out;
  out.reserve(size + 300);
  while (out.size() < size) {
    switch (rng.below(3)) {
      case 0: {  // a long run of one byte (count drawn first: argument order is unspecified)
        const std::uint32_t count = 1 + rng.below(300);
        out.insert(out.end(), count, static_cast<std::uint8_t>(rng.below(4)));
        break;
      }
      case 1: {  // a short period repeated
        std::uint32_t period = 1 + rng.below(7);
        std::uint8_t pattern[8];
        // All eight bytes are drawn whatever the period, so this step uses a fixed number of
        // draws.
        for (auto& b : pattern) b = static_cast<std::uint8_t>(rng.next());
        for (std::uint32_t i = 0, n = rng.below(200); i < n; ++i) out.push_back(pattern[i % period]);
        break;
      }
      default:  // copy of an earlier stretch
        // With 16 bytes or fewer nothing is appended and the loop simply draws again; the check
        // also keeps size - 8 from wrapping.
        if (out.size() > 16) {
          std::size_t from = rng.below(static_cast<std::uint32_t>(out.size() - 8));
          std::size_t len = 4 + rng.below(100);
          // The source may run into bytes appended by this same loop, which repeats the tail with
          // a short period. From offset 91 of 100 bytes, the tenth step reads the byte written by
          // the first. Copying byte by byte is what makes this work.
          for (std::size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
        }
        break;
    }
  }
  out.resize(size);
  return out;
}

std::filesystem::path corpora_dir() {
  // An empty variable counts as unset. The fallback is relative, so it depends on the working
  // directory of the test.
  if (const char* env = std::getenv("KCHD_CORPORA"); env && *env) return env;
  return std::filesystem::path("..") / "shared" / "corpora";
}

std::optional<std::string> missing_corpus(const std::string& name) {
  if (const char* env = std::getenv("KCHD_REQUIRE_CORPORA"); env && *env) return std::nullopt;
  const std::filesystem::path dir = corpora_dir() / name;
  // Presence is judged by the manifest, so a folder without one counts as missing.
  if (std::filesystem::exists(dir / "MANIFEST.tsv")) return std::nullopt;
  return "skipped: the conformance corpus " + dir.string() +
         " is not there (the corpora live in ../shared/corpora beside the checkout)";
}

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // Stream-buffer iterators pass every byte through; formatted extraction would skip whitespace.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  // Also catches a failed open, because the stream is then already in a failed state and the write
  // does nothing. Missing parent directories are not created.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The first matching column wins. An unknown column yields a reference to a static empty string,
// so callers cannot tell it from an empty cell; other references live only as long as the row's
// fields.
const std::string& ManifestRow::get(const std::string& column) const {
  for (const auto& [k, v] : fields)
    if (k == column) return v;
  static const std::string empty;
  return empty;
}

static std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream s(line);
  while (std::getline(s, cell, '\t')) cells.push_back(cell);
  // getline reports no cell after a final tab, so "a\tb\t" would give two cells; this adds the
  // empty third one.
  if (!line.empty() && line.back() == '\t') cells.emplace_back();
  return cells;
}

std::vector<ManifestRow> read_manifest(const std::filesystem::path& tsv) {
  std::ifstream in(tsv);
  if (!in) throw std::runtime_error("cannot read " + tsv.string());
  std::string line;
  std::getline(in, line);
  const auto header = split_tabs(line);
  std::vector<ManifestRow> rows;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto cells = split_tabs(line);
    ManifestRow row;
    // Each row gets every header column, in header order: short lines are padded with empty values
    // and surplus cells are dropped.
    for (std::size_t i = 0; i < header.size(); ++i)
      row.fields.emplace_back(header[i], i < cells.size() ? cells[i] : std::string());
    rows.push_back(std::move(row));
  }
  return rows;
}

// SHA-256 (FIPS 180-4), only to compare decoded output with the manifests.
std::string sha256_hex(const std::uint8_t* data, std::size_t size) {
  static constexpr std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // n must stay between 1 and 31, as 0 would shift by 32 bits, which is undefined.
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  Bytes msg(data, data + size);
  // Pads to whole 64-byte blocks: a 0x80 byte, zeros up to 56 modulo 64, then the bit length in
  // eight big-endian bytes. A 3-byte message fills one block; a 56-byte one no longer leaves room
  // for the length and takes two.
  msg.push_back(0x80);
  while (msg.size() % 64 != 56) msg.push_back(0);
  const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  for (std::size_t off = 0; off < msg.size(); off += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i)
      w[i] = (std::uint32_t{msg[off + 4 * i]} << 24) | (std::uint32_t{msg[off + 4 * i + 1]} << 16) |
             (std::uint32_t{msg[off + 4 * i + 2]} << 8) | msg[off + 4 * i + 3];
    for (int i = 16; i < 64; ++i) {
      std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The assignments run from hh back to a so that each takes its neighbour's old value; e must
      // read d before d is replaced.
      hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  std::string hex;
  char buf[9];
  for (auto v : h) {
    // The zero padding keeps leading zeros, so the digest always has 64 digits; the buffer holds
    // eight of them and the terminator.
    std::snprintf(buf, sizeof buf, "%08x", v);
    hex += buf;
  }
  return hex;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kchd-test-XXXXXX").string();
  // mkdtemp creates the directory and replaces the X characters in place, hence the writable
  // string. If it throws, the destructor does not run.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ec);
}

ProcessResult run_process(const std::vector<std::string>& argv, const Bytes& input) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec drops the original descriptors in the new program, while the dup2 copies stay
  // open. Otherwise the child would hold the write end of its own input and never see it end.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  // A child that exits without reading its input would otherwise kill the test process on write.
  // The setting is process-wide, outlasts this call and is inherited by the child.
  std::signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] must be a usable path.
    execv(args[0], args.data());
    // Reached only if execv fails, and seen by the caller as status 127. _exit avoids flushing
    // stdio buffers copied from the parent a second time.
    _exit(127);
  }
  // The parent must drop the child's ends: while it held a write end of the output pipes, reading
  // them would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProcessResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  // Ends once both outputs are closed, even if input remains unsent.
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A write error, such as a child that closed its input early, stops the feeding but does
        // not fail the run.
        if (w < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      std::uint8_t buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      Bytes& dst = fds[i].fd == out_pipe[0] ? result.out : result.err;
      if (r > 0) {
        dst.insert(dst.end(), buf, buf + r);
      } else {
        (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  // Waiting comes after draining, since a child blocked on a full output pipe would never exit.
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::filesystem::path built_program(const std::string& relative) {
  const char* env = std::getenv("KCHD_BIN");
  // An empty variable counts as unset and means the current directory. Existence is not checked.
  return std::filesystem::path(env && *env ? env : ".") / relative;
}

}  // namespace testsupport
