#!/usr/bin/env bash
# Installs what is missing, builds, and starts PRX472 in data/, next to the sample
# TestDataPRX472.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
# Without a screen Qt aborts with advice to reinstall; say what is wrong instead. Platforms
# that need no display server (offscreen, vnc, linuxfb, ...) are chosen with QT_QPA_PLATFORM.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); to run it on a virtual screen: xvfb-run -a scripts/run.sh (package xvfb)" >&2
  exit 1
fi
scripts/setup.sh run
scripts/build.sh build/app -DCMAKE_BUILD_TYPE=Release -DPRX472_TESTS=OFF -DPRX472_BENCH=OFF
# A desktop session gets its runtime folder from the login (pam_systemd). A plain shell (su,
# sudo, a container, ssh to a machine without logind) has none, and Qt then warns and falls back
# to a shared /tmp path. Give the program a folder of this user's own, mode 0700, as the session
# would; one that is not ours (made by someone else first) is never used.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime=${TMPDIR:-/tmp}/prx472-runtime-$(id -u)
  mkdir -m 0700 "$runtime" 2>/dev/null || true
  if [ -d "$runtime" ] && [ ! -L "$runtime" ] && [ -O "$runtime" ]; then
    chmod 0700 "$runtime"
  else
    runtime=$(mktemp -d "${TMPDIR:-/tmp}/prx472-runtime.XXXXXX")
  fi
  export XDG_RUNTIME_DIR=$runtime
fi
cd data
exec ../build/app/src/PRX472 "$@"
