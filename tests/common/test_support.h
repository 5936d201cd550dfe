// Helpers shared by the test programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<std::uint8_t>;

// Sample data of the kinds the codec tests care about. All are deterministic
// for a given seed.
Bytes text_data(std::size_t size, std::uint32_t seed = 1);        // English-like words
Bytes binary_data(std::size_t size, std::uint32_t seed = 2);      // structured, code-like bytes
Bytes random_data(std::size_t size, std::uint32_t seed = 3);      // incompressible
Bytes repetitive_data(std::size_t size, std::uint32_t seed = 4);  // long runs and short periods

// A small deterministic generator (xorshift64*) for tests that need their own stream.
struct Rng {
  std::uint64_t state;
  explicit Rng(std::uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next();
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }
};

// The public conformance corpora (../shared/corpora seen from the checkout).
std::filesystem::path corpora_dir();
// Why the tests of corpus `name` (a folder of the corpora) are skipped: a
// reason when it is absent, nothing when it is there. With KCHD_REQUIRE_CORPORA
// set (as CI sets it) nothing is skipped, and a missing corpus fails its tests.
std::optional<std::string> missing_corpus(const std::string& name);
Bytes read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const Bytes& data);

// One row of a corpus MANIFEST.tsv, as column name -> value.
struct ManifestRow {
  std::vector<std::pair<std::string, std::string>> fields;
  const std::string& get(const std::string& column) const;
};
std::vector<ManifestRow> read_manifest(const std::filesystem::path& tsv);

// SHA-256 in lower-case hex, to compare with the manifests' expected digests.
std::string sha256_hex(const std::uint8_t* data, std::size_t size);
inline std::string sha256_hex(const Bytes& b) { return sha256_hex(b.data(), b.size()); }

// A fresh directory under the system temporary directory, removed by the destructor.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Runs a program with the given arguments, feeding `input` on its standard input
// and collecting standard output and standard error.
struct ProcessResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  Bytes out;
  Bytes err;
};
ProcessResult run_process(const std::vector<std::string>& argv, const Bytes& input = {});

// Path of a program built in this build tree (KCHD_BIN points at the build root).
std::filesystem::path built_program(const std::string& relative);

}  // namespace testsupport
