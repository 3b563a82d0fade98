#!/usr/bin/env bash
# Times a cancel in the real program, from outside, as a user sees it: a load button is clicked
# on a file large enough for the progress dialog, Esc is pressed once the dialog shows, and the
# time until the dialog is gone is the cancel's latency (an upper bound: it includes the polls).
# Needs an X server ($DISPLAY) and xdotool.
#   cancel.sh PATH/TO/PRX472 FILE [ROUNDS]
set -euo pipefail
prog=$(realpath "$1")
file=$(realpath "$2")
rounds=${3:-5}
work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
pid=""
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

. "$(dirname "$0")/../../scripts/xwindows.sh"
now_ms() { date +%s%3N; }

# Polls every 10 ms until `windows_named PRX472` is (1) or is not (0) empty; up to $2 s.
await_dialog() {
  local want=$1 deadline=$(($(now_ms) + $2 * 1000))
  while [ "$(now_ms)" -lt "$deadline" ]; do
    local up=0
    [ -n "$(windows_named PRX472)" ] && up=1
    [ "$up" = "$want" ] && return 0
    sleep 0.01
  done
  return 1
}

(cd "$work" && exec "$prog" "$file") &
pid=$!
win=""
for _ in $(seq 200); do
  win=$(windows_named "PRX472- Load CSV into StringGrid- ver: 1 Oct 16" | head -1)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { echo "no main window"; exit 1; }
sleep 0.5

printf '%-9s %-7s %12s %12s\n' load round shown_ms cancel_ms
for ((r = 1; r <= rounds; r++)); do
  for load in own:$((8 + 116)) built-in:$((264 + 97)); do
    name=${load%%:*} x=${load##*:}
    xdotool windowfocus --sync "$win"
    start=$(now_ms)
    click "$x" $((40 + 12))
    if ! await_dialog 1 30; then echo "$name: no dialog"; continue; fi
    shown=$(($(now_ms) - start))
    dialog=$(windows_named PRX472 | head -1)
    xdotool windowfocus --sync "$dialog"
    pressed=$(now_ms)
    xdotool key Escape
    await_dialog 0 30 || { echo "$name: the dialog stayed up"; exit 1; }
    printf '%-9s %-7s %12d %12d\n' "$name" "$r" "$shown" $(($(now_ms) - pressed))
    sleep 0.3
  done
done
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
