#!/usr/bin/env bash
# Throughput and peak memory of chd-reader serving a whole uncompressed image
# in 64 KiB and in 1 MiB requests (piped in and out), against cat copying the
# image file through a pipe. The two run alternately, ROUNDS times each; the
# script prints, per request size, the median and range of chd-reader's time
# over cat's time in the same round, both wall time and CPU time (user +
# system of chd-reader against the same of the first cat; on a loaded machine
# the CPU time is the steadier figure). Also reports chd-reader's peak
# resident memory (/usr/bin/time -v).
#
#   bench/reader/bench_reader.sh [BUILD_DIR] [MIB] [ROUNDS]   (defaults: build, 700, 9)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
mib=${2:-700}
rounds=${3:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target chd-reader chd-make-sample >/dev/null
"$build/tests/app/chd-make-sample" "$work/image.chd" "$mib" 2448
size=$(( mib * 1024 * 1024 / 2448 * 2448 ))
for step in 65536 1048576; do
  awk -v size="$size" -v step="$step" \
    'BEGIN { for (o = 0; o < size; o += step) { n = size - o < step ? size - o : step; print o, n } }' \
    > "$work/requests-$step"
done
cat "$work/image.chd" > /dev/null  # warm the page cache
timed() {  # "wall cpu" of the first command of a pipeline into cat
  /usr/bin/time -f "%e %U %S" -o "$work/t" bash -c "$1" >/dev/null
  awk '{ print $1, $2 + $3 }' "$work/t"
}
summary() {  # median and range of a column of ratios
  sort -g | awk '{ v[NR] = $1 } END {
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %.3f  range %.3f to %.3f", m, v[1], v[NR] }'
}
echo "image: $(( size / 1000000 )) MB logical; $rounds alternating rounds"
for step in 65536 1048576; do
  : > "$work/wall"
  : > "$work/cpu"
  for _ in $(seq "$rounds"); do
    read -r ow oc < <(timed "\"$build/app/chd-reader/chd-reader\" \"$work/image.chd\" < \"$work/requests-$step\" | cat > /dev/null")
    read -r cw cc < <(timed "cat \"$work/image.chd\" | cat > /dev/null")
    awk -v a="$ow" -v b="$cw" 'BEGIN { if (b > 0) print a / b }' >> "$work/wall"
    awk -v a="$oc" -v b="$cc" 'BEGIN { if (b > 0) print a / b }' >> "$work/cpu"
  done
  echo "$(( step / 1024 )) KiB requests, chd-reader / cat:"
  echo "  wall time: $(summary < "$work/wall")"
  echo "  CPU time:  $(summary < "$work/cpu")"
done
peak=$( { /usr/bin/time -v "$build/app/chd-reader/chd-reader" "$work/image.chd" < "$work/requests-65536" > /dev/null; } 2>&1 |
        awk -F: '/Maximum resident/ { gsub(/ /, "", $2); print $2 }')
awk -v p="$peak" 'BEGIN { printf "chd-reader peak resident memory: %.1f MiB\n", p / 1024 }'
