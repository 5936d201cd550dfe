#!/usr/bin/env bash
# The main job on a sample image the project makes itself: installs what is
# missing, builds, writes build/sample.chd with the library's writer, then runs
# chd-reader on it: the JSON description, then the answers to three requests
# (shown as a hex dump).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
CC=gcc CXX=g++ cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target chd-reader chd-make-sample | grep -v -e "^\[" -e "^ninja: no work" || true
build/tests/app/chd-make-sample build/sample.chd
echo "requests: 0 48 | 2048 48 | 51200 16 (a sector of an empty hunk)"
printf '0 48\n2048 48\n51200 16\n' | build/app/chd-reader/chd-reader build/sample.chd > build/sample.out
echo "exit status: $?"
head -n 1 build/sample.out
tail -c +"$(( $(head -n 1 build/sample.out | wc -c) + 1 ))" build/sample.out | od -A d -t x1z -v
