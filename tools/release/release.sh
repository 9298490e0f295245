#!/usr/bin/env bash
# Builds, packages and signs a release, ready to upload to the update server.
#
#   tools/release/release.sh --core-dir DIR --secret-key FILE --base-url https://HOST --out DIR [--notes TEXT]
#
# Lays out under --out:
#   latest.json                                   the release manifest
#   <version>/Velnor-<version>-x64-setup.sh       the installer, and its .minisig
#   latest/Velnor-x64-setup.exe                   the same installer under the address
#                                                 that failed-install messages name
# The secret key is read from wherever its owner keeps it; it never enters the tree.
set -euo pipefail
cd "$(dirname "$0")/../.."

core_dir="" key="" base_url="" out="" notes=""
while [ $# -gt 0 ]; do
  case "$1" in
    --core-dir) core_dir=$2; shift ;;
    --secret-key) key=$2; shift ;;
    --base-url) base_url=${2%/}; shift ;;
    --out) out=$2; shift ;;
    --notes) notes=$2; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "$core_dir" ] || [ -z "$key" ] || [ -z "$base_url" ] || [ -z "$out" ]; then
  sed -n '4p' "$0" | sed 's/^# *//' >&2
  exit 2
fi
case "$base_url" in https://*) ;; *) echo "--base-url must be https" >&2; exit 2 ;; esac

# Installed programs trust only the key built into them: refuse to sign with another.
pub=$(mktemp)
trap 'rm -f "$pub"' EXIT
rm -f "$pub"
minisign -R -s "$key" -p "$pub" >/dev/null
built_in=$(sed -n '/R"(/,/)"/p' src/main/update_public_key.h | sed '1d;$d' | tr -d '[:space:]')
if [ "$(base64 -w0 "$pub")" != "$built_in" ]; then
  echo "the secret key does not belong to the public key in src/main/update_public_key.h" >&2
  exit 1
fi

build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELNOR_TESTS=OFF \
  -DVELNOR_CORE_DIR="$(realpath "$core_dir")" \
  -DVELNOR_UPDATE_ENDPOINT="$base_url/latest.json"
cmake --build "$build"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
(cd "$build" && cpack -B "$PWD/package")
installer="Velnor-$version-x64-setup.sh"

mkdir -p "$out/$version" "$out/latest"
install -m 0644 "$build/package/$installer" "$out/$version/$installer"
bash tools/release/sign.sh "$key" "$out/$version/$installer" "$version"
install -m 0644 "$out/$version/$installer" "$out/latest/Velnor-x64-setup.exe"
python3 tools/release/write_manifest.py --version "$version" --notes "$notes" \
  --url "$base_url/$version/$installer" --signature-file "$out/$version/$installer.minisig" \
  --out "$out/latest.json"
echo "Release $version is ready in $out"
