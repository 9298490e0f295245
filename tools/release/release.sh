#!/usr/bin/env bash
# Builds, packages and signs a release, ready to upload to the update server.
#
#   tools/release/release.sh --core-dir DIR --secret-key FILE --base-url https://HOST --out DIR [--notes TEXT] [--public-key FILE]
#
# The version is the project's (project(VERSION) in CMakeLists.txt): the program,
# the installer, the manifest and the signature's trusted comment all take it
# from there. --core-dir must hold the core's program, velnor-core. The build
# trusts --public-key (default: config/update_public_key.pub, the project's
# key), and the secret key must be its other half. Relative paths are taken
# from the directory the script is called from.
#
# Lays out under --out:
#   latest.json                                   the release manifest
#   <version>/Velnor-<version>-x64-setup.sh       the installer, and its .minisig
#   latest/Velnor-x64-setup.exe                   the same installer under the address
#                                                 that failed-install messages name
# The secret key is read from wherever its owner keeps it; it never enters the tree.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

usage() {
  sed -n '4p' "$0" | sed 's/^# *//' >&2
  exit 2
}

absolute() {
  case "$1" in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$PWD/$1" ;;
  esac
}

core_dir="" key="" base_url="" out="" notes="" public_key="$source_dir/config/update_public_key.pub"
while [ $# -gt 0 ]; do
  [ $# -ge 2 ] || usage
  case "$1" in
    --core-dir) core_dir=$(absolute "$2") ;;
    --secret-key) key=$(absolute "$2") ;;
    --public-key) public_key=$(absolute "$2") ;;
    --base-url) base_url=${2%/} ;;
    --out) out=$(absolute "$2") ;;
    --notes) notes=$2 ;;
    *) echo "unknown option $1" >&2; usage ;;
  esac
  shift 2
done
if [ -z "$core_dir" ] || [ -z "$key" ] || [ -z "$base_url" ] || [ -z "$out" ]; then
  usage
fi
case "$base_url" in https://*) ;; *) echo "--base-url must be https" >&2; exit 2 ;; esac
if [ ! -f "$core_dir/velnor-core" ] || [ ! -x "$core_dir/velnor-core" ]; then
  echo "$core_dir holds no velnor-core: --core-dir names the directory of the core's program" >&2
  exit 2
fi

# Installed programs trust only the key built into them: refuse to sign with another.
pub=$(mktemp)
trap 'rm -f "$pub"' EXIT
rm -f "$pub"
minisign -R -s "$key" -p "$pub" >/dev/null
if [ "$(sed -n 2p "$pub")" != "$(sed -n 2p "$public_key")" ]; then
  echo "the secret key does not belong to the public key in $public_key" >&2
  exit 1
fi

build="$source_dir/build-release"
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELNOR_TESTS=OFF \
  -DVELNOR_CORE_DIR="$(realpath "$core_dir")" \
  -DVELNOR_UPDATE_PUBLIC_KEY_FILE="$(realpath "$public_key")" \
  -DVELNOR_UPDATE_ENDPOINT="$base_url/latest.json"
cmake --build "$build"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
(cd "$build" && cpack -B "$build/package")
installer="Velnor-$version-x64-setup.sh"
chmod 0755 "$build/package/$installer"

mkdir -p "$out/$version" "$out/latest"
install -m 0755 "$build/package/$installer" "$out/$version/$installer"
bash "$source_dir/tools/release/sign.sh" "$key" "$out/$version/$installer" "$version"
install -m 0755 "$out/$version/$installer" "$out/latest/Velnor-x64-setup.exe"
python3 "$source_dir/tools/release/write_manifest.py" --version "$version" --notes "$notes" \
  --url "$base_url/$version/$installer" --signature-file "$out/$version/$installer.minisig" \
  --out "$out/latest.json"
echo "Release $version is ready in $out"
