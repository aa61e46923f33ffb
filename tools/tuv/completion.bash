# Bash completion for tuv: commands, options, and archive names where an
# archive is expected (installed as /usr/share/bash-completion/completions/tuv).
_tuv() {
  local cur prev words cword
  _init_completion || return

  local command=${words[1]:-}
  if [ "$cword" -eq 1 ]; then
    COMPREPLY=($(compgen -W 'a l t x sfx help --help --version' -- "$cur"))
    return
  fi

  case $prev in
    -o) _filedir -d; return ;;
    -c | --script | --check-script | --messages | --check-messages | --sign-password-file) _filedir; return ;;
    --sign) _filedir pem; return ;;
    --module) _filedir exe; return ;;
    -m) COMPREPLY=($(compgen -W '0 1 2 3 4 5' -- "$cur")); return ;;
    -p | -v | --seed | -x | --timestamp-url) return ;;
  esac
  # --sign takes two files: the certificate, then the key.
  if [ "$cword" -ge 3 ] && [ "${words[cword - 2]}" = --sign ]; then
    _filedir pem
    return
  fi

  local options
  case $command in
    a) options='-m -s --solid -p --encrypt-headers -v --old-naming -c --comment-utf16
                --no-recurse -L --follow-links -y --overwrite --seed -x -q --quiet --help' ;;
    l) options='-p -v --verbose --help' ;;
    t) options='-p -x --no-prompts -q --quiet --help' ;;
    x) options='-o -p -x -y --overwrite -n --keep --no-prompts -q --quiet --help' ;;
    sfx) options='--script --module --check-script --messages --check-messages --messages-template
                  --sign --sign-password-file --timestamp-url --not-solid -m -p --encrypt-headers -v
                  --old-naming --comment-utf16 --no-recurse -L -y --seed -x -q --help' ;;
    help) COMPREPLY=($(compgen -W 'a l t x sfx script' -- "$cur")); return ;;
    --version | -V) options='--module' ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  # The first word after the options is the archive (or the installer); for
  # l, t and x it must exist, for a and sfx it is made. Later words are paths
  # to add, or names inside the archive, which are not completed from it.
  local i words_seen=0
  for ((i = 2; i < cword; i++)); do
    case ${words[i]} in
      -o | -p | -v | -m | -c | -x | --seed | --script | --module | --check-script | --messages | --check-messages)
        ((i++)) ;;
      --sign-password-file | --timestamp-url) ((i++)) ;;
      --sign) ((i += 2)) ;;
      -*) ;;
      *) ((words_seen++)) ;;
    esac
  done
  case $command in
    l | t | x)
      if [ "$words_seen" -eq 0 ]; then _filedir '@(tuv|exe|t[0-9][0-9])'; fi ;;
    a)
      if [ "$words_seen" -eq 0 ]; then _filedir tuv; else _filedir; fi ;;
    sfx)
      if [ "$words_seen" -eq 0 ]; then _filedir exe; else _filedir; fi ;;
  esac
} &&
  complete -F _tuv tuv
