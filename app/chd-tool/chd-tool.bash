# bash completion for chd-tool: subcommands, their options, and the files
# each place expects (images *.chd, sheets *.cue and *.gdi, *.iso, DAT files).
# Installed as share/bash-completion/completions/chd-tool; it needs nothing
# from the bash-completion package.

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

  # Which operand the word is: options and their values do not count.
  local i word operand=0 after_dashes=
  for ((i = 2; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $after_dashes || $word != -* ]]; then
      operand=$((operand + 1))
      continue
    fi
    case $word in
      --) after_dashes=1 ;;
      -j | --threads | --parent | --iso | --cue | --gdi | --split | --codecs | --hunk) ((i++)) ;;
    esac
  done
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

complete -F _chd_tool chd-tool
