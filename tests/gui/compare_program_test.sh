#!/usr/bin/env bash
# PRX472 --compare [FILE], started as a user would: the compare window opens at once beside the
# main window, for the named file or the built-in one; a file that cannot be opened brings the
# error report and no compare window. Needs the X server of the test run.
#   compare_program_test.sh PATH/TO/PRX472
set -uo pipefail
prog=$1
failures=0
pid=""
work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; fi; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$(dirname "$0")/../../scripts/xwindows.sh"

stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}

main="PRX472- Load CSV into StringGrid- ver: 1 Oct 16"
mkdir -p "$work/data"
printf 'a,b\n\n"c,d",e\n' > "$work/data/TestDataPRX472.txt"
printf 'x y\n' > "$work/data/other.csv"

for args in "--compare|TestDataPRX472.txt" "--compare other.csv|other.csv" "other.csv --compare|other.csv"; do
  set -- ${args%|*}
  name=${args#*|}
  (cd "$work/data" && exec "$prog" "$@") &
  pid=$!
  wait_window "$main" >/dev/null || fail "$*: no main window"
  wait_window "PRX472 - compare - $name" >/dev/null || fail "$*: no compare window for $name"
  stop
done

# Without --compare no compare window opens.
(cd "$work/data" && exec "$prog") &
pid=$!
wait_window "$main" >/dev/null || fail "no main window"
sleep 1
[ -z "$(windows_named "PRX472 - compare - TestDataPRX472.txt")" ] || fail "a compare window without --compare"
stop

# A missing file: the error report, and no compare window after OK.
(cd "$work/data" && exec "$prog" --compare missing.csv) &
pid=$!
if report=$(wait_window PRX472); then
  xdotool windowfocus --sync "$report"
  sleep 0.3
  xdotool key Return
  sleep 1
  kill -0 "$pid" 2>/dev/null || fail "OK in the report ended the program"
  [ -z "$(windows_named "PRX472 - compare - missing.csv")" ] || fail "a compare window for a missing file"
else
  fail "no error report for a missing file"
fi
stop

[ "$failures" -eq 0 ] && echo "compare_program_test: all passed"
exit "$((failures > 0))"
