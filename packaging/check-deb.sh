#!/usr/bin/env bash
# Builds the Debian package prx472 with CPack, checks its control fields and contents, installs it
# with dpkg and apt-get (which brings in what it depends on), starts the installed program on an X
# server and removes the package again. Needs root (or sudo); it changes the machine: packages that
# apt-get pulled in for the dependencies stay installed.
#
#   packaging/check-deb.sh [--keep] [BUILD_DIR]   build BUILD_DIR (default build-pkg, Release)
#                                                 first; --keep leaves prx472 installed
#   packaging/check-deb.sh --from-ctest BUILD_DIR the test suite's call: BUILD_DIR is already
#                                                 built; does nothing (exit 77, skipped) unless
#                                                 PRX472_TEST_DEB=1 is set
set -uo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
from_ctest=0
keep=0
build=
while [ $# -gt 0 ]; do
  case $1 in
    --from-ctest) from_ctest=1 ;;
    --keep) keep=1 ;;
    -*) echo "usage: $0 [--keep] [--from-ctest] [BUILD_DIR]" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done

if [ "$from_ctest" = 1 ] && [ "${PRX472_TEST_DEB:-0}" != 1 ]; then
  echo "SKIP: set PRX472_TEST_DEB=1 to build, install and start the Debian package"
  exit 77
fi

sudo=
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "FAIL: needs root or sudo to install the package"; exit 1; }
  sudo=sudo
fi

failed=0
fail() { echo "FAIL: $*"; failed=1; }
step() { echo "== $*"; }

if [ -z "$build" ]; then build=$src/build-pkg; fi
if [ "$from_ctest" = 0 ]; then
  step "build $build"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRX472_BENCH=OFF || exit 1
  fi
  cmake --build "$build" --target PRX472 || exit 1
fi
build=$(cd "$build" && pwd)

step "cpack"
out=$build/deb
rm -rf "$out"
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$build/cpack-deb.log" 2>&1; then
  cat "$build/cpack-deb.log"
  fail "cpack failed"
  exit 1
fi
debs=("$out"/prx472_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  ls -la "$out"; fail "expected one prx472_*.deb in $out"; exit 1
fi
deb=${debs[0]}
echo "$deb"

step "control fields"
dpkg-deb -f "$deb"
[ "$(dpkg-deb -f "$deb" Package)" = prx472 ] || fail "Package is not prx472"
arch=$(dpkg-deb -f "$deb" Architecture)
[ "$arch" = "$(dpkg --print-architecture)" ] || fail "Architecture is '$arch'"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libharfbuzz0b qt6-qpa-plugins \
         fonts-dejavu-core fonts-wqy-microhei; do
  echo "$depends" | tr ',|' '\n\n' | sed 's/(.*//; s/ //g' | grep -qx "$d" || fail "Depends lacks $d: $depends"
done

step "contents"
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}' | grep -v '/$' | sed 's|^\./||' | LC_ALL=C sort)
want=(usr/bin/PRX472 usr/share/applications/PRX472.desktop usr/share/prx472/TestDataPRX472.txt)
for n in 16 32 48 64 128 256; do want+=("usr/share/icons/hicolor/${n}x${n}/apps/PRX472.png"); done
expected=$(printf '%s\n' "${want[@]}" | LC_ALL=C sort)
if [ "$contents" != "$expected" ]; then
  fail "package contents"
  diff <(echo "$expected") <(echo "$contents") | sed 's/^/    /'
fi
owner=$(dpkg-deb -c "$deb" | awk '$NF=="./usr/bin/PRX472" {print $1, $2}')
[ "$owner" = "-rwxr-xr-x root/root" ] || fail "usr/bin/PRX472 is '$owner', expected -rwxr-xr-x root/root"
[ "$failed" -eq 0 ] || exit 1

step "install"
was_installed=0
dpkg-query -W -f='${Status}' prx472 2>/dev/null | grep -q "install ok installed" && was_installed=1
export DEBIAN_FRONTEND=noninteractive
if ! $sudo dpkg -i "$deb"; then
  echo "dpkg -i left dependencies to resolve; apt-get -f install"
fi
$sudo apt-get -f install -y -qq --no-install-recommends || fail "apt-get -f install failed"
status=$(dpkg-query -W -f='${Status}' prx472 2>/dev/null)
[ "$status" = "install ok installed" ] || { fail "prx472 status: '$status'"; exit 1; }

step "installed program"
for f in "${want[@]}"; do [ -f "/$f" ] || fail "/$f is missing after install"; done
missing=$(ldd /usr/bin/PRX472 | grep 'not found')
[ -z "$missing" ] || fail "unresolved libraries: $missing"
plugin=$(find /usr/lib/*/qt6/plugins/platforms -name 'libqxcb.so' 2>/dev/null | head -n1)
if [ -z "$plugin" ]; then
  fail "no xcb platform plugin installed"
else
  missing=$(ldd "$plugin" | grep 'not found')
  [ -z "$missing" ] || fail "xcb plugin: unresolved libraries: $missing"
fi
if command -v fc-list >/dev/null; then
  [ -n "$(fc-list)" ] || fail "fontconfig finds no font"
  [ -n "$(fc-list :lang=zh-cn)" ] || fail "fontconfig finds no font for Chinese"
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate /usr/share/applications/PRX472.desktop || fail "installed desktop file does not validate"
fi

checker=$src/tests/packaging/start_check.sh
if [ -n "${DISPLAY:-}" ]; then
  "$checker" /usr/bin/PRX472 /usr/share/prx472/TestDataPRX472.txt PRX472 || fail "the installed program did not start"
elif command -v xvfb-run >/dev/null; then
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    "$checker" /usr/bin/PRX472 /usr/share/prx472/TestDataPRX472.txt PRX472 || fail "the installed program did not start"
else
  echo "(no X server and no xvfb-run: the start was not tried)"
fi

if [ "$keep" = 0 ] && [ "$was_installed" = 0 ]; then
  step "remove"
  $sudo dpkg -r prx472 >/dev/null || fail "dpkg -r prx472 failed"
  [ ! -e /usr/bin/PRX472 ] || fail "/usr/bin/PRX472 is still there after dpkg -r"
fi

if [ "$failed" -eq 0 ]; then
  echo "ok: $deb builds, installs and starts"
fi
exit "$failed"
