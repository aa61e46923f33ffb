#!/usr/bin/env bash
# The bash completion of tuv: commands, each command's options, archive names
# where an archive is read, any file where one is added, help topics.
#   completion_test.sh COMPLETION_FILE
set -uo pipefail
completion=$1
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
  echo "bash-completion is not installed: skipped"
  exit 0
fi
source /usr/share/bash-completion/bash_completion
source "$completion"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch a.tuv b.txt setup.exe v.t00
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
expect "a.tuv b.txt d setup.exe v.t00" tuv a new.tuv ''
expect "0 1 2 3 4 5" tuv a -m ''
expect "script sfx" tuv help s
[ "$failures" -eq 0 ] || exit 1
echo "completion: all checks passed"
