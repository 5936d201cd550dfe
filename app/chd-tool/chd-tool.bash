# bash completion for chd-tool (subcommands, their options, and the files each
# place expects: images *.chd, sheets *.cue and *.gdi, *.iso, DAT files) and
# for chd-mount (its options, the image, a folder to mount on). It needs
# nothing from the bash-completion package. bash-completion loads
# share/bash-completion/completions/NAME at the first <TAB> after NAME, so this
# one file is installed there as chd-tool and as chd-mount.

# Adds to COMPREPLY the folders and the files with one of the extensions
# (any case) that begin with the word being completed.
_chd_tool_files() {
  local IFS=$'\n' ext pattern c i
  compopt -o filenames 2>/dev/null || :
  COMPREPLY+=($(compgen -d -- "$cur"))
  for ext in "$@"; do
    pattern='*.'
    for ((i = 0; i < ${#ext}; i++)); do
      c=${ext:i:1}
      pattern+="[${c,,}${c^^}]"
    done
    COMPREPLY+=($(compgen -f -X "!$pattern" -- "$cur"))
  done
}

# Folders only (extract --split and --gdi write into one).
_chd_tool_dirs() {
  local IFS=$'\n'
  compopt -o filenames 2>/dev/null || :
  COMPREPLY+=($(compgen -d -- "$cur"))
}

# Which operand the word being completed is (0 for the first), in `operand`,
# counting from word FIRST: options and the values of the options named after
# FIRST do not count. `after_dashes` is set when "--" came before the word.
_chd_operand() {
  local first=$1 i word
  shift
  operand=0 after_dashes=
  for ((i = first; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $after_dashes || $word != -* ]]; then
      operand=$((operand + 1))
    elif [[ $word == -- ]]; then
      after_dashes=1
    elif [[ " $* " == *" $word "* ]]; then
      i=$((i + 1))
    fi
  done
}

_chd_tool() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local subcommands='info verify extract hashes dat-check pack copy help'
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "$subcommands --help --version" -- "$cur"))
    return
  fi
  local sub=${COMP_WORDS[1]}

  # The value of the option before the word.
  case $prev in
    -j | --threads)
      COMPREPLY=($(compgen -W "1 2 4 8 16" -- "$cur"))
      return ;;
    --parent) _chd_tool_files chd; return ;;
    --iso) _chd_tool_files iso; return ;;
    --cue) _chd_tool_files cue; return ;;
    --gdi)
      if [[ $sub == pack ]]; then _chd_tool_files gdi; else _chd_tool_dirs; fi
      return ;;
    --split) _chd_tool_dirs; return ;;
    --hunk)
      COMPREPLY=($(compgen -W "16384 19584 32768 39168 65536 78336" -- "$cur"))
      return ;;
    --codecs)
      # A comma-separated list: complete the last codec of it.
      local done_part='' last=$cur
      [[ $cur == *,* ]] && done_part=${cur%,*}, last=${cur##*,}
      COMPREPLY=($(compgen -P "$done_part" -W "lzma zlib zstd huff flac cdlz cdzl cdzs cdfl" -- "$last"))
      compopt -o nospace 2>/dev/null || :
      return ;;
  esac

  local options
  case $sub in
    info) options='--parent --help' ;;
    verify) options='-j --no-crc --parent --help' ;;
    extract) options='-j --no-crc --parent --cue --split --gdi --help' ;;
    hashes | dat-check) options='-j --no-crc --help' ;;
    pack) options='-j --iso --cue --gdi --codecs --hunk --best --fast --no-verify --help' ;;
    copy) options='-j --codecs --hunk --best --fast --no-verify --no-crc --parent --help' ;;
    help)
      ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "${subcommands% help}" -- "$cur"))
      return ;;
    *) return ;;
  esac

  local operand after_dashes
  _chd_operand 2 -j --threads --parent --iso --cue --gdi --split --codecs --hunk
  if [[ -z $after_dashes && $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  case $sub in
    extract)
      # IMAGE OUT: the output of the plain form may be any name.
      if ((operand == 0)); then _chd_tool_files chd; else _chd_tool_files iso bin img; fi ;;
    dat-check)
      if ((operand == 0)); then _chd_tool_files dat xml; else _chd_tool_files chd; fi ;;
    *) _chd_tool_files chd ;;
  esac
}


_chd_mount() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if [[ $prev == -o ]]; then
    COMPREPLY=($(compgen -W "allow_other allow_root default_permissions" -- "$cur"))
    return
  fi
  local operand after_dashes
  _chd_operand 1 --parent -o
  if [[ $prev != --parent && -z $after_dashes && $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--parent --no-crc -f -o --help --version" -- "$cur"))
  elif [[ $prev == --parent || $operand == 0 ]]; then
    _chd_tool_files chd  # the image, or its parent
  else
    _chd_tool_dirs       # the mount point
  fi
}

complete -F _chd_tool chd-tool
complete -F _chd_mount chd-mount
