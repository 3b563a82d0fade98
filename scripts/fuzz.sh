#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (AddressSanitizer and UndefinedBehavior-
# Sanitizer on) and runs every target for SECONDS (default 30), all in parallel, each on a
# copy of its corpus. New inputs go to a scratch folder, never into the repository. Fails when
# any target finds a crash, a leak, undefined behaviour or a broken invariant, and prints
# where the input that caused it is.
#   scripts/fuzz.sh [SECONDS]
#   PRX472_FUZZ_BUILD   build folder (default build/fuzz)
#   PRX472_FUZZ_WORK    scratch folder (default a new folder under /tmp; kept after the run)
#   PRX472_FUZZ_TARGETS the targets to run, separated by blanks (default all)
#   PRX472_FUZZ_MAX_LEN the longest input the fuzzing makes (default 1024 bytes for the
#                       loads and the own splitter, 4096 for the others)
set -euo pipefail

# All of it in one function, which bash reads whole before running: the script may then be
# edited while a long run is going.
main() {
  cd "$(dirname "$0")/.."
  root=$PWD
  seconds=${1:-30}
  build=${PRX472_FUZZ_BUILD:-build/fuzz}
  work=${PRX472_FUZZ_WORK:-$(mktemp -d /tmp/prx472-fuzz.XXXXXX)}
  targets=(${PRX472_FUZZ_TARGETS:-fuzz_bochomp fuzz_lines fuzz_delimited fuzz_ownload fuzz_builtin fuzz_gridops fuzz_otlayout})

  cxx=${CXX_FUZZ:-clang++-14}
  command -v "$cxx" >/dev/null || { echo "fuzz.sh: $cxx not found (packages clang-14, libclang-rt-14-dev)" >&2; exit 1; }

  if [ ! -f "$build/build.ninja" ]; then
    cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPRX472_GUI=OFF -DPRX472_BENCH=OFF -DPRX472_FUZZ=ON \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
      >/dev/null
  fi
  cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}" write_big_inputs

  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  mkdir -p "$work"
  "$build/tests/fuzz/write_big_inputs" "$work/big"
  echo "fuzz.sh: ${#targets[@]} targets, $seconds s each, scratch folder $work"

  run_target() {
    local t=$1 dir=$work/$1 exe=$build/tests/fuzz/$1
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/artifacts"
    cp "$root/tests/fuzz/corpus/$t/"* "$dir/corpus/"
    # The corpus and the large generated inputs once each, whole: the fuzzing run below cuts
    # inputs to a few kilobytes, which keeps it fast.
    "$exe" -artifact_prefix="$dir/artifacts/" "$dir/corpus/"* "$work/big/"* >"$dir/whole.log" 2>&1 || return 1
    # The loads build a grid as wide as the longest line and as tall as the input, so their
    # inputs are kept shorter to keep the runs quick.
    local max_len=4096
    case $t in fuzz_ownload|fuzz_builtin|fuzz_bochomp) max_len=1024 ;; fuzz_otlayout) max_len=16384 ;; esac
    "$exe" -max_total_time="$seconds" -max_len="${PRX472_FUZZ_MAX_LEN:-$max_len}" -timeout=30 \
      -rss_limit_mb=4096 -print_final_stats=1 -dict="$root/tests/fuzz/csv.dict" \
      -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1
  }

  declare -A pids
  for t in "${targets[@]}"; do
    run_target "$t" &
    pids[$t]=$!
  done

  failed=0
  for t in "${targets[@]}"; do
    if wait "${pids[$t]}"; then
      runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t/log" | grep -o '[0-9]*$' || true)
      echo "fuzz.sh: $t passed (${runs:-?} runs, corpus now $(ls "$work/$t/corpus" | wc -l) inputs)"
    else
      failed=1
      echo "fuzz.sh: $t FAILED; log: $work/$t/log (whole inputs: $work/$t/whole.log)"
      for a in "$work/$t/artifacts/"*; do
        [ -e "$a" ] && echo "fuzz.sh:   input that failed: $a"
      done
      if [ -s "$work/$t/log" ]; then tail -n 30 "$work/$t/log"; else tail -n 30 "$work/$t/whole.log"; fi
    fi
  done
  if [ $failed -ne 0 ]; then
    echo "fuzz.sh: keep each failing input in tests/fuzz/corpus/<target>/ once it is fixed" >&2
    exit 1
  fi
}

main "$@"
exit
