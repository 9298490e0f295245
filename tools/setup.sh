#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Velnor needs.
# Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libcurl4-openssl-dev libsodium-dev
  nlohmann-json3-dev libbrotli-dev brotli zlib1g-dev libx11-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-utils xdotool trayer imagemagick fonts-dejavu-core
  dbus dbus-x11 at-spi2-core
  minisign openssl ca-certificates python3 time
  python3-gi gir1.2-glib-2.0 desktop-file-utils openbox weston adwaita-icon-theme
  clang-14 libclang-rt-14-dev zlib1g-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
