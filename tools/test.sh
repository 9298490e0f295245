#!/usr/bin/env bash
# Sets up, checks the include graph (tools/check_layers.py), builds and runs
# every test: the whole suite on a normal build under Xvfb and a D-Bus session,
# then the unit tests again under ASan and UBSan, then each fuzz target for a
# short while (tools/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# Folders include only the layers below them.
python3 tools/check_layers.py
bash tools/build.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELNOR_SANITIZE=ON
cmake --build build-asan --target velnor_unit_tests

export NO_AT_BRIDGE=1
jobs=$(nproc)
status=0
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  ctest --test-dir build --output-on-failure -j "$jobs" || status=$?
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -L unit --output-on-failure -j "$jobs" || status=$?
bash tools/fuzz.sh || status=$?
exit $status
