#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, and nothing when all are there.
#   scripts/setup.sh run    what building and starting the program needs
#   scripts/setup.sh test   that, plus what the tests and fuzzing need
#   scripts/setup.sh bench  that, plus the peer tools the benchmarks compare with
#   scripts/setup.sh windows  what the Windows build under Wine needs (scripts/test-windows.sh)
#   scripts/setup.sh fresh  what scripts/check-fresh.sh needs on the machine that runs it
set -euo pipefail

# fonts-wqy-microhei: CJK text in the grid shows as text, not as boxes (one compact font, 5 MB).
# pkg-config and libxcb1-dev: the window's X11 properties are set through xcb (src/CMakeLists.txt).
# dbus-daemon, at-spi2-core, gir1.2-atspi-2.0, python3-gi (tests): the program read over AT-SPI
# as a screen reader reads it, on a private session and accessibility bus.
# libharfbuzz-dev: column fitting reads the font's layout through the shaping library.
# libfribidi-dev: and finds the embedding levels of long texts of both directions with FriBidi.
# libfuse3-dev and fuse3: a small file system whose reads fail, for the read-error test.
# libtsan2: ThreadSanitizer's run-time for the test build under it (g++ pulls it in already).
run_pkgs=(cmake ninja-build g++ qt6-base-dev libharfbuzz-dev libfribidi-dev qt6-qpa-plugins fonts-dejavu-core
          fonts-wqy-microhei pkg-config libxcb1-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev libtsan2 xvfb xauth xdotool xclip x11-utils
           imagemagick clang-14 libclang-rt-14-dev desktop-file-utils python3 file dpkg-dev fonts-urw-base35
           binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev fonts-noto-color-emoji libfuse3-dev fuse3
           dbus-daemon at-spi2-core gir1.2-atspi-2.0 python3-gi)

windows_pkgs=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine wine64
              libgtest-dev python3)

bench_pkgs=(sqlite3 time nodejs miller)
command -v npm >/dev/null || bench_pkgs+=(npm)
fresh_pkgs=(debootstrap xvfb xdotool git)

wanted=("${run_pkgs[@]}")
case "${1:-run}" in
  test) wanted+=("${test_pkgs[@]}") ;;
  bench) wanted+=("${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  windows) wanted+=("${windows_pkgs[@]}") ;;
  fresh) wanted=("${fresh_pkgs[@]}") ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
# Through env: sudo drops the caller's environment, and debconf would then ask questions.
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
