#!/usr/bin/env bash
# Load benchmarks in one command: builds the tools in build-bench (Release, no window),
# generates data in build-bench/data, times both loads against `wc -l` and peer CSV readers,
# and prints a table.
#
#   bench/run.sh            10 MB, 100 MB and 1 GB files, the >4 GiB check, everything else
#   bench/run.sh --quick    10 MB and 100 MB files only
#   bench/run.sh --no-huge  skip the >4 GiB file
#
# Environment: PRX472_BENCH_BUILD (build dir), PRX472_BENCH_DATA (scratch dir),
# PRX472_BENCH_PEERS (where the npm peer is installed), PRX472_GUI_BUILD (a GUI build whose
# bench/gui and bench/autosize binaries are run too, under xvfb-run when there is no display).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PRX472_BENCH_BUILD:-$root/build-bench}"
data="${PRX472_BENCH_DATA:-$build/data}"
peers="${PRX472_BENCH_PEERS:-/tmp/prx-bench-peers}"
gui_build="${PRX472_GUI_BUILD:-$root/build/release}"

"$root/scripts/setup.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRX472_GUI=OFF >/dev/null
ninja -C "$build" gen_csv loadprobe griddump $(ninja -C "$build" -t targets all | grep -q '^load_bench:' && echo load_bench) >/dev/null

# The npm peer lives outside the repository; install it once when npm is there.
if command -v npm >/dev/null && [ ! -d "$peers/node_modules/csv-parse" ]; then
  mkdir -p "$peers"
  (cd "$peers" && npm install --silent --no-audit --no-fund csv-parse >/dev/null 2>&1) ||
    echo "note: could not install csv-parse; the node peer is skipped" >&2
fi

exec python3 "$root/bench/runner.py" --build "$build" --scratch "$data" --peers "$peers" \
  --gui-build "$gui_build" "$@"
