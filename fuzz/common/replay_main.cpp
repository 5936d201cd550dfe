// Runs a fuzz target without libFuzzer, for the regression suite: every file
// under the directories named on the command line goes through
// LLVMFuzzerTestOneInput, and, when the target has a custom mutator, a few
// mutations of each file too, so that the mutator itself is exercised under
// the sanitizers. Missing directories are skipped, but every target keeps a
// corpus: finding no file at all fails the run.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t max_size,
                                               unsigned seed) __attribute__((weak));
// LLVMFuzzerMutate, which custom mutators call, comes from standin_mutate.cpp.

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (!fs::is_directory(argv[i], ec)) continue;
    for (const auto& e : fs::recursive_directory_iterator(argv[i]))
      if (e.is_regular_file()) files.push_back(e.path());
  }
  if (files.empty()) {
    std::fprintf(stderr, "no inputs to replay: the target has no kept corpus or seeds\n");
    return 1;
  }
  std::sort(files.begin(), files.end());
  std::size_t mutations = 0;
  for (const fs::path& path : files) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A copy of exactly the input's size, so that reads past it are caught.
    std::vector<std::uint8_t> exact(input);
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
    if (!LLVMFuzzerCustomMutator) continue;
    for (unsigned seed = 1; seed <= 4; ++seed) {
      std::vector<std::uint8_t> buffer(input.size() * 2 + 4096);
      std::copy(input.begin(), input.end(), buffer.begin());
      const std::size_t n = LLVMFuzzerCustomMutator(buffer.data(), input.size(), buffer.size(), seed);
      if (n > buffer.size()) {
        std::fprintf(stderr, "%s: mutator returned %zu bytes for a buffer of %zu\n", path.c_str(), n, buffer.size());
        return 1;
      }
      const std::vector<std::uint8_t> mutated(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
      LLVMFuzzerTestOneInput(mutated.data(), mutated.size());
      ++mutations;
    }
  }
  std::printf("replayed %zu files, %zu mutations\n", files.size(), mutations);
  return 0;
}
