#!/usr/bin/env bash
# --help, --version and help SUBCOMMAND of chd-tool and chd-mount: usage on
# standard output with status 0, the project's version; usage errors on
# standard error with status 2. chd-reader keeps its protocol: any command
# line but one image path ends it with status 1 and no output at all.
#   test_help.sh VERSION CHD_TOOL CHD_READER [CHD_MOUNT]
set -u
version=$1 tool=$2 reader=$3 mount=${4:-}
source "$(dirname "$0")/cli_common.sh"

subcommands=(info verify extract hashes dat-check pack copy)

run "$tool" --version
expect_equal "chd-tool --version" "$status|$out|$err" "0|chd-tool $version|"

run "$tool" --help
expect_equal "chd-tool --help status" "$status|$err" "0|"
tool_usage=$out
[[ $tool_usage == "usage: chd-tool info "* ]] || fail "chd-tool --help begins: ${tool_usage%%$'\n'*}"
for sub in "${subcommands[@]}"; do
  grep -Eq "^(usage:|      ) chd-tool $sub " <<<"$tool_usage" || fail "chd-tool --help lacks the synopsis of $sub"
  grep -q "^$sub  " <<<"$tool_usage" || fail "chd-tool --help lacks the summary of $sub"
done
for form in -h help; do
  run "$tool" $form
  expect_equal "chd-tool $form" "$status|$out|$err" "0|$tool_usage|"
done

for sub in "${subcommands[@]}"; do
  run "$tool" help "$sub"
  expect_equal "chd-tool help $sub status" "$status|$err" "0|"
  usage=$out
  [[ $usage == "usage: chd-tool $sub "* ]] || fail "chd-tool help $sub begins: ${usage%%$'\n'*}"
  grep -q "^exit status: 0 " <<<"$usage" || fail "chd-tool help $sub names no exit status"
  [[ $usage == *"{"* ]] && fail "chd-tool help $sub keeps a placeholder"
  # --help wherever it stands among the options, before any check of the others.
  for args in "$sub --help" "$sub -h" "$sub -j 2 --help" "$sub --help no-such-file"; do
    run "$tool" $args
    expect_equal "chd-tool $args" "$status|$out|$err" "0|$usage|"
  done
done
run "$tool" help pack
grep -q "lzma,zlib,huff,flac" <<<"$out" && grep -q "cdlz,cdzl,cdfl" <<<"$out" ||
  fail "chd-tool help pack names no default codecs"

# Usage errors: one line on standard error, nothing on standard output, status 2.
for args in "help no-such" "help info verify" "no-such --help" "--versions" ""; do
  run "$tool" $args
  expect_equal "chd-tool $args: status and output" "$status|$out" "2|"
  [[ $(wc -l <<<"$err") == 1 && $err == "chd-tool: "* ]] || fail "chd-tool $args: error [$err]"
done
# After "--" a word is a file name, even --help.
run "$tool" info -- --help
expect_equal "chd-tool info -- --help status" "$status|$out" "2|"

if [[ -n $mount ]]; then
  run "$mount" --version
  expect_equal "chd-mount --version" "$status|$out|$err" "0|chd-mount $version|"
  for form in --help -h; do
    run "$mount" $form
    expect_equal "chd-mount $form status" "$status|$err" "0|"
    [[ $out == "usage: chd-mount "* ]] || fail "chd-mount $form begins: ${out%%$'\n'*}"
  done
  run "$mount" --no-such-option
  expect_equal "chd-mount --no-such-option" "$status|$out" "2|"
fi

for args in --help --version "-h" ""; do
  run "$reader" $args
  expect_equal "chd-reader $args" "$status|$out|$err" "1||"
done
finish
