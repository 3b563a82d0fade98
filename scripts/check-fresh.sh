#!/usr/bin/env bash
# Proves the README's two commands on a fresh machine: makes a minimal Debian 12 root
# (debootstrap --variant=minbase, so none of the project's packages), clones HEAD into it and
# there, as a new user who may sudo, runs
#   scripts/run.sh    until the window is up on an Xvfb server of this machine, then clicks Quit;
#   scripts/test.sh   in full (both builds and the fuzz run), or with --fast the optimised build.
# It also checks that a second start installs and builds nothing and prints nothing else, that
# root starts the program from a plain shell without a word, and that nothing was left in the
# clone. Ends with one line, "N passed, M failed"; exits non-zero on any failure. Needs root.
#
#   scripts/check-fresh.sh [--fast] [--keep]    --keep leaves the root (and says where)
#
# Environment: PRX472_FRESH_DIR (where the root is made, default /var/tmp), PRX472_FRESH_LOGS
# (default build/check-fresh), PRX472_FRESH_CACHE (see scripts/fresh-root.sh); and
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, passed on to the builds and tests inside.
set -uo pipefail

# All of it in one function, which bash reads whole before running: the script may be edited (or
# checked out anew) while a run is going.
main() {
  src=$(cd "$(dirname "$0")/.." && pwd)
  fast=
  keep=0
  for arg in "$@"; do
    case $arg in
      --fast) fast=--fast ;;
      --keep) keep=1 ;;
      *) echo "usage: $0 [--fast] [--keep]" >&2; exit 2 ;;
    esac
  done
  [ "$(id -u)" -eq 0 ] || { echo "check-fresh.sh: needs root (debootstrap, chroot)" >&2; exit 1; }
  "$src/scripts/setup.sh" fresh || exit 1
  . "$src/scripts/fresh-root.sh"
  . "$src/scripts/xvfb.sh"

  user=newuser
  title='PRX472- Load CSV into StringGrid- ver: 1 Oct 16'
  logs=${PRX472_FRESH_LOGS:-$src/build/check-fresh}
  mkdir -p "$logs"
  rm -f "$logs"/*.log
  commit=$(git -C "$src" rev-parse HEAD) || exit 1
  root=$(mktemp -d "${PRX472_FRESH_DIR:-/var/tmp}/prx472-fresh.XXXXXX") || exit 1
  xvfb_pid=
  passed=0
  failed=0
  started=$SECONDS

  cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    if [ "$keep" = 1 ]; then
      fresh_root_release "$root"
      echo "(the root is kept: $root)"
    else
      fresh_root_release "$root" remove
    fi
  }
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP

  pass() { echo "ok: $*"; passed=$((passed + 1)); }
  fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
  closing() {
    echo "check-fresh: $((SECONDS - started)) s, commit ${commit:0:12}"
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit
  }
  # Shows the end of a log after a failure.
  show() { echo "---- last lines of $1"; tail -n "${2:-40}" "$1" | sed 's/^/    /'; echo "----"; }

  # Runs a command in the root through a login shell, as the user a fresh machine would have: su
  # clears the environment and sets HOME, PATH and LANG (from /etc/default/locale). $1 is the user.
  in_root() {
    local who=$1; shift
    local env=
    for v in CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL; do
      [ -n "${!v:-}" ] && env+="$v=${!v} "
    done
    chroot "$root" su - "$who" -c "cd /home/$user/PRX472 && $env$*" </dev/null
  }

  # ---- the fresh machine
  [ -z "$(git -C "$src" status --porcelain)" ] ||
    echo "note: uncommitted changes are not part of this check (it clones HEAD)"
  if ! fresh_root_create "$root" sudo >"$logs/root.log" 2>&1; then
    show "$logs/root.log"; fail "a fresh Debian 12 root"; closing
  fi
  cat "$logs/root.log"
  # dpkg without a sync after every file: only for speed here, where the root is thrown away.
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/prx472-check-unsafe-io"
  fresh_root_mount "$root"
  # A user as the Debian installer makes one when root has no password: may use sudo.
  chroot "$root" useradd --create-home --shell /bin/bash "$user" &&
    echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user" &&
    chmod 0440 "$root/etc/sudoers.d/$user" || { fail "a user in the fresh root"; closing; }
  clone=$root/home/$user/PRX472
  if ! { git clone -q --no-hardlinks "$src" "$clone" &&
         git -C "$clone" checkout -q --detach "$commit" &&
         chroot "$root" chown -R "$user:$user" "/home/$user/PRX472"; }; then
    fail "a clean clone of $commit in the fresh root"; closing
  fi
  echo "== $(chroot "$root" dpkg-query -W -f='.\n' | wc -l) packages in the root;" \
       "clone of ${commit:0:12} in /home/$user/PRX472"

  # ---- the run command
  xvfb_start 1280x1024x24 || { fail "an Xvfb server on this machine"; closing; }
  display=$DISPLAY

  # Starts the run command as $1, waits up to $2 s for the main window, clicks its Quit button and
  # waits for the exit. Output in $3. Prints what went wrong and fails when anything did.
  run_and_quit() {
    local who=$1 patience=$2 log=$3 pid win= status X Y WIDTH HEIGHT SCREEN WINDOW
    in_root "$who" "DISPLAY=$display scripts/run.sh" >"$log" 2>&1 &
    pid=$!
    for _ in $(seq $((patience * 2))); do
      win=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n1)
      [ -n "$win" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.5
    done
    if [ -z "$win" ]; then
      kill "$pid" 2>/dev/null; wait "$pid"
      show "$log"; echo "no window titled '$title'"; return 1
    fi
    sleep 0.5  # let the program handle its first expose before it gets input
    # buQuit: left 709, top 8, 75 x 25 in the client area. A click can be lost on a loaded machine.
    for _ in 1 2 3; do
      eval "$(xdotool getwindowgeometry --shell "$win" 2>/dev/null)" || break
      xdotool mousemove --sync $((X + 746)) $((Y + 20)) click 1
      for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break 2; sleep 0.5; done
    done
    if kill -0 "$pid" 2>/dev/null; then
      kill "$pid"; wait "$pid"; show "$log"; echo "still running 30 s after clicking Quit"; return 1
    fi
    wait "$pid"
    status=$?
    [ "$status" -eq 0 ] || { show "$log"; echo "exit status $status after Quit"; return 1; }
  }

  # The output of a start when everything is installed and built: the build tool's one line.
  quiet() {
    local extra
    extra=$(grep -vx 'ninja: no work to do\.' "$1")
    [ -z "$extra" ] || { echo "it printed:"; echo "$extra" | sed 's/^/    /'; return 1; }
  }

  echo "== scripts/run.sh as $user (installs, builds, starts)"
  t=$SECONDS
  if run_and_quit "$user" 1800 "$logs/run-first.log"; then
    pass "scripts/run.sh as $user: installed, built, window up, ended by Quit with status 0" \
         "($((SECONDS - t)) s)"
  else
    fail "scripts/run.sh as $user"
  fi

  echo "== scripts/run.sh as $user again"
  t=$SECONDS
  if run_and_quit "$user" 120 "$logs/run-again.log" && quiet "$logs/run-again.log"; then
    pass "scripts/run.sh again: nothing installed or built, nothing printed, ended by Quit" \
         "($((SECONDS - t)) s)"
  else
    fail "scripts/run.sh again"
  fi

  echo "== scripts/run.sh as root, in a plain shell"
  if run_and_quit root 120 "$logs/run-root.log" && quiet "$logs/run-root.log"; then
    pass "scripts/run.sh as root in a plain shell: no warning, ended by Quit"
  else
    fail "scripts/run.sh as root in a plain shell"
  fi
  kill "$xvfb_pid" 2>/dev/null
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=

  # ---- the test command
  echo "== scripts/test.sh${fast:+ $fast} as $user"
  t=$SECONDS
  in_root "$user" "scripts/test.sh${fast:+ $fast}" 2>&1 | tee "$logs/test.log"
  status=${PIPESTATUS[0]}
  summary=$(grep '^tests: ' "$logs/test.log" | tail -n1)
  if [ "$status" -eq 0 ] && [ -n "$summary" ]; then
    pass "scripts/test.sh${fast:+ $fast} as $user: ${summary#tests: } ($((SECONDS - t)) s)"
  else
    fail "scripts/test.sh${fast:+ $fast} as $user: exit status $status${summary:+, $summary}"
  fi

  # ---- what the commands left in the clone: only what .gitignore names (the build folders)
  left=$(git -c safe.directory='*' -C "$clone" status --porcelain)
  if [ -z "$left" ]; then
    pass "the clone holds no file that git does not ignore"
  else
    fail "the commands changed or left files in the clone:"; echo "$left" | sed 's/^/    /'
  fi

  closing
}

main "$@"
