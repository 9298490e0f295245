#!/usr/bin/env bash
# Sets up, builds and runs Velnor with the development core. Without a display
# it runs under Xvfb, takes a screenshot once the window is up and says where.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
export VELNOR_CORE="python3 $PWD/tools/dev_core.py"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/velnor "$@"
fi
shot="$PWD/build/velnor-screenshot.png"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  ./build/velnor "$@" &
  pid=$!
  for _ in $(seq 1 100); do
    xdotool search --name "^Velnor$" >/dev/null 2>&1 && break
    sleep 0.2
  done
  sleep 2
  import -window root "'"$shot"'"
  echo "No display here: Velnor ran under Xvfb; its screenshot is at '"$shot"'"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
' bash "$@"
