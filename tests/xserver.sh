#!/usr/bin/env bash
# Runs one test on an X server of its own: tests/xserver.sh COMMAND [ARGS...]
# A private Xvfb (scripts/xvfb.sh) gives the test its own clipboard, keyboard focus and stacking
# of windows, so that window tests can run side by side without taking each other's focus or
# clipboard. The server ends with the test; the test's exit status is the script's.
set -uo pipefail
. "$(dirname "$0")/../scripts/xvfb.sh"

xvfb_pid=
test_pid=
stop() {
  if [ -n "$test_pid" ]; then kill "$test_pid" 2>/dev/null; fi
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
  fi
}
trap stop EXIT
trap 'stop; exit 143' TERM
trap 'stop; exit 130' INT

# The size the window tests were written for (scripts/test.sh used it for the shared server).
xvfb_start "${PRX472_TEST_SCREEN:-1600x1200x24}" || exit 1
"$@" &
test_pid=$!
# Waited for in the background, so that a TERM from CTest's timeout reaches the trap at once.
wait "$test_pid"
status=$?
test_pid=
# A failure that comes from the server, not from the program, should say so.
if [ "$status" != 0 ] && ! kill -0 "$xvfb_pid" 2>/dev/null; then
  echo "xserver.sh: the X server $DISPLAY ended during the test" >&2
fi
exit "$status"
