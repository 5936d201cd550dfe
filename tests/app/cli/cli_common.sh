# What the command-line test scripts share: running a program with its
# standard output, standard error and exit status kept, and reporting.
#   run PROGRAM ARGS...   sets out, err, status
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run() {
  status=0
  "$@" >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_equal WHAT GOT WANT
expect_equal() {
  [[ $2 == "$3" ]] || fail "$1: got [$2], want [$3]"
}

finish() {
  if ((failures)); then
    echo "$failures failure(s)" >&2
    exit 1
  fi
  echo "all checks passed"
}

# The options of a usage text: the first words of its option table, the lines
# that begin with a dash ("--best, --fast" gives both).
usage_options() {
  grep -E '^-' | sed -E 's/  .*//' | tr ',' '\n' | sed -E 's/^ +//; s/ .*//' | sort -u
}
