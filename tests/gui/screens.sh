#!/usr/bin/env bash
# Screenshots of the real window in fixed scenes, to compare two builds of the program pixel
# for pixel (a change to the grid's code must not change what it shows by accident):
#   xvfb-run -a -s "-screen 0 1024x768x24" tests/gui/screens.sh OLD_PROG NEW_PROG [OUTDIR]
#   xvfb-run -a -s "-screen 0 1024x768x24" tests/gui/screens.sh PROG [OUTDIR]   (shots only)
# With two programs it prints, scene by scene, the number of differing pixels (ImageMagick's
# `compare -metric AE`) and fails when any scene differs. A scene with an open edit box is shot
# several times, because the caret blinks; each shot of the second program must then equal one
# of the first's. Not part of ctest: it needs the older build to compare with.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sample=$here/../../data/TestDataPRX472.txt
progs=("$(realpath "$1")")
if [ $# -ge 2 ] && [ -x "$2" ] && [ ! -d "$2" ]; then progs+=("$(realpath "$2")"); shift; fi
out=${2:-$(mktemp -d)}
mkdir -p "$out"
pid=""
win=""
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; fi' EXIT

# Clicks (or moves the mouse to) a point in the main window's client coordinates.
at() {
  local X=0 Y=0 WINDOW WIDTH HEIGHT SCREEN geometry
  geometry=$(xdotool getwindowgeometry --shell "$win") || return 1
  eval "$geometry"
  xdotool mousemove --sync $((X + $1)) $((Y + $2))
}
click() { at "$1" "$2" && xdotool click 1 && settle; }
# The grid's viewport starts at (9, 73) in the window: 8 + 1 px of frame.
cell_point() { echo $((9 + $1)) $((73 + $2)); }
key() { xdotool key --window "$win" "$@"; settle; }
# Past the double-click time, so that the grid's delayed scroll after a click has happened.
settle() { sleep 0.8; }

# Shoots the window $2 times, 130 ms apart, and keeps the distinct pictures as $1-N.png.
shot() {
  local name=$1 n=${2:-1} i kept=0 sum
  declare -A seen=()
  for i in $(seq "$n"); do
    import -window "$win" "$dir/tmp.png"
    sum=$(md5sum <"$dir/tmp.png" | cut -d' ' -f1)
    if [ -z "${seen[$sum]:-}" ]; then
      seen[$sum]=1
      kept=$((kept + 1))
      mv "$dir/tmp.png" "$dir/$name-$kept.png"
    fi
    [ "$i" -lt "$n" ] && sleep 0.13
  done
  rm -f "$dir/tmp.png"
}

start() {
  (cd "$1" && exec "$prog") &
  pid=$!
  for _ in $(seq 200); do
    win=$(xdotool search --onlyvisible --pid "$pid" --name 'PRX472- Load CSV' 2>/dev/null | head -1)
    if [ -n "$win" ] && xwininfo -id "$win" 2>/dev/null | grep -q IsViewable; then
      sleep 0.5
      return 0
    fi
    sleep 0.1
  done
  echo "no main window for $prog" >&2
  return 1
}

stop() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}

# A file larger than the grid: 300 rows of 12 fields, some long, some empty.
big_file() {
  awk 'BEGIN {
    for (r = 0; r < 300; r++) {
      line = "";
      for (c = 0; c < 12; c++) {
        f = "r" r "c" c;
        if ((r + c) % 7 == 0) f = f " with a longer text in it";
        if ((r * c) % 11 == 5) f = "";
        line = line (c ? "," : "") f;
      }
      print line;
    }
  }' >"$1/TestDataPRX472.txt"
}

scenes() {
  local work=$1
  mkdir -p "$work/sample" "$work/big"
  cp "$sample" "$work/sample/TestDataPRX472.txt"
  big_file "$work/big"

  start "$work/sample" || return 1
  shot start
  click $((8 + 116)) $((40 + 12)); shot own-load            # buLoadSGWay
  click $((264 + 97)) $((40 + 12)); shot builtin-load       # buLoadLazWay
  # A drag from cell (1,1) to (3,4): columns are 128 wide and rows 21 high here.
  at $(cell_point $((128 + 60)) $((21 + 10))); xdotool mousedown 1
  at $(cell_point $((2 * 128 + 60)) $((3 * 21 + 10)))
  at $(cell_point $((3 * 128 + 60)) $((4 * 21 + 10))); xdotool mouseup 1; settle
  shot drag-selection
  xdotool keydown shift; click $(cell_point 60 $((6 * 21 + 10))); xdotool keyup shift
  shot shift-click
  click $(cell_point $((4 * 128 + 60)) $((2 * 21 + 10)))
  click $(cell_point $((4 * 128 + 60)) $((2 * 21 + 10)))     # the current cell: opens the box
  xdotool type --delay 30 'typed'; shot edit-box 8
  key Return; shot after-enter
  click $((509 + 52)) $((8 + 12)); shot fit                 # buAdjColWidth
  key Tab; shot focus-on-button
  stop

  start "$work/big" || return 1
  click $((8 + 116)) $((40 + 12)); shot big-load            # buLoadSGWay
  click $(cell_point 60 10)
  key ctrl+End; shot ctrl-end
  key Page_Up; shot page-up
  key shift+Page_Up; shot shift-page-up
  key F2; shot edit-box-scrolled 8
  key Escape Return                                           # closes the box, one to the right
  key ctrl+Home; shot ctrl-home
  at $(cell_point 300 100)
  xdotool click 5 click 5 click 5; settle; shot wheel-down
  xdotool click 7 click 7; settle; shot wheel-right
  key Page_Down Page_Down; shot page-down
  click $((509 + 52)) $((8 + 12)); shot big-fit
  click $(cell_point 20 30)
  key ctrl+End; shot big-fit-ctrl-end
  key ctrl+Home; shot big-fit-ctrl-home
  # The scroll bars' thumbs dragged from their start towards the middle of their grooves.
  local X=0 Y=0 WINDOW WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove --sync $((X + 8 + 776 - 9)) $((Y + 72 + 1 + 16 + 4)) mousedown 1
  xdotool mousemove --sync $((X + 8 + 776 - 9)) $((Y + 72 + 80))
  xdotool mousemove --sync $((X + 8 + 776 - 9)) $((Y + 72 + 120)) mouseup 1
  at 480 50; settle  # off the bar, whose look follows the mouse
  shot vertical-bar-drag
  xdotool mousemove --sync $((X + 8 + 1 + 16 + 4)) $((Y + 72 + 248 - 9)) mousedown 1
  xdotool mousemove --sync $((X + 8 + 200)) $((Y + 72 + 248 - 9))
  xdotool mousemove --sync $((X + 8 + 380)) $((Y + 72 + 248 - 9)) mouseup 1
  at 480 50; settle
  shot horizontal-bar-drag
  stop
}

for i in "${!progs[@]}"; do
  prog=${progs[$i]}
  dir=$out/$i
  mkdir -p "$dir"
  scenes "$out/work$i" || exit 1
  echo "shots of $prog in $dir"
done
[ ${#progs[@]} -eq 2 ] || exit 0

# Every shot of the second program must equal a shot of the first, scene by scene.
failures=0
for scene in $(ls "$out/0" | sed 's/-[0-9]*\.png$//' | sort -u); do
  worst=none
  for new in "$out/1/$scene"-*.png; do
    best=""
    for old in "$out/0/$scene"-*.png; do
      ae=$(compare -metric AE "$old" "$new" null: 2>&1)
      if [ -z "$best" ] || [ "${ae%% *}" -lt "${best%% *}" ] 2>/dev/null; then best=$ae; fi
    done
    worst=$best
    [ "$best" = 0 ] || failures=$((failures + 1))
  done
  printf '%-22s %s\n' "$scene" "$worst"
done
[ "$failures" -eq 0 ] && echo "all scenes equal pixel for pixel"
exit $((failures > 0))
