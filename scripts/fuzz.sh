#!/usr/bin/env bash
# Fuzzes every target of a sanitizer build for MINUTES each (default 10),
# several at once on the machine's cores, starting from the kept corpus
# (fuzz/corpus/<target>/) and the seeds, with the target's dictionary when it
# has one. What the runs find is merged into the kept corpus, which is
# minimized on the way: libFuzzer -merge=1 measures the edges each input
# reaches (-use_counters=0), and the inputs that add the most edges beyond the
# seeds' are kept, one by one, until no input adds an edge (smaller inputs
# first among equals): a set cover, so the kept corpus never loses coverage
# it had, yet drops the inputs that reach nothing new. Prints per target: executions
# per second (wall clock, and per CPU second), coverage (libFuzzer's "cov:")
# at the start and at the end, and any finding; crash inputs are kept in
# <build>/fuzz/findings/.
#   scripts/fuzz.sh [MINUTES] [BUILD_DIR]   MINUTES 0: only minimize the kept corpora
#   KCHD_FUZZ_JOBS=n       targets run at once (default: the number of cores)
#   KCHD_FUZZ_TARGETS="a b" only these targets
#   KCHD_FUZZ_PLAIN=1      libFuzzer's byte mutator only (no custom mutators)
#   KCHD_FUZZ_NO_MERGE=1   leave the kept corpus alone
#   KCHD_FUZZ_KEEP_FILES=n, KCHD_FUZZ_KEEP_BYTES=n   caps on the kept corpus's size
#                          (default: none, and 8 MB a target)
#   KCHD_FUZZ_ARGS="..."   more libFuzzer flags (e.g. -print_coverage=1)
#   KCHD_FUZZ_LOGS=dir     keep each target's log there
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-10}
dir=${2:-build-san}
jobs=${KCHD_FUZZ_JOBS:-$(nproc)}
shopt -s nullglob
if [ -n "${KCHD_FUZZ_TARGETS:-}" ]; then
  targets=()
  for name in $KCHD_FUZZ_TARGETS; do targets+=("$dir/fuzz/bin/$name"); done
else
  targets=("$dir"/fuzz/bin/*)
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets in $dir/fuzz/bin (build with scripts/test.sh --sanitize)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$dir/fuzz/findings"
mkdir -p "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}

run() {  # target
  local t=$1 name
  name=$(basename "$t")
  mkdir -p "$work/$name/new" "fuzz/corpus/$name"
  local args=(-max_total_time=$((minutes * 60)) -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$findings/$name-")
  local dict
  dict=$(find fuzz -name "$name.dict" -print -quit)
  [ -n "$dict" ] && args+=(-dict="$dict")
  # shellcheck disable=SC2206
  args+=(${KCHD_FUZZ_ARGS:-})
  local corpora=("$work/$name/new" "fuzz/corpus/$name")
  [ -d "fuzz/seeds/$name" ] && corpora+=("fuzz/seeds/$name")
  if [ "$minutes" = 0 ]; then
    : >"$work/$name.log"; echo 0 >"$work/$name.rc"; echo "0 0" >"$work/$name.cpu"
    return
  fi
  /usr/bin/time -f "%U %S" -o "$work/$name.cpu" "$t" "${args[@]}" "${corpora[@]}" >"$work/$name.log" 2>&1 \
    && echo 0 >"$work/$name.rc" || echo $? >"$work/$name.rc"
}

# Replaces fuzz/corpus/NAME with the greedy pick, out of the kept corpus and
# the new units, of the inputs that add the most edges to the seeds'.
keep() {  # target
  local t=$1 name
  name=$(basename "$t")
  local base="$work/$name/base" control="$work/$name.control"
  mkdir -p "$base"
  # The seeds come first: their edges count as covered, and they stay in fuzz/seeds/.
  [ -d "fuzz/seeds/$name" ] && cp "fuzz/seeds/$name"/* "$base/"
  rm -f "$control"
  "$t" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 -merge_control_file="$control" \
    "$base" "fuzz/corpus/$name" "$work/$name/new" >"$work/$name.merge.log" 2>&1 || return 1
  # Control file: file count, count of the first folder's, the paths, then
  # per file "STARTED index size" and "FT index features...".
  awk -v max_files="${KCHD_FUZZ_KEEP_FILES:-1000000}" -v max_bytes="${KCHD_FUZZ_KEEP_BYTES:-8000000}" '
    NR == 1 { files = $1; next }
    NR == 2 { first = $1; next }
    NR <= files + 2 { path[NR - 3] = $0; next }
    $1 == "STARTED" { size[$2] = $3; next }
    $1 == "FT" {
      if ($2 < first) { for (i = 3; i <= NF; ++i) covered[$i] = 1; next }
      list[$2] = $0; next
    }
    END {
      bytes = 0
      for (kept = 0; kept < max_files; ++kept) {
        best = -1; best_gain = 0
        for (f in list) {
          if (bytes + size[f] > max_bytes) continue
          n = split(list[f], ft, " "); gain = 0
          for (i = 3; i <= n; ++i) if (!(ft[i] in covered)) ++gain
          if (gain > best_gain || (gain == best_gain && gain > 0 && size[f] < size[best])) { best = f; best_gain = gain }
        }
        if (best < 0) break
        n = split(list[best], ft, " ")
        for (i = 3; i <= n; ++i) covered[ft[i]] = 1
        bytes += size[best]; delete list[best]
        print path[best]
      }
    }' "$control" >"$work/$name.keep" || return 1
  mkdir -p "$work/$name/kept"
  # New units are named by their SHA-1, kept ones keep their names.
  while IFS= read -r f; do cp "$f" "$work/$name/kept/"; done <"$work/$name.keep"
  rm -rf "fuzz/corpus/$name"
  mv "$work/$name/kept" "fuzz/corpus/$name"
}

running=0
for t in "${targets[@]}"; do
  echo "fuzz: $(basename "$t") (${minutes} min)"
  run "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait

failed=0
printf '%-24s %9s %11s %9s %9s  %s\n' target exec/s exec/cpu-s cov-start cov-end finding
for t in "${targets[@]}"; do
  name=$(basename "$t")
  log="$work/$name.log"
  start=$(grep -m1 -o 'INITED cov: [0-9]*' "$log" | grep -o '[0-9]*$' || echo -)
  end=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | grep -o '[0-9]*$' || echo -)
  rate=$(grep -o 'average_exec_per_sec: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo -)
  units=$(grep -o 'number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
  cpu=$(awk '{ print $1 + $2 }' "$work/$name.cpu" 2>/dev/null || echo 0)
  per_cpu=$(awk -v u="$units" -v c="$cpu" 'BEGIN { if (c > 0) printf "%d", u / c; else print "-" }')
  finding=none
  if [ "$(cat "$work/$name.rc")" != 0 ]; then
    finding=$(grep -m1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|SUMMARY' "$log" || echo "exit $(cat "$work/$name.rc")")
    finding="$finding; input: $(grep -o "$findings/$name-[^ ]*" "$log" | tail -n 1)"
    failed=1
  fi
  printf '%-24s %9s %11s %9s %9s  %s\n' "$name" "$rate" "$per_cpu" "$start" "$end" "$finding"
  [ -n "${KCHD_FUZZ_LOGS:-}" ] && mkdir -p "$KCHD_FUZZ_LOGS" && cp "$log" "$KCHD_FUZZ_LOGS/$name.log"
  if [ -z "${KCHD_FUZZ_NO_MERGE:-}" ] && ! keep "$t"; then
    echo "fuzz: $name: merge failed, kept corpus unchanged (log: $(tail -n 3 "$work/$name.merge.log"))"
  fi
done
exit $failed
