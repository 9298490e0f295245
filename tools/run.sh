#!/usr/bin/env bash
# Sets up, builds and runs Velnor with the development core. Without a display
# it runs under Xvfb, takes a screenshot once the core's page shows in the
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
drawn="$PWD/build/dev-core-page-drawn"
shown="$PWD/build/dev-core-page-shown"
rm -f "$drawn" "$shown" "$shot"
export VELNOR_CORE="python3 $PWD/tools/dev_core.py --drawn-file $drawn"
# The page says when it has drawn; what the screen shows can still lag behind,
# so screenshots are taken until two in a row agree and show more than the
# window's plain background.
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  shot=$1 drawn=$2 shown=$3
  shift 3
  ./build/velnor "$@" &
  pid=$!
  for _ in $(seq 1 300); do
    [ -e "$drawn" ] && break
    sleep 0.1
  done
  for _ in $(seq 1 120); do
    import -window root "$shot.next.png"
    if [ "$(identify -format %k "$shot.next.png")" -gt 16 ] && [ -e "$shot" ] &&
      [ "$(compare -metric AE "$shot" "$shot.next.png" null: 2>&1)" = 0 ]; then
      touch "$shown"
      break
    fi
    mv "$shot.next.png" "$shot"
    sleep 0.25
  done
  rm -f "$shot.next.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
' bash "$shot" "$drawn" "$shown" "$@"
if [ -e "$shown" ]; then
  echo "No display here: Velnor ran under Xvfb; its screenshot is at $shot"
else
  echo "No display here: Velnor ran under Xvfb, but the page did not show within a minute; screenshot at $shot"
  exit 1
fi
