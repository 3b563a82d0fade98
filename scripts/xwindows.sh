# Sourced by scripts that drive the real program from outside with xdotool. They set `pid` to
# the program's process and `win` to its main window.

# A sanitized build (PRX472_SLOW_BUILD) does everything several times slower, the more so
# beside other test runs: each wait for the program is `patience` times as long there.
patience=1
[ -n "${PRX472_SLOW_BUILD:-}" ] && patience=10

# Prints the ids of the program's visible windows titled exactly $1 (xdotool's own name
# search also matches other windows of the program).
windows_named() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$pid" --name '' 2>/dev/null); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$1" ] && echo "$id"
  done
  return 0
}

# Waits up to 15 s (times `patience`) for the visible window titled exactly $1; prints its id.
wait_window() {
  local id
  for _ in $(seq $((150 * patience))); do
    id=$(windows_named "$1" | head -1)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  return 1
}

# Clicks at a point given in the main window's client coordinates.
click() {
  local X=0 Y=0 WINDOW WIDTH HEIGHT SCREEN geometry
  geometry=$(xdotool getwindowgeometry --shell "$win" 2>/dev/null) || return 1
  eval "$geometry"
  xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1
}
