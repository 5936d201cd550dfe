#!/usr/bin/env bash
# Fuzzes every target of a sanitizer build for MINUTES each (default 10),
# several at once on the machine's cores, starting from the kept corpus
# (fuzz/corpus/<target>/) and the seeds, with the target's dictionary when it
# has one. What the runs find is merged into the kept corpus, which is
# minimized on the way (libFuzzer -merge=1 by edges alone, -use_counters=0,
# which keeps each folder a few MB). Prints per target: executions per
# second (wall clock, and per CPU second), coverage (libFuzzer's "cov:") at the
# start and at the end, and any finding; crash inputs are kept in
# <build>/fuzz/findings/.
#   scripts/fuzz.sh [MINUTES] [BUILD_DIR]
#   KCHD_FUZZ_JOBS=n       targets run at once (default: the number of cores)
#   KCHD_FUZZ_TARGETS="a b" only these targets
#   KCHD_FUZZ_PLAIN=1      libFuzzer's byte mutator only (no custom mutators)
#   KCHD_FUZZ_NO_MERGE=1   leave the kept corpus alone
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
  /usr/bin/time -f "%U %S" -o "$work/$name.cpu" "$t" "${args[@]}" "${corpora[@]}" >"$work/$name.log" 2>&1 \
    && echo 0 >"$work/$name.rc" || echo $? >"$work/$name.rc"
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
  if [ -z "${KCHD_FUZZ_NO_MERGE:-}" ]; then
    # Minimized union of the kept corpus and the new units.
    mkdir -p "$work/$name/merged"
    if "$t" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=2048 "$work/$name/merged" "fuzz/corpus/$name" "$work/$name/new" \
        >"$work/$name.merge.log" 2>&1; then
      rm -rf "fuzz/corpus/$name"
      mv "$work/$name/merged" "fuzz/corpus/$name"
    else
      echo "fuzz: $name: merge failed, kept corpus unchanged (log: $(tail -n 3 "$work/$name.merge.log"))"
    fi
  fi
done
exit $failed
