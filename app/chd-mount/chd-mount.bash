# bash completion for chd-mount: its options, the image (*.chd) and the
# mount point (a folder). Installed as share/bash-completion/completions/chd-mount;
# it needs nothing from the bash-completion package.

_chd_mount() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  case $prev in
    --parent) ;;  # an image, below
    -o)
      COMPREPLY=($(compgen -W "allow_other allow_root default_permissions" -- "$cur"))
      return ;;
  esac

  # Which operand the word is: options and their values do not count.
  local i word operand=0 after_dashes=
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if [[ -n $after_dashes || $word != -* ]]; then
      operand=$((operand + 1))
      continue
    fi
    case $word in
      --) after_dashes=1 ;;
      --parent | -o) i=$((i + 1)) ;;
    esac
  done
  if [[ $prev != --parent && -z $after_dashes && $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--parent --no-crc -f -o --help --version" -- "$cur"))
    return
  fi

  local IFS=$'\n'
  compopt -o filenames 2>/dev/null || :
  COMPREPLY=($(compgen -d -- "$cur"))
  # The image (or the parent): *.chd in any case; the mount point: folders only.
  [[ $prev == --parent || $operand == 0 ]] && COMPREPLY+=($(compgen -f -X '!*.[cC][hH][dD]' -- "$cur"))
  return 0
}

complete -F _chd_mount chd-mount
