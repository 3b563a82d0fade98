# A private X server (Xvfb) for scripts; source it.
#   xvfb_start WxHxD    starts one, exports DISPLAY, sets xvfb_pid; the caller kills it
# The server picks the first free display itself (-displayfd): a number guessed from lock files,
# as xvfb-run -a does, races other servers starting at the same moment, and inside a chroot it
# cannot see the host's lock files at all while the host's servers still hold their sockets.
# -noreset: a server of one test has no other client, so it would reset each time the program a
# script starts and stops has gone, and a program started during that reset cannot connect.

xvfb_start() {
  local screen=${1:-1600x1200x24} out
  out=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$out" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [ -s "$out" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ ! -s "$out" ]; then
    rm -f "$out"
    echo "xvfb_start: Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=:$(head -n1 "$out")
  rm -f "$out"
}
