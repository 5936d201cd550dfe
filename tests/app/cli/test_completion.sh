#!/usr/bin/env bash
# bash completion of chd-tool and chd-mount: the completion script is
# sourced into this shell, which asks them for the candidates of a command
# line the way bash does at <TAB>, in a folder of sample files. The options
# offered for each subcommand must be those of its usage text.
#   test_completion.sh SOURCE_ROOT CHD_TOOL CHD_READER [CHD_MOUNT]
set -u
root=$1 tool=$2 mount=${4:-}
source "$(dirname "$0")/cli_common.sh"
source "$root/app/chd-tool/chd-tool.bash"

cd "$scratch"
mkdir roms "out dir"
touch game.chd "Disc (USA).CHD" base.chd notes.txt game.cue dc.gdi movie.iso redump.dat

# The candidates for LINE with the cursor at its end, sorted, one per line;
# a LINE that ends in a blank completes an empty word.
candidates() {
  local line=$1
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE=$line
  COMP_POINT=${#line}
  COMPREPLY=()
  local registration function
  registration=$(complete -p "${COMP_WORDS[0]}")
  function=${registration#*-F }
  function=${function%% *}
  "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

# expect LINE CANDIDATE... (in sorted order; none for no candidates)
expect() {
  local line=$1
  shift
  local want=
  (($#)) && want=$(printf '%s\n' "$@")
  expect_equal "completion of [$line]" "$(candidates "$line")" "$want"
}

expect "chd-tool ex" extract
expect "chd-tool h" hashes help
expect "chd-tool --v" --version
expect "chd-tool extract --" --cue --gdi --help --no-crc --parent --split
expect "chd-tool extract --s" --split
# Images where an image goes, folders everywhere a file goes.
expect "chd-tool extract " "Disc (USA).CHD" base.chd game.chd "out dir" roms
expect "chd-tool extract -j 2 g" game.chd
expect "chd-tool extract --parent base.chd " "Disc (USA).CHD" base.chd game.chd "out dir" roms
expect "chd-tool extract game.chd " movie.iso "out dir" roms
expect "chd-tool extract --split " "out dir" roms
expect "chd-tool extract --gdi o" "out dir"
expect "chd-tool extract --cue " game.cue "out dir" roms
expect "chd-tool verify --parent b" base.chd
expect "chd-tool hashes game.chd D" "Disc (USA).CHD"
expect "chd-tool dat-check " "out dir" redump.dat roms
expect "chd-tool dat-check redump.dat g" game.chd
expect "chd-tool pack --cue " game.cue "out dir" roms
expect "chd-tool pack --gdi d" dc.gdi
expect "chd-tool pack --iso m" movie.iso
expect "chd-tool pack --codecs cdlz,cdz" cdlz,cdzl cdlz,cdzs
expect "chd-tool pack --n" --no-verify
expect "chd-tool info --n"
expect "chd-tool help p" pack
expect "chd-tool -- -" 
expect "chd-tool extract -- -"

# Each subcommand's options are its usage text's, and --help.
for sub in info verify extract hashes dat-check pack copy; do
  want=$( (echo --help; "$tool" help "$sub" | usage_options) | sort -u)
  expect_equal "options of chd-tool $sub" "$(candidates "chd-tool $sub -" | sort -u)" "$want"
done

expect "chd-mount " "Disc (USA).CHD" base.chd game.chd "out dir" roms
expect "chd-mount game.chd " "out dir" roms
expect "chd-mount --parent base.chd g" game.chd
expect "chd-mount -o allow_o" allow_other
if [[ -n $mount ]]; then
  want=$( (printf '%s\n' --help --version; "$mount" --help | usage_options) | sort -u)
  expect_equal "options of chd-mount" "$(candidates "chd-mount -" | sort -u)" "$want"
fi
# The zsh completion is only read here, where zsh is installed.
if command -v zsh >/dev/null; then
  for f in "$root/app/chd-tool/_chd-tool" "$root/app/chd-mount/_chd-mount"; do
    zsh -n "$f" || fail "zsh cannot read $f"
  done
fi
finish
