#!/usr/bin/env bash
# Load benchmarks in one command: builds the tools in build-bench (Release, no window),
# generates data in build-bench/data, times both loads against `wc -l` and peer CSV readers
# (DuckDB, sqlite3, Python's csv, csv-parse, Miller) in alternation, measures peak memory, and
# prints one table with the machine on top.
#
#   bench/run.sh              every shape of file at full size (1-2.1 GB), and a file above 4 GiB
#   bench/run.sh --quick      10 MB and 100 MB files and small versions of the other shapes
#   bench/run.sh --no-huge    skip the file above 4 GiB
#   bench/run.sh --keep-data  keep the generated files of 500 MB and more (deleted otherwise)
#
# Environment: PRX472_BENCH_BUILD (build dir), PRX472_BENCH_DATA (scratch dir),
# PRX472_BENCH_PEERS (where the npm peers are installed), PRX472_GUI_BUILD (a GUI build whose
# bench/gui and bench/autosize binaries are run too, under xvfb-run when there is no display),
# PRX472_BENCH_JOBS (build jobs, 4 by default: the machine may be shared).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PRX472_BENCH_BUILD:-$root/build-bench}"
data="${PRX472_BENCH_DATA:-$build/data}"
peers="${PRX472_BENCH_PEERS:-/tmp/prx-bench-peers}"
gui_build="${PRX472_GUI_BUILD:-$root/build/release}"
jobs="${PRX472_BENCH_JOBS:-4}"

"$root/scripts/setup.sh" bench
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPRX472_GUI=OFF >/dev/null
ninja -j "$jobs" -C "$build" gen_csv loadprobe griddump \
  $(ninja -C "$build" -t targets all | grep -q '^load_bench:' && echo load_bench) >/dev/null

# The npm peers live outside the repository, installed once from the registry npm is set up
# with. Fixed versions, so that runs stay comparable.
npm_peers=("csv-parse@7.0.3" "@duckdb/node-api@1.5.6-r.1")
if command -v npm >/dev/null; then
  for package in "${npm_peers[@]}"; do
    name="${package%@*}"
    [ -d "$peers/node_modules/$name" ] && continue
    mkdir -p "$peers"
    (cd "$peers" && npm install --silent --no-audit --no-fund "$package" >/dev/null 2>&1) ||
      echo "note: could not install $package; that peer is skipped" >&2
  done
fi

exec python3 "$root/bench/runner.py" --build "$build" --scratch "$data" --peers "$peers" \
  --gui-build "$gui_build" "$@"
