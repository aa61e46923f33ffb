#!/bin/sh
# Drives the small target window with the window driver in a virtual display:
# reading, setting and listing controls, pressing buttons, answering a message
# box, exit codes, and what happens when a step fails.
# Usage: sfx_driver_test.sh WITH_DISPLAY WINE_RUN SFX_DRIVER_EXE
set -u
with_display=$1
wine_run=$2
driver=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAILED: $*"
  echo "--- driver output:"
  cat "$work/out"
  exit 1
}

drive() {
  "$with_display" "$wine_run" "$driver" "$@" >"$work/out" 2>&1
}

cat >"$work/steps.txt" <<'EOF'
# The driver finds the program next to itself.
start driver_target.exe
wait-window "Driver target"
wait-window #DriverTargetWindow 1000
expect-text "Driver target" 102 ready
expect-state "Driver target" 2 visible disabled
expect-state "Driver target" 103 unchecked
click "Driver target" 103
expect-state "#DriverTargetWindow:Driver target" 103 checked
set-text "Driver target" 101 "two ""quoted"" words"
list "Driver target"
rect "Driver target" 2
click "Driver target" 1
wait-window "##32770:Driver question"
text "Driver question" 65535
answer-box "Driver question" No
wait-text "Driver target" 102 "no:two"
expect-text "Driver target" 102 "no:two ""quoted"" words"
click "Driver target" 1
answer-box "Driver question" Cancel
wait-gone "Driver target"
expect-exit 3
run driver_target.exe --exit 7
echo all steps done
EOF
drive steps "$work/steps.txt" || fail "the steps did not pass (exit $?)"
grep -qx '101 Edit visible enabled "two "quoted" words"' "$work/out" || fail "list: edit field"
grep -qx '2 Button visible disabled "Never"' "$work/out" || fail "list: disabled button"
grep -qx '310 10 390 34' "$work/out" || fail "rect of the disabled button"
grep -qx 'Take "two "quoted" words"?' "$work/out" || fail "message box text"
grep -qx 'exit 3' "$work/out" || fail "exit code of the started program"
grep -qx 'exit 7' "$work/out" || fail "exit code of run"
grep -qx 'all steps done' "$work/out" || fail "echo"

# A disabled button is not pressed: the step fails, the run stops there with
# exit code 1, and the program it started is ended.
cat >"$work/refused.txt" <<'EOF'
start driver_target.exe
wait-window "Driver target"
click "Driver target" 2
echo not reached
EOF
drive steps "$work/refused.txt"
status=$?
[ "$status" -eq 1 ] || fail "a failing step gave exit code $status"
grep -q '^FAIL line 3 (click): control 2 is disabled' "$work/out" || fail "failure message"
grep -qx 'terminated driver_target.exe' "$work/out" || fail "the started program was not ended"
grep -q 'not reached' "$work/out" && fail "steps ran on after a failure"

# A text that stays wrong fails once its wait is over, naming what was there.
cat >"$work/wrong-text.txt" <<'EOF2'
start driver_target.exe
wait-window "Driver target"
wait-text "Driver target" 102 ready
expect-text "Driver target" 102 "not ready" 300
EOF2
drive steps "$work/wrong-text.txt"
[ $? -eq 1 ] || fail "a wrong text did not fail"
grep -q '^FAIL line 4 (expect-text): text is "ready"' "$work/out" || fail "wrong text message"

# Single commands, and an expectation that does not hold.
drive run driver_target.exe --exit 5 || fail "single command run"
grep -qx 'exit 5' "$work/out" || fail "single command output"
drive expect-text "No such window" 1 x
[ $? -eq 1 ] || fail "a missing window did not fail"
grep -q 'no window No such window' "$work/out" || fail "missing window message"

echo "sfx_driver: all checks passed"
