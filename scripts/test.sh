#!/usr/bin/env bash
# Builds and runs every test.
#   scripts/test.sh             optimised build (gcc) in build/, all tests
#   scripts/test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer build (clang)
#                               in build-san/, all tests, then a short run of every fuzz target
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-san
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKCHD_SANITIZE=ON -DKCHD_FUZZ=ON -DKCHD_BENCH=OFF >/dev/null
  export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
else
  dir=build
  CC=gcc CXX=g++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
if [ "${1:-}" = "--sanitize" ]; then
  scripts/fuzz-smoke.sh "$dir"
fi
