#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once in an optimised build
# and once under AddressSanitizer and UndefinedBehaviorSanitizer; then under ThreadSanitizer the
# core's tests and the window tests that run work on the pool's threads; then the core's Windows
# build under Wine (scripts/test-windows.sh). The window tests run in a private X server (Xvfb)
# started here.
#   scripts/test.sh            the three builds and the Windows one
#   scripts/test.sh --fast     the optimised build only
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test

builds=(release asan tsan)
[ "${1:-}" = --fast ] && builds=(release)

export QT_QPA_PLATFORM=xcb
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Qt and the libraries under it are not built for ThreadSanitizer: tests/tsan.supp says what of
# theirs it ignores and why. A load too large for memory must fail as it does in the program,
# and QProcess starts its helper from a threaded process.
tsan_options=halt_on_error=1:second_deadlock_stack=1:allocator_may_return_null=1:die_after_fork=0
export TSAN_OPTIONS=${TSAN_OPTIONS:-$tsan_options:suppressions=$PWD/tests/tsan.supp}
# Under ThreadSanitizer: not the window tests that never start the pool's threads (the
# accessibility bus scripts among them: slowed down, the program does not reach the bus in their
# wait), nor the huge grid, which needs 8 GB there.
tsan_skip='^gui_(hugegrid|gridgeometry|visibletext|report|atspi_.*)$'

log=$(mktemp)
xvfb_pid=
trap 'rm -f "$log"; if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid"; fi' EXIT
. scripts/xvfb.sh
for b in "${builds[@]}"; do
  case $b in
    release) scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan)    scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DPRX472_SANITIZE=ON -DPRX472_BENCH=OFF ;;
    tsan)    scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRX472_TSAN=ON -DPRX472_BENCH=OFF ;;
  esac
  skip=()
  [ "$b" = tsan ] && skip=(-E "$tsan_skip")
  echo "== tests: $b"
  [ -n "$xvfb_pid" ] || xvfb_start 1600x1200x24
  ctest --test-dir "build/$b" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" \
    --timeout 600 "${skip[@]}" | tee -a "$log"
done

# The Qt-free core built for Windows and run under Wine.
if [ "${1:-}" != --fast ]; then
  echo "== tests: windows"
  scripts/test-windows.sh | tee -a "$log"
fi

# A short fuzz run of every target (the long one: scripts/fuzz.sh SECONDS).
if [ "${1:-}" != --fast ] && [ -x scripts/fuzz.sh ]; then
  echo "== fuzz: 30 s a target"
  scripts/fuzz.sh 30
fi

# One closing line for all builds (a failure has stopped the script before this).
total=$(awk '/tests failed out of/ { n += $NF } /^[0-9]+ passed, 0 failed$/ { n += $1 } END { print n + 0 }' "$log")
skipped=$(grep -c '^[[:space:]]*[0-9]* - .*(Skipped)$' "$log" || true)
echo "tests: $((total - skipped)) passed, 0 failed, $skipped skipped"
