// The request grammar of chd-reader, tried as a hostile caller would: values
// that do not fit their fields, signs, letters, odd white space and input that
// ends inside a request. Each stream is checked for exactly the bytes answered
// before the loop ends, and a huge number for bounded memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "chd_image.h"
#include "test_support.h"

using namespace testsupport;
using namespace testsupport::chd;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// GCC defines the macro above, while Clang answers through __has_feature. The flag describes the
// test's own build, and the memory bound further down takes it to hold for chd-reader too.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// Members are initialised in the order they are declared, so path may use dir. The data is 25576
// bytes, three full hunks of 8192 and a partial one of 1000, which makes 25575 the last valid
// offset.
struct Image {
  TempDir dir;
  std::filesystem::path path = dir.path / "image.chd";
  Bytes data = testsupport::random_data(3 * 8192 + 1000, 17);
  std::size_t description = 0;  // bytes of the JSON line

  Image() {
    V5Image image;
    image.hunk_bytes = 8192;
    image.unit_bytes = 2048;
    image.data = data;
    write_file(path, v5_image(image));
    // Must follow write_file, since the reader opens the finished image. Empty input asks for
    // nothing, so the size of this output is the position at which answers begin in later runs.
    description = run("").out.size();
  }
  ProcessResult run(const std::string& input) const {
    return run_process({built_program("app/chd-reader/chd-reader").string(), path.string()}, Bytes(input.begin(), input.end()));
  }
};

struct Range {
  std::uint64_t offset;
  std::uint32_t length;
};

TEST(ReaderRequests, AnswersExactlyUpToTheFirstBadRequest) {
  const Image image;
  ASSERT_GT(image.description, 0u);
  const std::string zeros24_16 = "000000000000000000000016";  // 24 digits meaning 16
  struct Case {
    const char* name;
    std::string input;
    std::vector<Range> served;
  };
  // Where a good "0 16" follows a bad request, its absence from `served` shows that the loop
  // stopped instead of skipping. Some values would become valid if cut to their field: 4294968320
  // to 1024 and -4294967295 to 1 in 32 bits, 18446744073709551632 to 16 in 64 bits. The NUL case
  // passes its length, 12, because a plain C string would end after the first request.
  const Case cases[] = {
      {"length 2^32 + 1024 is not cut to 1024", "0 4294968320\n0 16\n", {}},
      {"length 2^32 + 16 does not wrap", "0 16\n0 4294967312\n0 16\n", {{0, 16}}},
      {"length 2^32 - 1 fits but is too long", "0 4294967295\n0 16\n", {}},
      {"length 2^32", "0 4294967296\n0 16\n", {}},
      {"minus sign", "0 16\n0 -4294967295\n0 16\n", {{0, 16}}},
      {"minus zero", "-0 16\n", {}},
      {"offset 2^64 - 1 fits but lies outside", "18446744073709551615 1\n0 16\n", {}},
      {"offset 2^64 + 16 does not wrap", "18446744073709551632 16\n0 16\n", {}},
      {"offset with 24 digits", zeros24_16 + " 16\n", {{16, 16}}},
      {"length with 24 digits", "0 " + zeros24_16 + "\n", {{0, 16}}},
      {"plus signs", "+16 +16\n+0 8\n", {{16, 16}, {0, 8}}},
      {"tabs and newlines between numbers", "\t0\t\t16\n\n\n16\n\n\t16\r\n\v\f32 1", {{0, 16}, {16, 16}, {32, 1}}},
      {"several pairs on a line", "0 16 16 16 100 3\n", {{0, 16}, {16, 16}, {100, 3}}},
      {"letter inside a number", "0 16\n0 1x6\n0 16\n", {{0, 16}}},
      {"letter after a number", "0 16x\n", {}},
      {"letter before a number", "0 16\nx0 16\n", {{0, 16}}},
      {"second sign", "0 16\n0 ++16\n", {{0, 16}}},
      {"sign inside a number", "0 1+6\n", {}},
      {"plus then minus", "+-0 16\n", {}},
      {"lone plus", "+ 16 16\n", {}},
      {"NUL byte", std::string("0 16\n\0 0 16\n", 12), {{0, 16}}},
      {"input ends after an offset", "0 16\n32", {{0, 16}}},
      {"input ends between the numbers", "0 16\n32 ", {{0, 16}}},
      {"input ends in a length", "0 16\n32 8", {{0, 16}, {32, 8}}},
      {"input ends after a sign", "0 16\n32 +", {{0, 16}}},
      {"range check still ends the loop", "0 16\n25575 2\n0 16\n", {{0, 16}}},
      {"last byte", "25575 1", {{25575, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = image.run(c.input);
    // A bad request ends the loop quietly, with status 0 and no message, so the bytes served are
    // what tells the cases apart.
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    Bytes expected;
    for (const Range& s : c.served) {
      const auto from = image.data.begin() + static_cast<std::ptrdiff_t>(s.offset);
      expected.insert(expected.end(), from, from + s.length);
    }
    // Guards the iterator below, which would start past the end of an output shorter than the JSON
    // line.
    ASSERT_GE(r.out.size(), image.description);
    EXPECT_EQ(Bytes(r.out.begin() + static_cast<std::ptrdiff_t>(image.description), r.out.end()), expected);
  }
}

// Runs chd-reader with standard input and output on files and returns its exit
// status, its output and its peak resident memory in KiB.
struct Measured {
  // Remains -1 when fork or wait4 fails, and is also -1 for a child killed by a signal.
  int status = -1;
  Bytes out;
  long max_rss_kib = 0;
};
// wait4 reports the usage of this one child. With files in place of pipes the test neither feeds
// nor drains the reader while it runs. The output file is shared by successive runs, hence
// O_TRUNC.
Measured run_measured(const Image& image, const std::filesystem::path& input) {
  const auto output = image.dir.path / "out";
  const std::string program = built_program("app/chd-reader/chd-reader").string();
  const pid_t pid = fork();
  // _exit leaves the child without running the parent's exit handlers or flushing its copied stdio
  // buffers. Status 127 then fails the caller's check for 0.
  if (pid == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(127);
    execl(program.c_str(), program.c_str(), image.path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  Measured m;
  int status = 0;
  rusage usage{};
  // The test of pid comes first because wait4 with -1 would wait for any child.
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return m;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  m.out = read_file(output);
  m.max_rss_kib = usage.ru_maxrss;
  return m;
}

TEST(ReaderRequests, HugeNumberKeepsMemoryBounded) {
  const Image image;
  constexpr std::size_t kDigits = 50'000'000;
  struct Case {
    const char* name;
    char digit;
    std::string tail;
    std::size_t served;
  };
  // The nines fit no offset, so nothing is served. The zeros mean offset 0 and the tail supplies
  // the length 16. A reader that kept the digits would need about 48800 KiB, far above the bound.
  const Case cases[] = {
      {"50 MB number that overflows", '9', "", 0},
      {"50 MB of leading zeros before a valid request", '0', " 16\n", 16},
  };
  Measured small;
  {
    const auto input = image.dir.path / "small";
    write_file(input, Bytes{'0', ' ', '1', '6', '\n'});
    small = run_measured(image, input);
    ASSERT_EQ(small.status, 0);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = image.dir.path / "input";
    {
      // Written in pieces: a forked child's peak counts the parent's resident
      // pages until it executes the reader, so the parent never holds it all.
      std::ofstream file(input, std::ios::binary);
      const std::string piece(1 << 20, c.digit);
      // 50,000,000 digits make 47 full pieces of 1 MiB and a last one of 716,928 bytes.
      for (std::size_t left = kDigits; left > 0; left -= std::min(left, piece.size())) {
        file.write(piece.data(), static_cast<std::streamsize>(std::min(left, piece.size())));
      }
      file << c.tail;
    }
    // The end of the block above closed the stream, so the whole number is in the file before the
    // reader starts.
    const Measured m = run_measured(image, input);
    EXPECT_EQ(m.status, 0);
    EXPECT_EQ(m.out.size(), image.description + c.served);
    // A sanitized reader is held to the small request's peak plus 4 MiB, a plain one to 8 MiB in
    // total.
    if (kSanitized) {
      EXPECT_LT(m.max_rss_kib, small.max_rss_kib + 4096);  // the runtime needs memory of its own
    } else {
      EXPECT_LT(m.max_rss_kib, 8 * 1024);
    }
    std::printf("%s: peak resident memory %ld KiB (a 5-byte request: %ld KiB)\n", c.name, m.max_rss_kib,
                small.max_rss_kib);
  }
}

}  // namespace
