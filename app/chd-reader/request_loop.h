// chd-reader's request loop, apart from where its bytes come from and how a
// request is answered, so the fuzz target drives the very same loop.
//
// An I/O source provides:
//   long read(std::uint8_t* into, std::size_t capacity);  // bytes read; 0 at end, negative on error
//   bool answer(const Request& request);                   // serve it; false ends the loop
//   bool flush();                                          // answers out; false ends the loop
// The loop parses requests as bytes arrive, serves each as soon as it is
// complete, and ends at the end of input, at the first bad request (grammar
// or range) or when an answer fails. Nothing is ever retried. Answers may be
// held back while more input is at hand: the loop flushes them before every
// read, which may wait for the caller, and when it ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "request_parser.h"

namespace reader {

inline constexpr std::uint32_t kMaxRequestLength = 1048576;  // 1 MiB

// 1 byte to 1 MiB, all of it inside the image's logical bytes.
constexpr bool request_in_range(const Request& r, std::uint64_t logical_bytes) {
  return r.length >= 1 && r.length <= kMaxRequestLength && r.offset <= logical_bytes &&
         r.length <= logical_bytes - r.offset;
}

template <class Io>
void answer_requests(std::uint64_t logical_bytes, Io& io) {
  RequestParser parser;
  std::uint8_t buffer[4096];
  for (;;) {
    if (!io.flush()) return;
    const long got = io.read(buffer, sizeof buffer);
    if (got <= 0) {
      if (got == 0 && parser.finish() == RequestParser::Event::kRequest &&
          request_in_range(parser.request(), logical_bytes)) {
        (void)io.answer(parser.request());
      }
      return;
    }
    for (long i = 0; i < got; ++i) {
      const RequestParser::Event e = parser.push(buffer[i]);
      if (e == RequestParser::Event::kBad) return;
      if (e == RequestParser::Event::kRequest) {
        if (!request_in_range(parser.request(), logical_bytes) || !io.answer(parser.request())) return;
      }
    }
  }
}

template <class Io>
void run_request_loop(std::uint64_t logical_bytes, Io& io) {
  answer_requests(logical_bytes, io);
  (void)io.flush();
}

}  // namespace reader
