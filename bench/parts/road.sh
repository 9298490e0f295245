#!/usr/bin/env bash
# The main road: launch to page loaded with cores that take 0, 500 and 1500 ms,
# peak RSS and the process tree's PSS, beside a bare web view started cold and
# warm; and the message loop's throughput for `status` and `settings` lines.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 bench/road_launch.py --velnor "$BUILD_DIR/velnor" --bare "$BUILD_DIR/bench/bare_webview"
"$BUILD_DIR/bench/message_loop_bench" --benchmark_min_time=0.5
