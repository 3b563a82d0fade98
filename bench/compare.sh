#!/usr/bin/env bash
# The comparison of both loads against the same run's loads: time and peak memory on 1 GB of
# 7-column lines, 1 GB of quoted commas and 100 million short lines (--quick: 100 MB and 10
# million). Builds griddump and the data generator in build-bench (Release, no window); the
# window's F8 on 100 million lines is bench/gui/compare_bench.
#   bench/compare.sh [--quick] [--keep-data]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PRX472_BENCH_BUILD:-$root/build-bench}"
data="${PRX472_BENCH_DATA:-$build/data}"
jobs="${PRX472_BENCH_JOBS:-4}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRX472_GUI=OFF >/dev/null
ninja -j "$jobs" -C "$build" gen_csv griddump >/dev/null
exec python3 "$root/bench/compare.py" --build "$build" --scratch "$data" "$@"
