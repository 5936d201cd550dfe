// Runs the real chd-reader on images made by the tests: the start-up checks,
// the description line and the request loop.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "chd_image.h"
#include "map_encoder.h"
#include "test_support.h"

using namespace testsupport;
using namespace testsupport::chd;

namespace {

std::string reader() { return built_program("app/chd-reader/chd-reader").string(); }

ProcessResult run(const std::filesystem::path& image, const std::string& input = "") {
  return run_process({reader(), image.string()}, Bytes(input.begin(), input.end()));
}

// A small valid CD-style image: 2048-byte units, 4 units per hunk.
V5Image base_image(std::size_t bytes = 3 * 8192 + 1000) {
  V5Image image;
  image.hunk_bytes = 8192;
  image.unit_bytes = 2048;
  image.data = testsupport::random_data(bytes, 42);
  return image;
}

std::string expected_description(const std::filesystem::path& file, const Bytes& image_bytes) {
  struct stat st {};
  EXPECT_EQ(stat(file.c_str(), &st), 0);
  char head[512];
  std::snprintf(head, sizeof head,
                "{\"version\":5,\"size\":%llu,\"unit\":%u,\"hunk\":%u,\"device\":\"%llu\",\"inode\":\"%llu\",\"sha1\":\"",
                static_cast<unsigned long long>((std::uint64_t{image_bytes[32]} << 56) | (std::uint64_t{image_bytes[33]} << 48) |
                                                (std::uint64_t{image_bytes[34]} << 40) | (std::uint64_t{image_bytes[35]} << 32) |
                                                (std::uint64_t{image_bytes[36]} << 24) | (std::uint64_t{image_bytes[37]} << 16) |
                                                (std::uint64_t{image_bytes[38]} << 8) | image_bytes[39]),
                (image_bytes[60] << 24) | (image_bytes[61] << 16) | (image_bytes[62] << 8) | image_bytes[63],
                (image_bytes[56] << 24) | (image_bytes[57] << 16) | (image_bytes[58] << 8) | image_bytes[59],
                static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  std::string s = head;
  char hex[3];
  for (int i = 64; i < 84; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", image_bytes[static_cast<std::size_t>(i)]);
    s += hex;
  }
  return s + "\",\"tracks\":[";
}

void expect_refused(const ProcessResult& r) {
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.empty());
  EXPECT_TRUE(r.err.empty());
}

TEST(Reader, RefusesBadInvocationsAndFiles) {
  TempDir dir;
  const auto good = dir.path / "good.chd";
  write_file(good, v5_image(base_image()));
  expect_refused(run_process({reader()}));
  expect_refused(run_process({reader(), good.string(), good.string()}));
  expect_refused(run(dir.path / "missing.chd"));
  expect_refused(run(dir.path));  // a directory
  std::filesystem::create_symlink(good, dir.path / "link.chd");
  expect_refused(run(dir.path / "link.chd"));
  ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
  expect_refused(run(dir.path / "fifo"));  // neither blocks nor is accepted
  const Bytes whole = v5_image(base_image());
  write_file(dir.path / "short.chd", Bytes(whole.begin(), whole.begin() + 123));
  expect_refused(run(dir.path / "short.chd"));
  expect_refused(run("/dev/null"));
}

TEST(Reader, RefusesHeaderVariants) {
  struct Case {
    const char* name;
    int at;
    std::uint64_t value;
    int bytes;
  };
  const Case cases[] = {
      {"version 4", 12, 4, 4},
      {"unit 2352", 60, 2352, 4},
      {"hunk 20000 with unit 2448", 56, 20000, 4},
      {"hunk not a multiple of the unit", 56, 8192 + 1024, 4},
      {"hunk below 2048", 56, 1024, 4},
      {"hunk of 1 MiB (passes here, refused by the library)", 56, 1 << 20, 4},
      {"parent SHA-1 first byte", 104, 1, 1},
      {"parent SHA-1 last byte", 123, 0x80, 1},
      {"logical size 0", 32, 0, 8},
      {"header length", 8, 120, 4},
      {"magic", 0, 'X', 1},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes file = v5_image(base_image());
    if (std::string(c.name).find("2448") != std::string::npos) put_be(file, 60, 2448, 4);
    put_be(file, static_cast<std::size_t>(c.at), c.value, c.bytes);
    const auto path = dir.path / "image.chd";
    write_file(path, file);
    expect_refused(run(path));
  }
  {
    SCOPED_TRACE("hunk 19584 with unit 2448 passes the header checks");
    V5Image image = base_image(19584 * 2);
    image.hunk_bytes = 19584;
    image.unit_bytes = 2448;
    const auto path = dir.path / "cd.chd";
    write_file(path, v5_image(image));
    EXPECT_EQ(run(path).status, 0);
  }
}

TEST(Reader, MetadataChainChecks) {
  TempDir dir;
  const auto path = dir.path / "image.chd";
  auto chain = [](std::size_t n) {
    V5Image image = base_image();
    for (std::size_t i = 0; i < n; ++i) image.metadata.push_back({tag("ABCD"), text("x")});
    return v5_image(image);
  };
  write_file(path, chain(128));
  EXPECT_EQ(run(path).status, 0);
  write_file(path, chain(129));
  expect_refused(run(path));

  Bytes looping = chain(3);
  const std::size_t last = looping.size() - 17;
  put_be(looping, last + 8, last, 8);  // the last entry points at itself
  write_file(path, looping);
  expect_refused(run(path));

  V5Image empty_entry = base_image();
  empty_entry.metadata = {{tag("ABCD"), text("")}};
  write_file(path, v5_image(empty_entry));
  expect_refused(run(path));

  Bytes outside = chain(1);
  put_be(outside, outside.size() - 17 + 8, outside.size() - 10, 8);  // fewer than 16 bytes remain
  write_file(path, outside);
  expect_refused(run(path));

  Bytes too_long = chain(1);
  put_be(too_long, too_long.size() - 17 + 5, 2, 3);  // payload runs past the end of the file
  write_file(path, too_long);
  expect_refused(run(path));
}

TEST(Reader, DescribesAndServes) {
  TempDir dir;
  V5Image image = base_image();
  image.raw_sha1 = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0, 0xff, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10};
  std::fill_n(image.data.begin() + 8192, 8192, 0);  // a hunk that is not stored
  const Bytes file = v5_image(image);
  const auto path = dir.path / "image.chd";
  write_file(path, file);

  // Random requests, then two requests on one line, then a request past the end.
  Rng rng(7);
  std::string input;
  Bytes expected;
  const std::uint64_t size = image.data.size();
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t offset = rng.next() % size;
    const std::uint64_t length = 1 + rng.next() % std::min<std::uint64_t>(size - offset, 20000);
    input += std::to_string(offset) + " " + std::to_string(length) + "\n";
    expected.insert(expected.end(), image.data.begin() + static_cast<std::ptrdiff_t>(offset),
                    image.data.begin() + static_cast<std::ptrdiff_t>(offset + length));
  }
  input += "0 16 16 16\n";
  expected.insert(expected.end(), image.data.begin(), image.data.begin() + 32);
  input += std::to_string(size - 10) + " 11\n 0 1\n";  // one byte too far: the loop ends here
  const ProcessResult r = run(path, input);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.empty());
  const std::string line = expected_description(path, file) + "]}\n";
  ASSERT_GE(r.out.size(), line.size());
  EXPECT_EQ(std::string(r.out.begin(), r.out.begin() + static_cast<std::ptrdiff_t>(line.size())), line);
  EXPECT_EQ(Bytes(r.out.begin() + static_cast<std::ptrdiff_t>(line.size()), r.out.end()), expected);
}

TEST(Reader, RequestLoopEndings) {
  TempDir dir;
  V5Image image = base_image();
  image.hunk_bytes = 1 << 19;
  image.data = testsupport::random_data((1 << 20) + 5000, 3);
  const Bytes file = v5_image(image);
  const auto path = dir.path / "image.chd";
  write_file(path, file);
  const std::size_t described = run(path).out.size();
  ASSERT_GT(described, 0u);
  const std::uint64_t size = image.data.size();
  struct Case {
    const char* name;
    std::string input;
    std::size_t served;  // bytes after the description
  };
  const Case cases[] = {
      {"closed input", "", 0},
      {"length 0", "0 0\n5 5\n", 0},
      {"1 MiB + 1", "0 1048577\n", 0},
      {"one byte past the end", std::to_string(size - 1048576 + 1) + " 1048576\n", 0},
      {"malformed", "12 abc\n0 1\n", 0},
      {"negative offset", "-1 4\n", 0},
      {"1 MiB ending at the logical size", std::to_string(size - 1048576) + " 1048576\n", 1048576},
      {"served then malformed", "3 3\nx\n0 1\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = run(path, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err.empty());
    ASSERT_EQ(r.out.size(), described + c.served);
    if (c.served == 1048576) {
      EXPECT_TRUE(std::equal(r.out.begin() + static_cast<std::ptrdiff_t>(described), r.out.end(),
                             image.data.begin() + static_cast<std::ptrdiff_t>(size - 1048576)));
    }
  }
}

TEST(Reader, TrackLimit) {
  TempDir dir;
  const auto path = dir.path / "image.chd";
  auto with_tracks = [](int n) {
    V5Image image;
    image.unit_bytes = 2448;
    image.hunk_bytes = 2448 * 8;
    image.data.assign(std::size_t{2448} * 4 * static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) image.metadata.push_back({tag("CHT2"), text(cd_track(i + 1, i ? "AUDIO" : "MODE1_RAW", "NONE", 4))});
    return v5_image(image);
  };
  write_file(path, with_tracks(99));
  const ProcessResult ok = run(path);
  EXPECT_EQ(ok.status, 0);
  const std::string out(ok.out.begin(), ok.out.end());
  EXPECT_NE(out.find("{\"offset\":0,\"number\":1,\"type\":1,\"dataSize\":2352,\"subSize\":0,\"frames\":4,\"pregap\":0,"
                     "\"storedPregap\":1,\"postgap\":0,\"synthetic\":0},{\"offset\":9792,\"number\":2,\"type\":7,"),
            std::string::npos);
  EXPECT_NE(out.find("\"number\":99,"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 4), "}]}\n");
  write_file(path, with_tracks(100));
  expect_refused(run(path));
}

}  // namespace

namespace {

// A whole image read front to back is served from large reads ahead of the
// requests; windows end inside hunks, and requests that step back or jump
// must still get the file's bytes. Each case: request sizes, in a cycle.
TEST(Reader, ServesWholeImagesInOrderAndOutOfOrder) {
  TempDir dir;
  V5Image image = base_image();
  image.unit_bytes = 2448;
  image.hunk_bytes = 2448 * 8;
  image.data = testsupport::random_data(std::size_t{2448} * 8 * 90 + 1234, 11);  // 1.7 MB
  std::fill_n(image.data.begin() + 19584 * 7, 19584, 0);  // a hunk that is not stored
  const Bytes file = v5_image(image);
  const auto path = dir.path / "image.chd";
  write_file(path, file);
  const std::uint64_t size = image.data.size();
  const std::uint64_t whole[] = {65536, 1048576, 19584, 777};
  for (std::uint64_t step : whole) {
    SCOPED_TRACE(step);
    std::string input;
    Bytes expected;
    auto ask = [&](std::uint64_t offset, std::uint64_t length) {
      input += std::to_string(offset) + " " + std::to_string(length) + "\n";
      expected.insert(expected.end(), image.data.begin() + static_cast<std::ptrdiff_t>(offset),
                      image.data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    };
    for (std::uint64_t o = 0; o < size; o += step) ask(o, std::min(step, size - o));
    ask(300000, 5000);   // back into the middle
    ask(0, 40000);       // the start again
    ask(size - 1, 1);    // the last byte
    const ProcessResult r = run(path, input);
    EXPECT_EQ(r.status, 0);
    const auto newline = std::find(r.out.begin(), r.out.end(), '\n');
    ASSERT_NE(newline, r.out.end());
    EXPECT_TRUE(Bytes(newline + 1, r.out.end()) == expected);
  }
}

// Hunks stored as they are whose map holds no CRC go from the file to
// standard output past the library (spliced into a pipe, read straight into
// the answer otherwise); the others, these included, are decoded and checked. Answers that mix them must be the image's bytes,
// into a pipe and into a file; a request that reaches a hunk that fails gets
// no bytes at all, however much of it was stored.
TEST(Reader, StoredAndDecodedHunksMixed) {
  TempDir dir;
  const std::uint32_t hb = 4096;
  const Bytes a = testsupport::random_data(hb, 21), b = testsupport::random_data(hb, 22),
              c = testsupport::random_data(hb, 23), d = testsupport::random_data(hb, 24);
  // Stored, codec tag 0 (decoded), copy of the stored one, two stored ones
  // next to each other in the file, copy of the decoded one, and a codec
  // tag 0 hunk one byte short.
  MapSpec m;
  m.symbols = {4, 1, 5, 4, 4, 5, 1};
  m.hunks = {{4, 0, crc16(a)}, {1, hb, crc16(b)}, {5, 0, 0, 0}, {4, 0, crc16(c)}, {4, 0, crc16(d)}, {5, 0, 0, 1},
             {1, hb - 1, crc16(b)}};
  Bytes stored;
  for (const Bytes* h : {&a, &b, &c, &d}) stored.insert(stored.end(), h->begin(), h->end());
  stored.insert(stored.end(), b.begin(), b.end() - 1);
  const auto path = dir.path / "image.chd";
  write_file(path, compressed_image(m, hb, 2048, stored, 0, false, {tag("zlib"), 0, 0, 0}));
  Bytes good;
  for (const Bytes* h : {&a, &b, &a, &c, &d, &b}) good.insert(good.end(), h->begin(), h->end());

  const auto out_file = dir.path / "answers";
  auto into_pipe = [&](const std::string& input) { return run(path, input).out; };
  auto into_file = [&](const std::string& input) {
    const ProcessResult r = run_process({"/bin/sh", "-c", "exec \"$0\" \"$1\" > \"$2\"", reader(), path.string(),
                                         out_file.string()},
                                        Bytes(input.begin(), input.end()));
    EXPECT_EQ(r.status, 0);
    return read_file(out_file);
  };
  for (const auto& [name, serve] : {std::pair{"pipe", std::function<Bytes(const std::string&)>(into_pipe)},
                                    std::pair{"file", std::function<Bytes(const std::string&)>(into_file)}}) {
    for (std::uint64_t step : {std::uint64_t{65536}, std::uint64_t{hb}, std::uint64_t{3000}, std::uint64_t{777}}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(step));
      std::string input;
      Bytes expected;
      for (std::uint64_t o = 0; o < good.size(); o += step) {
        const std::uint64_t n = std::min<std::uint64_t>(step, good.size() - o);
        input += std::to_string(o) + " " + std::to_string(n) + "\n";
        expected.insert(expected.end(), good.begin() + static_cast<std::ptrdiff_t>(o),
                        good.begin() + static_cast<std::ptrdiff_t>(o + n));
      }
      // Hunks 3 to 6: two stored hunks, then the failing one. Nothing more is served.
      input += std::to_string(3 * hb) + " " + std::to_string(4 * hb) + "\n0 10\n";
      const Bytes out = serve(input);
      const auto newline = std::find(out.begin(), out.end(), '\n');
      ASSERT_NE(newline, out.end());
      EXPECT_TRUE(Bytes(newline + 1, out.end()) == expected);
    }
  }
}

// Sends each request alone and waits for its answer, as a caller that never
// sends requests ahead does; every answer must equal the image's bytes there.
void ask_one_at_a_time(const std::filesystem::path& path, const Bytes& data,
                       const std::vector<std::pair<std::uint64_t, std::uint64_t>>& asks) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const std::string program = reader();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    execl(program.c_str(), program.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  // Reads up to `n` bytes, giving up after 10 s without any.
  auto take = [&](std::size_t n) {
    Bytes got;
    std::uint8_t buf[4096];
    pollfd p{out[0], POLLIN, 0};
    while (got.size() < n && poll(&p, 1, 10000) == 1) {
      const ssize_t r = read(out[0], buf, std::min(sizeof buf, n - got.size()));
      if (r <= 0) break;
      got.insert(got.end(), buf, buf + r);
    }
    return got;
  };
  Bytes line;
  while (line.empty() || line.back() != '\n') {
    const Bytes b = take(1);
    ASSERT_EQ(b.size(), 1u);
    line.push_back(b[0]);
  }
  for (const auto& [offset, length] : asks) {
    SCOPED_TRACE(std::to_string(offset) + " " + std::to_string(length));
    const std::string request = std::to_string(offset) + " " + std::to_string(length) + "\n";
    ASSERT_EQ(write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
    EXPECT_TRUE(take(length) == Bytes(data.begin() + static_cast<std::ptrdiff_t>(offset),
                                      data.begin() + static_cast<std::ptrdiff_t>(offset + length)));
  }
  close(in[1]);
  EXPECT_TRUE(take(1).empty());
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Answers may be held back while more requests are at hand, never while the
// reader waits for input: a caller that sends one request at a time and
// waits for each answer gets every one.
TEST(Reader, AnswersBeforeWaitingForTheNextRequest) {
  TempDir dir;
  V5Image image = base_image();
  std::fill_n(image.data.begin() + 8192, 8192, 0);  // a hunk that is not stored
  const auto path = dir.path / "image.chd";
  write_file(path, v5_image(image));
  ask_one_at_a_time(path, image.data, {{0, 100}, {8000, 3000}, {100, 20000}, {image.data.size() - 1, 1}});
}

// Requests that run on from one another get the rest of the hunk an answer
// ended in from where the reader decoded it, also after the answer went out
// and the next one is put elsewhere in the output buffer; requests that do
// not run on are decoded as they come.
TEST(Reader, RequestsThatRunOnFromOneAnother) {
  TempDir dir;
  const std::uint32_t hb = 4096;
  MapSpec m;
  m.symbols = {1, 1, 1, 1};
  const Bytes data = testsupport::random_data(4 * hb, 31);  // slot 1: codec tag 0, copied by the library
  for (std::uint32_t i = 0; i < 4; ++i)
    m.hunks.push_back({1, hb, crc16(Bytes(data.begin() + i * hb, data.begin() + (i + 1) * hb))});
  const auto path = dir.path / "image.chd";
  write_file(path, compressed_image(m, hb, 2048, data, 0, false, {tag("zlib"), 0, 0, 0}));
  // Within a hunk, across hunks, shorter than what is held, to the image's
  // end, then back to a hunk held before.
  ask_one_at_a_time(path, data,
                    {{0, 100}, {100, 3000}, {3100, 3000}, {6100, 10}, {6110, 5000}, {11110, 5274}, {5000, 200},
                     {5200, 1}, {5201, 8000}});
  // The same requests sent at once (answers collected and written together).
  std::string input;
  Bytes expected;
  for (std::uint64_t o = 0; o < data.size(); o += 777) {
    const std::uint64_t n = std::min<std::uint64_t>(777, data.size() - o);
    input += std::to_string(o) + " " + std::to_string(n) + "\n";
    expected.insert(expected.end(), data.begin() + static_cast<std::ptrdiff_t>(o),
                    data.begin() + static_cast<std::ptrdiff_t>(o + n));
  }
  const Bytes out = run(path, input).out;
  const auto newline = std::find(out.begin(), out.end(), '\n');
  ASSERT_NE(newline, out.end());
  EXPECT_TRUE(Bytes(newline + 1, out.end()) == expected);
}

}  // namespace
