#!/usr/bin/env bash
# Starts an installed PRX472 on the X server in $DISPLAY, in a scratch folder holding a copy of the
# data file, as a user would: its window must appear, carry the WM class the desktop file names,
# stay up for 2 s and end on SIGTERM.
#   start_check.sh PROGRAM DATAFILE WMCLASS
# PRX472_CHECK_WINDOW_ICON=1 also asks for a window icon with all six sizes of the icon.
# Exit 0: passed; 1: failed; 77: no X server (skipped).
set -uo pipefail

prog=$1
data=$2
wmclass=$3
if [ -z "${DISPLAY:-}" ]; then
  echo "SKIP: no X server (DISPLAY is not set)"
  exit 77
fi
tmp=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

mkdir -p "$tmp/work"
cp "$data" "$tmp/work/"
(cd "$tmp/work" && exec env QT_QPA_PLATFORM=xcb "$prog" >"$tmp/run.log" 2>&1) &
pid=$!

win=
for _ in $(seq 1 150); do
  win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n1)
  [ -n "$win" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$win" ]; then
  cat "$tmp/run.log"
  fail "no visible window of the installed program within 15 s"
  exit 1
fi
title=$(xdotool getwindowname "$win")
case $title in
  *PRX472*) ;;
  *) fail "window title '$title' does not name PRX472" ;;
esac
class=$(xprop -id "$win" WM_CLASS 2>/dev/null)
case $class in
  *\""$wmclass"\"*) ;;
  *) fail "window $class does not carry StartupWMClass=$wmclass" ;;
esac
if [ "${PRX472_CHECK_WINDOW_ICON:-0}" = 1 ]; then
  # The window icon (_NET_WM_ICON) carries all six sizes of the application icon.
  icons=$(xprop -id "$win" -len 4000000 _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ')
  for n in 16 32 48 64 128 256; do
    case $icons in
      *"Icon ($n x $n)"*) ;;
      *) fail "the window icon has no ${n}x${n} image (it has: ${icons:-none})" ;;
    esac
  done
fi

sleep 2
kill -0 "$pid" 2>/dev/null || { cat "$tmp/run.log"; fail "the program did not stay up for 2 s"; exit 1; }
kill -TERM "$pid"
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  fail "the program did not end within 5 s of SIGTERM"
else
  wait "$pid"
  status=$?
  # Killed by the signal (128 + 15) or ended cleanly.
  [ "$status" -eq 143 ] || [ "$status" -eq 0 ] || fail "exit status $status after SIGTERM"
  pid=
fi
[ "$failed" -eq 0 ] && echo "ok: installed, window '$title' $class"
exit "$failed"
