#!/usr/bin/env bash
# Builds the Qt-free core for 64-bit Windows with MinGW-w64 and runs its tests under Wine, with
# no display and no dialogs: the core and fault tests, the Windows checks (threads, resources),
# the fuzz corpus replays, griddump.exe against the Linux griddump byte for byte, and the
# resources and imports read from the linked files. Everything lives in build/windows and is
# reused by the next run (the Wine prefix too).
#   scripts/test-windows.sh
# Ends with one line: N passed, M failed (exit status 1 when M > 0).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh windows

root=$PWD
out=$root/build/windows
toolchain=$root/cmake/mingw-w64-x86_64.cmake
results=$out/results
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
mkdir -p "$out"
rm -rf "$results"
mkdir -p "$results"

# Wine: a prefix of our own, no display, no messages, and no offer to install Mono or Gecko.
export WINEPREFIX=$out/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
fresh_prefix=0
if [ ! -f "$WINEPREFIX/.prx472-ready" ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  fresh_prefix=1
fi
# One server for every Wine process of this run; it and they end with the script.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Making the prefix takes a while: meanwhile the builds run.
boot_pid=
if [ "$fresh_prefix" = 1 ]; then
  ( wineboot --init </dev/null >"$out/wineboot.log" 2>&1 && touch "$WINEPREFIX/.prx472-ready" ) &
  boot_pid=$!
fi
shopt -s nullglob

# A build that fails ends the run; its warnings are shown.
build() {  # DIR [ARGS...]
  local log=$1/build.log
  if ! cmake --build "$@" >"$log" 2>&1; then
    grep -v '^\[[0-9]*/[0-9]*\] ' "$log" | tail -60
    echo "0 passed, 1 failed"
    exit 1
  fi
  grep -A3 'warning:' "$log" || true
}

# GoogleTest from Debian's sources, built once with the cross compiler.
if [ ! -f "$out/gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "== GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$out/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$out/gtest" >/dev/null
  build "$out/gtest-build"
  cmake --install "$out/gtest-build" >/dev/null
fi

echo "== build: windows (MinGW-w64) and the Linux griddump to compare with"
if [ ! -f "$out/tree/build.ninja" ]; then
  cmake -S . -B "$out/tree" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPRX472_GUI=OFF -DPRX472_BENCH=OFF -DGTest_DIR="$out/gtest/lib/cmake/GTest" >/dev/null
fi
if [ ! -f "$out/linux/build.ninja" ]; then
  cmake -S . -B "$out/linux" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPRX472_GUI=OFF -DPRX472_BENCH=OFF -DPRX472_TESTS=OFF >/dev/null
fi
build "$out/tree"
build "$out/linux" --target griddump
tree=$out/tree
exes=("$tree"/tools/griddump/griddump.exe "$tree"/tests/core/core_tests.exe
      "$tree"/tests/core/griddump_contract_tests.exe "$tree"/tests/faults/fault_tests.exe
      "$tree"/tests/windows/windows_tests.exe)
for exe in "${exes[@]}"; do [ -f "$exe" ] || { echo "missing: $exe"; exit 1; }; done

if [ -n "$boot_pid" ]; then
  echo "== making the Wine prefix"
  wait "$boot_pid" || { cat "$out/wineboot.log"; echo "0 passed, 1 failed"; exit 1; }
fi

# ---- the checks, all at once on the one Wine server ---------------------------------------
# Each writes $results/NAME.gtest (GoogleTest output) or NAME.pass / NAME.fail.
echo "== tests: windows (under Wine)"
jobs_running() { jobs -rp | wc -l; }
limit=${PRX472_WINE_JOBS:-8}
spawn() {
  while [ "$(jobs_running)" -ge "$limit" ]; do wait -n || true; done
  "$@" &
}

gtest() {  # NAME EXE [ENVIRONMENT...]
  local name=$1 exe=$2
  shift 2
  env "$@" wine "$exe" --gtest_color=no </dev/null >"$results/$name.gtest" 2>&1 || true
}
# The core tests take longest: eight shards.
for i in 0 1 2 3 4 5 6 7; do
  spawn gtest "core_tests.$i" "$tree/tests/core/core_tests.exe" GTEST_TOTAL_SHARDS=8 GTEST_SHARD_INDEX=$i
done
spawn gtest fault_tests "$tree/tests/faults/fault_tests.exe"
spawn gtest windows_tests "$tree/tests/windows/windows_tests.exe"
spawn gtest griddump_contract_tests "$tree/tests/core/griddump_contract_tests.exe"

replay() {  # TARGET
  if wine "$tree/tests/fuzz/$1.exe" "$root/tests/fuzz/corpus/$1" </dev/null >"$results/$1.log" 2>&1; then
    touch "$results/$1.corpus.pass"
  else
    touch "$results/$1.corpus.fail"
  fi
}
for exe in "$tree"/tests/fuzz/fuzz_*.exe; do
  spawn replay "$(basename "$exe" .exe)"
done

# griddump.exe and the Linux griddump on the same files and operations: stdout, stderr and
# the exit status must be the same bytes.
cases=$out/griddump-cases
rm -rf "$cases"
python3 - "$cases" "$root/data/TestDataPRX472.txt" <<'EOF'
import os, random, sys
root, sample = sys.argv[1], sys.argv[2]
with open(sample, "rb") as f:
    files = {"sample": f.read()}
files.update({
    "crlf": b"id,name\r\n1,Smith\r\n\r\n2, Li \r\n",
    "cr-only": b"a,b\rc\r\r d ,e\r",
    "lf-cr": b"a\n\rb,c\n\r",
    "nul-bytes": b"a\0b,c\n\0,d\nx,\"q\0\"\n",
    "bom": b"\xef\xbb\xbfid,name\n1,x\n",
    "not-utf8": b"\xff\xfe,\x80\x81\n\xc3(,\xe9t\xe9\n\xed\xa0\x80,\xf4\x90\x80\x80\n",
    "quotes": b"\"a,b\",c\n\"un\"\"closed,x\n\"\" ,  \"q\"  \n\"\"\"\"\n\"x\ny\",z",
    "controls": b"\x01\x7f,\t\x1b[31m\n\\,\"\\\"\"\n",
    "wide": b"1,2,3,4,5,6,7,8,9,10,11,12\nshort\n",
    "empty": b"",
    "blank-lines": b"\n\n  \n\t\n",
})
# Above the size at which the loads read and split on several threads.
rng = random.Random(472)
parts = []
size = 0
while size < 6 << 20:
    kind = rng.randrange(10)
    if kind == 0:
        line = b"\"q,%d\"\"x\",  y ,\"\"" % rng.randrange(10 ** 6)
    elif kind == 1:
        line = b""
    elif kind == 2:
        line = b"z" * rng.randrange(1, 5000)
    else:
        line = b",".join(b"f%d" % rng.randrange(1000) for _ in range(rng.randrange(1, 9)))
    line += rng.choice([b"\n", b"\r\n", b"\r", b"\n\r"])
    parts.append(line)
    size += len(line)
files["large"] = b"".join(parts)
for name, data in files.items():
    os.makedirs(os.path.join(root, name))
    with open(os.path.join(root, name, "TestDataPRX472.txt"), "wb") as f:
        f.write(data)
os.makedirs(os.path.join(root, "missing"))
os.makedirs(os.path.join(root, "folder", "TestDataPRX472.txt"))
EOF
compare() {  # CASE NAME ARGS...
  local dir=$cases/$1 name=griddump.$2 rc
  shift 2
  local res=$results/$name
  rc=0
  (cd "$dir" && "$out/linux/tools/griddump/griddump" "$@" >"$res.linux.out" 2>"$res.linux.err") || rc=$?
  echo "$rc" >"$res.linux.rc"
  rc=0
  (cd "$dir" && wine "$tree/tools/griddump/griddump.exe" "$@" </dev/null >"$res.win.out" 2>"$res.win.err") || rc=$?
  echo "$rc" >"$res.win.rc"
  if cmp -s "$res.linux.out" "$res.win.out" && cmp -s "$res.linux.err" "$res.win.err" &&
     cmp -s "$res.linux.rc" "$res.win.rc"; then
    rm -f "$res".*
    touch "$res.pass"
  else
    touch "$res.fail"
  fi
}
ops=("own" "builtin" "own builtin rowcount=3 colcount=12 own"
     "--summary builtin own rowcount=0 colcount=2 builtin" "builtin colcount=0 own rowcount=1 builtin")
for dir in "$cases"/*/; do
  c=$(basename "$dir")
  if [ "$c" = large ]; then
    spawn compare "$c" "$c" own builtin
    continue
  fi
  for i in "${!ops[@]}"; do
    # shellcheck disable=SC2086  # the operations are words
    spawn compare "$c" "$c.$i" ${ops[$i]}
  done
done
spawn compare sample usage own bogus
wait

# The resources and imports, read from the linked files.
pe_check() {  # NAME ARGS...
  local name=$1
  shift
  if python3 tests/packaging/check_windows_resources.py "$@" >"$results/$name.log" 2>&1; then
    touch "$results/$name.pass"
  else
    touch "$results/$name.fail"
  fi
}
version=$(sed -n 's/^project(PRX472 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
pe_check pe.resources pe "$tree/tests/windows/windows_tests.exe" "$version"
pe_check pe.imports imports "$tree"/tools/griddump/griddump.exe "$tree"/tests/*/*.exe
rm -rf "$cases"

# ---- counting -------------------------------------------------------------------------------
passed=0
failed=0
for log in "$results"/*.gtest; do
  name=$(basename "$log" .gtest)
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log" | tail -1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below:.*/\1/p' "$log" | tail -1)
  if [ -z "$p" ] && [ -z "$f" ]; then
    echo "-- $name: ended without a summary"
    tail -20 "$log"
    failed=$((failed + 1))
    continue
  fi
  passed=$((passed + ${p:-0}))
  if [ "${f:-0}" -gt 0 ]; then
    echo "-- $name: $f failed"
    grep -E -A12 ': Failure$|^unknown file' "$log" | head -80
    failed=$((failed + f))
  fi
done
for mark in "$results"/*.pass; do passed=$((passed + 1)); done
for mark in "$results"/*.fail; do
  name=$(basename "$mark" .fail)
  failed=$((failed + 1))
  echo "-- $name failed"
  if [ -f "$results/$name.linux.out" ]; then
    for part in out err rc; do
      cmp "$results/$name.linux.$part" "$results/$name.win.$part" || true
    done
  elif [ -f "$results/$name.log" ]; then
    tail -20 "$results/$name.log"
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
