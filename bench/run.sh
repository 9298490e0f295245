#!/usr/bin/env bash
# Builds the benchmarks and runs every bench/parts/*.sh in turn.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELNOR_BENCH=ON
cmake --build build-bench
for part in bench/parts/*.sh; do
  [ -e "$part" ] || continue
  echo "== $part"
  BUILD_DIR="$PWD/build-bench" bash "$part"
done
