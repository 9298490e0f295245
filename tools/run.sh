#!/usr/bin/env bash
# Sets up, builds and runs Velnor with the development core. Without a display
# it runs under Xvfb, takes a screenshot once the core's page has loaded in the
# window and says where.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export VELNOR_CORE="python3 $PWD/tools/dev_core.py"
  exec ./build/velnor "$@"
fi
shot="$PWD/build/velnor-screenshot.png"
loaded="$PWD/build/dev-core-page-loaded"
rm -f "$loaded" "$shot"
export VELNOR_CORE="python3 $PWD/tools/dev_core.py --loaded-file $loaded"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  ./build/velnor "$@" &
  pid=$!
  for _ in $(seq 1 300); do
    [ -e "'"$loaded"'" ] && break
    sleep 0.1
  done
  sleep 0.5  # the first frame after the page has run its script
  import -window root "'"$shot"'"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
' bash "$@"
if [ -e "$loaded" ]; then
  echo "No display here: Velnor ran under Xvfb; its screenshot is at $shot"
else
  echo "No display here: Velnor ran under Xvfb, but the page did not load within 30 s; screenshot at $shot"
  exit 1
fi
