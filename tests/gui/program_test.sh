#!/usr/bin/env bash
# Drives the real program from outside, as a user would: clicks and keys with xdotool, the
# clipboard read with xclip, the exit status from the shell. Needs the X server of the test run.
#   program_test.sh PATH/TO/PRX472
set -uo pipefail
prog=$1
address='http://www.brindlecote.example/lut/lt4Nd.htm'
failures=0
status=""
pid=""
win=""
work=$(mktemp -d)
# Qt's own warning about a missing runtime folder would land on the stderr being checked.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
trap 'if [ -n "$pid" ]; then kill "$pid" 2>/dev/null; fi; rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$(dirname "$0")/../../scripts/xwindows.sh"

# Starts the program in directory $1, with the arguments that follow, and waits for its main
# window. The program runs under the command in `launcher`, when it holds one.
launcher=()
start() {
  local dir=$1
  shift
  (cd "$dir" && exec "${launcher[@]}" "$prog" "$@") &
  pid=$!
  win=""
  for _ in $(seq $((200 * patience))); do
    win=$(windows_named "PRX472- Load CSV into StringGrid- ver: 1 Oct 16" | head -1)
    if [ -n "$win" ] && xwininfo -id "$win" 2>/dev/null | grep -q IsViewable; then
      sleep 0.5  # let the program handle its first expose before it gets input
      return 0
    fi
    sleep 0.1
  done
  fail "no main window"
  return 1
}

# Clicks a point until the window titled $3 shows up (a click can be lost on a loaded
# machine); prints the window's id.
click_for_window() {
  local id
  for _ in 1 2 3; do
    click "$1" "$2" || return 1
    if id=$(wait_window "$3"); then echo "$id"; return 0; fi
  done
  return 1
}

# Waits up to 60 s (times `patience`) for the program to end and sets `status` to its exit
# status. Runs in this shell, not in a subshell, so that `wait` can collect the child.
await_exit() {
  for _ in $(seq $((600 * patience))); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid"
    wait "$pid" 2>/dev/null
    status=timeout
  else
    wait "$pid"
    status=$?
  fi
  pid=""
}

# Clicks a point that brings up the error report and answers OK there: the program must go on.
# $3 names the check.
report_ok() {
  local report
  if ! report=$(click_for_window "$1" "$2" PRX472); then
    fail "no error report for $3"
    return 1
  fi
  xdotool windowfocus --sync "$report"
  sleep 0.3
  xdotool key Return
  sleep 1
  kill -0 "$pid" 2>/dev/null || fail "OK in the report for $3 ended the program"
  [ -z "$(windows_named PRX472)" ] || fail "the report for $3 is still up after OK"
}

clipboard() { xclip -o -selection clipboard 2>/dev/null; printf '|'; }

# Presses a key $2 times.
keys() { local i; for ((i = 0; i < $2; i++)); do xdotool key --delay 30 "$1"; done; }

# Takes the focus into the grid with $1 times Shift+Tab from the focused button, selects the
# top-left $2 columns by $3 rows with the keyboard, copies them and checks the clipboard
# against $4 (then a '|'); $5 names the check.
copy_and_compare() {
  local got=""
  xdotool windowfocus --sync "$win"
  sleep 0.3
  keys shift+Tab "$1"
  keys Up "$3"
  keys Left "$2"
  keys shift+Right $(($2 - 1))
  keys shift+Down $(($3 - 1))
  printf 'stale\n' | xclip -selection clipboard
  xdotool key ctrl+c
  for _ in $(seq $((50 * patience))); do
    got=$(clipboard)
    [ "$got" = "$4" ] && return 0
    sleep 0.1
  done
  fail "$5: the grid copied as '$got', expected '$4'"
}

data=$work/data
empty=$work/empty
mkdir -p "$data" "$empty"
printf 'a,b\nc,d\n' > "$data/TestDataPRX472.txt"

# The caption, the window class, and the link button, which replaces whatever the clipboard held with exactly the address.
if start "$data"; then
  xprop -id "$win" WM_CLASS | grep -q '"PRX472"' || fail "window class: $(xprop -id "$win" WM_CLASS)"
  # What task bars and icon boxes show: the application title, not the caption.
  for prop in WM_ICON_NAME _NET_WM_ICON_NAME; do
    xprop -id "$win" "$prop" | grep -q '= "PRX472"$' || fail "icon name: $(xprop -id "$win" "$prop")"
  done
  printf 'something else\n' | xclip -selection clipboard
  click $((8 + 168)) $((8 + 12))
  for _ in $(seq $((50 * patience))); do [ "$(clipboard)" = "$address|" ] && break; sleep 0.1; done
  [ "$(clipboard)" = "$address|" ] || fail "clipboard holds '$(clipboard)'"
  click $((709 + 37)) $((8 + 12))  # buQuit
  await_exit
  [ "$status" = 0 ] || fail "quit by button: exit status $status"
fi

# Counts the bands of text rows in the left half of window $1's picture: the lines a box draws
# beside its buttons, which sit at the right.
text_lines() {
  import -window "$1" "$work/box.png" 2>/dev/null || { echo 0; return; }
  convert "$work/box.png" -gravity West -crop 50%x100%+0+0 +repage -colorspace Gray \
    -resize '1x!' -depth 8 txt:- 2>/dev/null |
    awk -F'[(),]' 'NR > 1 { dark = ($3 + 0 < 210) } dark && !was { n++ } { was = dark } END { print n + 0 }'
}

# The about box draws exactly its two lines, each whole, and Enter closes it.
if start "$data"; then
  if box=$(click_for_window $((621 + 37)) $((8 + 12)) PRX472); then
    sleep 0.5
    lines=$(text_lines "$box")
    [ "$lines" = 2 ] || fail "the about box draws $lines lines of text, not 2"
    xdotool windowfocus --sync "$box"
    sleep 0.3
    xdotool key Return
    for _ in $(seq $((50 * patience))); do [ -z "$(windows_named PRX472)" ] && break; sleep 0.1; done
    [ -z "$(windows_named PRX472)" ] || fail "about box still up after Enter"
  else
    fail "no about box"
  fi
  click $((709 + 37)) $((8 + 12))
  await_exit
fi

# Enter right after the start clicks buQuit, which has the focus.
if start "$data"; then
  xdotool windowfocus --sync "$win"
  sleep 0.3
  xdotool key Return
  await_exit
  [ "$status" = 0 ] || fail "Enter after start: exit status $status"
fi

# Quit asks nothing, also after a load and an edit.
if start "$data"; then
  click $((8 + 116)) $((40 + 12))  # buLoadSGWay
  click $((8 + 60)) $((72 + 10))   # cell (0, 0), already current: opens the edit box
  xdotool type --delay 20 'typed'
  click $((709 + 37)) $((8 + 12))
  await_exit
  [ "$status" = 0 ] || fail "quit after edits: exit status $status"
fi

# Shift with a move stretches the range from its anchor, also with Ctrl; Ctrl+C copies it.
if start "$data"; then
  click $((8 + 116)) $((40 + 12))       # buLoadSGWay: a,b and c,d in 7 columns
  click $((8 + 128 + 60)) $((72 + 10))  # cell (1, 0)
  sleep 0.3
  xdotool key ctrl+shift+End ctrl+c
  want=$'b\t\t\t\t\t\r\nd\t\t\t\t\t\r\n|'
  for _ in $(seq $((50 * patience))); do [ "$(clipboard)" = "$want" ] && break; sleep 0.1; done
  [ "$(clipboard)" = "$want" ] || fail "Ctrl+Shift+End then Ctrl+C copied '$(clipboard)'"
  xdotool key ctrl+shift+Home ctrl+c
  want=$'a\tb\r\n|'
  for _ in $(seq $((50 * patience))); do [ "$(clipboard)" = "$want" ] && break; sleep 0.1; done
  [ "$(clipboard)" = "$want" ] || fail "Ctrl+Shift+Home then Ctrl+C copied '$(clipboard)'"
  click $((709 + 37)) $((8 + 12))
  await_exit
fi

# Moves the mouse to the centre of cell ($1, $2): the grid's viewport starts at (9, 73) in the
# window, columns are 128 wide and rows 21 high in the fonts the tests install.
mouse_to_cell() {
  local X=0 Y=0 WINDOW WIDTH HEIGHT SCREEN geometry
  geometry=$(xdotool getwindowgeometry --shell "$win") || return 1
  eval "$geometry"
  xdotool mousemove --sync $((X + 9 + $1 * 128 + 64)) $((Y + 73 + $2 * 21 + 10))
}
click_cell() { mouse_to_cell "$1" "$2" && xdotool click 1; }

# Copies the grid's selection with Ctrl+C and checks the clipboard against $1 (then a '|'); $2
# names the check.
copy_is() {
  local got=""
  printf 'stale\n' | xclip -selection clipboard
  xdotool key ctrl+c
  for _ in $(seq $((50 * patience))); do
    got=$(clipboard)
    [ "$got" = "$1" ] && return 0
    sleep 0.1
  done
  fail "$2: Ctrl+C copied '$got', expected '$1'"
}

# A drag that starts on the current cell selects, and opens no edit box; a click there (a press
# and a release on it) opens the box. The sample, loaded with the built-in load.
sample=$work/sample
mkdir -p "$sample"
cp "$(dirname "$0")/../../data/TestDataPRX472.txt" "$sample/"
if start "$sample"; then
  click $((264 + 97)) $((40 + 12))  # buLoadLazWay
  sleep 0.5
  click_cell 2 3
  sleep 0.7  # no double click
  mouse_to_cell 2 3
  xdotool mousedown 1
  sleep 0.1
  mouse_to_cell 3 4
  mouse_to_cell 3 5
  sleep 0.1
  xdotool mouseup 1
  sleep 0.3
  # An open edit box would copy its own selection, which is empty.
  copy_is $'Italy\t1988\r\nNorway\t1990\r\nPeru\t\r\n|' "a drag from the current cell"
  click_cell 3 5  # the current cell now: opens the box, caret at the end
  sleep 0.3
  xdotool type --delay 20 'zz'
  xdotool key Return Left  # closes the box, one cell right, and back
  copy_is $'zz\r\n|' "typing after a click on the current cell"
  click $((709 + 37)) $((8 + 12))
  await_exit
  [ "$status" = 0 ] || fail "quit after the drag: exit status $status"
fi

# The error report: OK goes on, Esc (Cancel) ends the program with status 0.
if start "$empty"; then
  report_ok $((264 + 97)) $((40 + 12)) "the built-in load"  # buLoadLazWay, no data file
  # buLoadSGWay, no data file
  if report=$(click_for_window $((8 + 116)) $((40 + 12)) PRX472); then
    xdotool windowfocus --sync "$report"
    sleep 0.3
    xdotool key Escape
    await_exit
    [ "$status" = 0 ] || fail "Cancel in the report: exit status $status"
  else
    fail "no error report for the own load"
  fi
fi

# The command line: help and version on standard output with status 0; a second file or an
# unknown option gets a short usage on standard error and status 2, and no window.
run_args() {
  (cd "$empty" && timeout 20 "$prog" "$@" >"$work/out" 2>"$work/err")
  echo $?
}
for args in --help -h; do
  st=$(run_args $args)
  [ "$st" = 0 ] || fail "$args: exit status $st"
  grep -q '^Usage: .*PRX472 \[options\] \[FILE\]$' "$work/out" || fail "$args: no usage on stdout: $(cat "$work/out")"
  grep -q 'FILE' "$work/out" || fail "$args: FILE not described"
  [ ! -s "$work/err" ] || fail "$args: wrote to stderr: $(cat "$work/err")"
done
st=$(run_args --version)
[ "$st" = 0 ] || fail "--version: exit status $st"
[ "$(cat "$work/out")" = "PRX472 1 Oct 16" ] || fail "--version printed '$(cat "$work/out")'"
for args in "a.csv b.csv" "--bogus" "-x a.csv" "a.csv --bogus"; do
  # shellcheck disable=SC2086  # split into separate arguments on purpose
  st=$(run_args $args)
  [ "$st" = 2 ] || fail "'$args': exit status $st, expected 2"
  [ ! -s "$work/out" ] || fail "'$args': wrote to stdout: $(cat "$work/out")"
  grep -q '^Usage: PRX472 \[options\] \[FILE\]$' "$work/err" || fail "'$args': no usage on stderr: $(cat "$work/err")"
  [ "$(wc -l <"$work/err")" -le 3 ] || fail "'$args': the usage message is not short: $(cat "$work/err")"
done

# A file in another folder, named with characters beyond ASCII, given absolute and relative:
# both loads read it, not the data file of the working directory, and the window is the same.
other="$work/other folder"
mkdir -p "$other"
userfile="Zürich 東京.csv"
printf 'Zürich,"東京, Japan"\n1,2\n' > "$other/$userfile"
own_copy=$'Zürich\t"東京\tJapan"\t\t\t\t\r\n1\t2\t\t\t\t\t\r\n|'
builtin_copy=$'Zürich\t東京, Japan\r\n1\t2\r\n|'
for given in "$other/$userfile" "../other folder/$userfile"; do
  if start "$data" "$given"; then
    click $((8 + 116)) $((40 + 12))  # buLoadSGWay; the focus goes there, the grid is one Shift+Tab away
    sleep 0.5
    copy_and_compare 1 7 2 "$own_copy" "own load of '$given'"
    click $((264 + 97)) $((40 + 12))  # buLoadLazWay; four Shift+Tabs back to the grid
    sleep 0.5
    copy_and_compare 4 2 2 "$builtin_copy" "built-in load of '$given'"
    click $((709 + 37)) $((8 + 12))
    await_exit
    [ "$status" = 0 ] || fail "quit with a file given: exit status $status"
  fi
done

# A given file that is missing: the report comes up (the window tests check its text); OK goes
# on.
if start "$data" "no such/../file.csv"; then
  report_ok $((8 + 116)) $((40 + 12)) "a missing given file"  # buLoadSGWay
  click $((709 + 37)) $((8 + 12))
  await_exit
  [ "$status" = 0 ] || fail "quit after the report for a given file: exit status $status"
fi

# Esc cancels every long command, typed to whichever window has the keyboard: with no window
# manager nobody hands the keyboard to the progress dialog but the program itself, and nobody
# hands it back. No focus is set by hand here. The work lasts well over a second after the
# dialog shows, each cancel is checked by what the work would have changed, and the keyboard
# must be back in the window afterwards: a file of 100 million short lines (the first million
# distinct right-to-left texts, which the fit shapes one by one), and the program on one
# processor, as on a slow machine (more lines would take more memory than a test should),
# unless the build is slow already (PRX472_SLOW_BUILD, set for the sanitized build).
big=$work/big
mkdir -p "$big"
{ seq 1 1000000 | sed 's/^/ب/'; yes a | head -n 98999999; echo end; } > "$big/TestDataPRX472.txt"
one_cpu=$(taskset -pc $$ | sed 's/.*: //; s/[-,].*//')  # the first this shell may use

# Runs the command "$3..." ($2 names it) and waits for the progress dialog. Once it shows, with
# $1 = esc presses Esc; with click-esc first clicks the link button of the window, which must be
# held back (it would replace the clipboard), and the pointer stays over the window; with run
# does nothing. Then waits for the dialog to go.
long_command() {
  local how=$1 name=$2
  shift 2
  "$@"
  for _ in $(seq $((300 * patience))); do [ -n "$(windows_named PRX472)" ] && break; sleep 0.01; done
  if [ -z "$(windows_named PRX472)" ]; then
    fail "$name: no progress dialog"
    return 1
  fi
  [ "$how" = click-esc ] && click $((8 + 168)) $((8 + 12))
  [ "$how" != run ] && xdotool key Escape
  for _ in $(seq $((600 * patience))); do [ -z "$(windows_named PRX472)" ] && return 0; sleep 0.1; done
  fail "$name: the progress dialog stayed up"
  return 1
}

printf 'stale\n' | xclip -selection clipboard
[ -n "${PRX472_SLOW_BUILD:-}" ] || launcher=(taskset -c "$one_cpu")
# The dialog goes at once on Esc, the work a little later (a slow build on one processor may
# take seconds to reach its next check), and input until then is held back: clicks cell (0, $1)
# and cell (0, $1 + 1) by turns until the one clicked shows selected; $2 names the check. By
# turns, because a click that was taken but not yet painted has made its cell the current one,
# and a second click there would open the edit box instead of selecting.
select_in_column_0() {
  local rgb red blue row try
  for try in $(seq 60); do
    row=$(($1 + (try + 1) % 2))
    click_cell 0 "$row"
    for _ in $(seq $((5 * patience))); do
      sleep 0.1
      # 120 pixels into the column: the selection's blue, not the white of a cell.
      rgb=$(import -window "$win" -crop 1x1+$((9 + 120))+$((73 + row * 21 + 10)) -depth 8 txt:- 2>/dev/null |
        sed -n 's/^0,0: (\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \3/p')
      read -r red blue <<<"$rgb"
      [ -n "$blue" ] && [ "$blue" -gt $((red + 60)) ] && return 0
    done
  done
  fail "$2: cells (0, $1) and (0, $(($1 + 1))) do not take a click"
  return 1
}

if start "$big"; then
  # The built-in load and the own load, cancelled: the grid keeps its empty cells.
  long_command click-esc "built-in load" click $((264 + 97)) $((40 + 12))
  [ "$(clipboard)" != "$address|" ] || fail "a click on the link button went through during the built-in load"
  select_in_column_0 1 "after the cancelled built-in load"
  xdotool key ctrl+Home
  copy_is $'\r\n|' "the cancelled built-in load"
  long_command click-esc "own load" click $((8 + 116)) $((40 + 12))
  [ "$(clipboard)" != "$address|" ] || fail "a click on the link button went through during the own load"
  select_in_column_0 1 "after the cancelled own load"
  xdotool key ctrl+Home
  copy_is $'\r\n|' "the cancelled own load"
  # Then the built-in load to its end: one column, 100 million rows.
  long_command run "built-in load to the end" click $((264 + 97)) $((40 + 12))
  select_in_column_0 1 "after the built-in load"
  xdotool key ctrl+Home
  copy_is $'ب1\r\n|' "the built-in load run to its end"
  # The fit, cancelled: column 0 is still 128 pixels wide, so a click 120 pixels into it still
  # selects (after a fit it is about 60 wide, and the click would miss).
  long_command esc "fit" click $((509 + 52)) $((8 + 12))
  select_in_column_0 1 "the cancelled fit"
  # Copy and cut of every row, cancelled: the clipboard and the cells are as they were.
  xdotool key ctrl+Home ctrl+shift+End
  printf 'stale\n' | xclip -selection clipboard
  long_command esc "copy" xdotool key ctrl+c
  [ "$(xclip -o -selection clipboard 2>/dev/null | head -c 100)" = stale ] || fail "the cancelled copy changed the clipboard"
  select_in_column_0 2 "after the cancelled copy"
  xdotool key ctrl+Home ctrl+shift+End
  long_command esc "cut" xdotool key ctrl+x
  [ "$(xclip -o -selection clipboard 2>/dev/null | head -c 100)" = stale ] || fail "the cancelled cut changed the clipboard"
  select_in_column_0 1 "after the cancelled cut"
  xdotool key ctrl+Home
  copy_is $'ب1\r\n|' "the cancelled cut"
  # Paste, cancelled: every row copied, then pasted one row down: row 1 keeps its text.
  xdotool key ctrl+shift+End
  long_command run "copy of every row" xdotool key ctrl+c
  xdotool key ctrl+Home Down
  long_command esc "paste" xdotool key ctrl+v
  select_in_column_0 2 "after the cancelled paste"
  xdotool key ctrl+Home Down
  copy_is $'ب2\r\n|' "the cancelled paste"
  click $((709 + 37)) $((8 + 12))
  await_exit
  [ "$status" = 0 ] || fail "quit after the cancelled work: exit status $status"
fi
launcher=()
rm -rf "$big"

[ "$failures" -eq 0 ] && echo "all program checks passed"
exit $((failures > 0))
