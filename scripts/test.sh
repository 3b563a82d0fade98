#!/usr/bin/env bash
# Installs what is missing, builds, and runs the test suite: in an optimised build, and in full
# also under AddressSanitizer and UndefinedBehaviorSanitizer, then under ThreadSanitizer the
# core's tests and the window tests that run work on the pool's threads, then the core's Windows
# build under Wine (scripts/test-windows.sh) and a short fuzz run. Each window test runs on an X
# server of its own (tests/xserver.sh), so they run side by side and no display is needed.
#   scripts/test.sh            everything: the three builds, the Windows one and the fuzz run
#   scripts/test.sh --fast     the optimised build only, every test
#   scripts/test.sh --quick    the optimised build only, without the tests labelled slow: the
#                              check to run before each commit
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test

mode=${1:-full}
case $mode in
  full) builds=(release asan tsan) ;;
  --fast | --quick) builds=(release) ;;
  *) echo "usage: scripts/test.sh [--fast | --quick]" >&2; exit 2 ;;
esac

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

# The window tests bring their own X servers; none reaches the display of whoever runs this.
unset DISPLAY WAYLAND_DISPLAY
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for b in "${builds[@]}"; do
  case $b in
    release) scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
    asan)    scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DPRX472_SANITIZE=ON -DPRX472_BENCH=OFF ;;
    tsan)    scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPRX472_TSAN=ON -DPRX472_BENCH=OFF ;;
  esac
  skip=()
  [ "$mode" = --quick ] && skip=(--label-exclude slow)
  [ "$b" = tsan ] && skip=(-E "$tsan_skip")
  echo "== tests: $b${skip:+ (without some)}"
  ctest --test-dir "build/$b" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" \
    --timeout 600 "${skip[@]}" | tee -a "$log"
done

# The Qt-free core built for Windows and run under Wine.
if [ "$mode" = full ]; then
  echo "== tests: windows"
  scripts/test-windows.sh | tee -a "$log"
fi

# A short fuzz run of every target (the long one: scripts/fuzz.sh SECONDS).
if [ "$mode" = full ] && [ -x scripts/fuzz.sh ]; then
  echo "== fuzz: 30 s a target"
  scripts/fuzz.sh 30
fi

# One closing line for all builds (a failure has stopped the script before this).
total=$(awk '/tests failed out of/ { n += $NF } /^[0-9]+ passed, 0 failed$/ { n += $1 } END { print n + 0 }' "$log")
skipped=$(grep -c '^[[:space:]]*[0-9]* - .*(Skipped)$' "$log" || true)
echo "tests: $((total - skipped)) passed, 0 failed, $skipped skipped"
