// The sanitizer build defines LZMA_TEST_QUICK: the LZMA tests then run on
// smaller inputs so that the suite stays quick there.
#pragma once

namespace lzmatest {
#ifdef LZMA_TEST_QUICK
inline constexpr bool kQuick = true;
#else
inline constexpr bool kQuick = false;
#endif
}  // namespace lzmatest
