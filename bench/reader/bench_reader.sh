#!/usr/bin/env bash
# Throughput and peak memory of chd-reader serving a whole uncompressed image
# in 64 KiB requests (piped in and out), against cat copying the image file
# through a pipe. Also reports chd-reader's peak resident memory (/usr/bin/time -v).
#
#   bench/reader/bench_reader.sh [BUILD_DIR] [MIB]      (defaults: build, 700)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
mib=${2:-700}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target chd-reader chd-make-sample >/dev/null
"$build/tests/app/chd-make-sample" "$work/image.chd" "$mib" 2448
size=$(( mib * 1024 * 1024 / 2448 * 2448 ))
awk -v size="$size" 'BEGIN { for (o = 0; o < size; o += 65536) { n = size - o < 65536 ? size - o : 65536; print o, n } }' \
  > "$work/requests"
cat "$work/image.chd" > /dev/null  # warm the page cache
best() {  # best wall time of 5 runs of a shell command
  local best_t=999999 t
  for _ in 1 2 3 4 5; do
    t=$( { /usr/bin/time -f %e bash -c "$1" >/dev/null; } 2>&1 | tail -n 1)
    best_t=$(awk -v a="$t" -v b="$best_t" 'BEGIN { print (a < b) ? a : b }')
  done
  echo "$best_t"
}
ours=$(best "\"$build/app/chd-reader\" \"$work/image.chd\" < \"$work/requests\" | cat > /dev/null")
theirs=$(best "cat \"$work/image.chd\" | cat > /dev/null")
peak=$( { /usr/bin/time -v "$build/app/chd-reader" "$work/image.chd" < "$work/requests" > /dev/null; } 2>&1 |
        awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }')
awk -v o="$ours" -v c="$theirs" -v s="$size" -v p="$peak" 'BEGIN {
  printf "image: %.0f MB logical\n", s / 1e6
  printf "chd-reader, 64 KiB requests: %6.2f s  %7.1f MB/s\n", o, s / o / 1e6
  printf "cat of the image file:       %6.2f s  %7.1f MB/s\n", c, s / c / 1e6
  printf "overhead against cat: %+.1f %%\n", (o / c - 1) * 100
  printf "chd-reader peak resident memory: %.1f MiB\n", p / 1024
}'
