#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, and nothing when all are there.
#   scripts/setup.sh run    what building and starting the program needs
#   scripts/setup.sh test   that, plus what the tests, fuzzing and benchmarks need
set -euo pipefail

run_pkgs=(cmake ninja-build g++ qt6-base-dev qt6-qpa-plugins fonts-dejavu-core)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool xclip x11-utils
           imagemagick clang-14 libclang-rt-14-dev desktop-file-utils python3 file)

wanted=("${run_pkgs[@]}")
[ "${1:-run}" = test ] && wanted+=("${test_pkgs[@]}")

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
