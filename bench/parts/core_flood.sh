#!/usr/bin/env bash
# CPU per million `status` lines through a real pipe: the shell with its tray
# item present and absent, beside a bare reader of the same bytes.
set -euo pipefail
cd "$(dirname "$0")/../.."
: "${BUILD_DIR:?}"
NO_AT_BRIDGE=1 dbus-run-session -- /usr/bin/python3 bench/core_flood.py --velnor "$BUILD_DIR/velnor" \
  --reader "$BUILD_DIR/bench/core_flood_reader"
