#!/usr/bin/env bash
# A short libFuzzer run of every fuzz target in a build tree: each target starts
# from its kept corpus and seed inputs (fuzz/corpus/<target>/ and
# fuzz/seeds/<target>/, when present), with its dictionary (fuzz/*/<target>.dict)
# when it has one, and runs for a few seconds. Any crash, leak, sanitizer report or timeout fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build-san}
seconds=${KCHD_FUZZ_SECONDS:-15}
shopt -s nullglob
targets=("$dir"/fuzz/bin/*)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in "${targets[@]}"; do
  name=$(basename "$t")
  mkdir -p "$work/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  dict=$(find fuzz -name "$name.dict" -print -quit)
  [ -n "$dict" ] && dict="-dict=$dict"
  echo "fuzz: $name (${seconds}s)"
  if ! "$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
      -artifact_prefix="$work/$name-" ${dict:+"$dict"} "$work/$name" "${seeds[@]}" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "fuzz: $name FAILED"
    exit 1
  fi
done
echo "fuzz: ${#targets[@]} targets passed"
