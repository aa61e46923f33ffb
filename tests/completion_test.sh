#!/usr/bin/env bash
# The bash completion of tuv: commands, each command's options, archive names
# where an archive is read, any file where one is added, help topics; and
# for each command exactly the options its --help lists.
#   completion_test.sh COMPLETION_FILE TUV
set -uo pipefail
completion=$1
tuv=$(realpath "$2")
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
  echo "bash-completion is not installed: skipped"
  exit 0
fi
source /usr/share/bash-completion/bash_completion
source "$completion"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a.pem a.tuv b.txt setup.exe v.t00
mkdir d

failures=0
# expect "WORDS OFFERED" WORD...: the last WORD is the one being completed.
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tuv tuv "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//')
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$*' offered '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}
expect "--help --version a help l sfx t x" tuv ''
expect "sfx" tuv sf
expect "--keep" tuv x --k
expect "--no-recurse --not-solid" tuv sfx --no
expect "a.tuv d setup.exe v.t00" tuv l ''
expect "a.tuv d setup.exe v.t00" tuv x -p secret ''
expect "" tuv x a.tuv ''
expect "d" tuv x -o ''
expect "a.pem a.tuv b.txt d setup.exe v.t00" tuv a new.tuv ''
expect "0 1 2 3 4 5" tuv a -m ''
expect "script sfx" tuv help s
expect "a.pem d" tuv sfx --sign ''
expect "a.pem d" tuv sfx --sign a.pem ''
expect "a.pem a.tuv b.txt d setup.exe v.t00" tuv sfx --sign a.pem a.pem setup.exe ''
expect "" tuv sfx --timestamp-url ''

# The options a command's --help lists: every word starting with '-' in its
# usage lines, and the names (before their values) in the option column.
help_options() {
  "$tuv" "$1" --help | awk '
    NR == 1 { usage = 1 }
    usage && /^$/ { usage = 0 }
    usage { for (i = 1; i <= NF; i++) if ($i ~ /^-/) print $i; next }
    /^Options:/ { listing = 1; next }
    listing && /^$/ { listing = 0 }
    listing && /^  -/ {
      line = substr($0, 3)
      while (match(line, /^-[-A-Za-z0-9]+/)) {
        print substr(line, 1, RLENGTH)
        line = substr(line, RLENGTH + 1)
        while (match(line, /^ [A-Z][A-Z0-9]*(\.[a-z]+)?/)) line = substr(line, RLENGTH + 1)
        if (!match(line, /^, ?/)) break
        line = substr(line, RLENGTH + 1)
      }
    }' | sort -u
}
for command in a l t x sfx; do
  listed=$(help_options "$command")
  if [ -z "$listed" ]; then
    echo "FAIL: tuv $command --help lists no options"
    failures=$((failures + 1))
    continue
  fi
  COMP_WORDS=(tuv "$command" -)
  COMP_CWORD=2
  COMP_LINE="tuv $command -"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _tuv tuv - "$command"
  offered=$(printf '%s\n' "${COMPREPLY[@]}" | grep -vx -- --help | sort -u)
  if [ "$listed" != "$offered" ]; then
    echo "FAIL: tuv $command: --help and the completion differ (< only in --help, > only offered):"
    diff <(echo "$listed") <(echo "$offered") | grep '^[<>]'
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "completion: all checks passed"
