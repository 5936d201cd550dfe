#!/usr/bin/env bash
# The manual pages as built: groff formats them without a warning, they carry
# the project's version and the sections people look for, and they document
# every subcommand and option of the usage texts.
#   test_manuals.sh VERSION MAN_DIR CHD_TOOL CHD_READER [CHD_MOUNT]
set -u
version=$1 man_dir=$2 tool=$3 mount=${5:-}
source "$(dirname "$0")/cli_common.sh"
if ! command -v groff >/dev/null; then
  echo "skipped: groff is not installed (Debian: apt-get install groff-base)"
  exit 77
fi

pages=(chd-tool chd-reader)
[[ -n $mount ]] && pages+=(chd-mount)
for page in "${pages[@]}"; do
  file=$man_dir/$page.1
  [[ -f $file ]] || { fail "$file is missing"; continue; }
  warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$file" 2>&1)
  expect_equal "groff warnings of $page.1" "$warnings" ""
  grep -q "^\.TH ${page^^} 1 \"[0-9-]*\" \"kchd $version\"" "$file" || fail "$page.1: .TH without the version $version"
  grep -q '@' "$file" && fail "$page.1 keeps a placeholder: $(grep -m1 '@' "$file")"
  for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^\.SH \"\?$section\"\?$" "$file" || fail "$page.1 has no $section section"
  done
done
grep -A3 '^\.SH VERSION' "$man_dir/chd-reader.1" | grep -q "kchd $version" || fail "chd-reader.1 does not say which version it documents"

# An option as roff writes it: every dash escaped.
roff() { sed 's/-/\\-/g' <<<"$1"; }
for sub in info verify extract hashes dat-check pack copy; do
  grep -q "^\.BI\? \"\?$(roff "$sub" | sed 's/\\/\\\\/g')" "$man_dir/chd-tool.1" || fail "chd-tool.1 does not describe $sub"
  for option in $("$tool" help "$sub" | usage_options); do
    grep -qF -- "$(roff "$option")" "$man_dir/chd-tool.1" || fail "chd-tool.1 does not name $option of $sub"
  done
done
if [[ -n $mount ]]; then
  for option in $("$mount" --help | usage_options) --help --version; do
    grep -qF -- "$(roff "$option")" "$man_dir/chd-mount.1" || fail "chd-mount.1 does not name $option"
  done
fi
finish
