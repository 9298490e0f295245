#!/usr/bin/env bash
# The fatal-error dialog with the core's long texts (the stderr tail of 30
# lines of 64 KiB, a 2 MB message, 300 lines): making the text fit on the
# asking thread, and the main thread's time to the dialog's first frame.
set -euo pipefail
cd "$(dirname "$0")/../.."
: "${BUILD_DIR:?}"
NO_AT_BRIDGE=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$BUILD_DIR/bench/dialog_bench" \
  --benchmark_min_time=0.5
