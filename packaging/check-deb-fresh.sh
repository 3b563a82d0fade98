#!/usr/bin/env bash
# Installs a built prx472 .deb into a fresh, minimal Debian 12 root (debootstrap --variant=minbase,
# so nothing but what the package's dependencies pull in) and starts the program there, on an Xvfb
# server of the host, with start_check.sh. This shows that the package's dependencies are enough
# on a machine that has never seen Qt. Needs root, debootstrap, Xvfb and xdotool on the host, and
# the network for the Debian mirror of this machine's apt sources (about 300 MB, a few minutes).
#
#   packaging/check-deb-fresh.sh DEB [ROOT]    ROOT defaults to a temporary folder, removed after
set -uo pipefail

deb=$(readlink -f "$1")
root=${2:-}
src=$(cd "$(dirname "$0")/.." && pwd)
[ "$(id -u)" -eq 0 ] || { echo "FAIL: needs root (debootstrap, chroot)"; exit 1; }
[ -f "$deb" ] || { echo "FAIL: no such package: $deb"; exit 1; }
for tool in debootstrap Xvfb xdotool xprop; do
  command -v "$tool" >/dev/null || { echo "FAIL: needs $tool"; exit 1; }
done

. "$src/scripts/fresh-root.sh"
. "$src/scripts/xvfb.sh"

own_root=0
if [ -z "$root" ]; then root=$(mktemp -d /var/tmp/prx472-fresh.XXXXXX); own_root=1; fi
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  if [ "$own_root" = 1 ]; then fresh_root_release "$root" remove; else fresh_root_release "$root"; fi
}
trap cleanup EXIT

if [ ! -x "$root/usr/bin/apt-get" ]; then
  fresh_root_create "$root" || { echo "FAIL: debootstrap"; exit 1; }
fi
fresh_root_mount "$root"

echo "== apt-get install $(basename "$deb") (no recommends)"
cp "$deb" "$root/tmp/prx472.deb"
chroot "$root" sh -c 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -qq --no-install-recommends /tmp/prx472.deb' >"$root/tmp/install.log" 2>&1 \
  || { tail -20 "$root/tmp/install.log"; echo "FAIL: the package does not install"; exit 1; }
[ "$(chroot "$root" dpkg-query -W -f='${Status}' prx472)" = "install ok installed" ] \
  || { echo "FAIL: prx472 is not installed"; exit 1; }

echo "== start /usr/bin/PRX472 in the fresh root"
xvfb_start 1280x1024x24 || { echo "FAIL: no Xvfb"; exit 1; }
# The program in the root reaches the server through its abstract socket: a chroot shares the
# host's network namespace.
display=$DISPLAY
runner=$root/tmp/run-prx472.sh
cat >"$runner" <<EOF
#!/bin/sh
exec chroot "$root" sh -c 'mkdir -p /root/w && cp /usr/share/prx472/TestDataPRX472.txt /root/w/ && cd /root/w && exec env HOME=/root DISPLAY=$display QT_QPA_PLATFORM=xcb /usr/bin/PRX472'
EOF
chmod +x "$runner"
"$src/tests/packaging/start_check.sh" "$runner" "$src/data/TestDataPRX472.txt" PRX472
status=$?
[ "$status" -eq 0 ] && echo "ok: $(basename "$deb") installs and starts on a fresh Debian 12 root"
exit "$status"
