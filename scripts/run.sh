#!/usr/bin/env bash
# Installs what is missing, builds, and starts PRX472 in data/, next to the sample
# TestDataPRX472.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
scripts/build.sh build/app -DCMAKE_BUILD_TYPE=Release -DPRX472_TESTS=OFF -DPRX472_BENCH=OFF
cd data
exec ../build/app/src/PRX472 "$@"
