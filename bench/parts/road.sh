#!/usr/bin/env bash
# The main road: launch to page loaded and peak RSS beside a bare web view, and
# the message loop's throughput for `status` and `settings` lines.
set -euo pipefail
cd "$(dirname "$0")/../.."
python3 bench/road_launch.py --velnor "$BUILD_DIR/velnor" --bare "$BUILD_DIR/bench/bare_webview"
"$BUILD_DIR/bench/message_loop_bench" --benchmark_min_time=0.5
