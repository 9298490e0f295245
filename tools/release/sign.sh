#!/usr/bin/env bash
# Signs an installer with minisign; the trusted comment names the version, as
# the updater requires. Usage: sign.sh SECRET_KEY FILE VERSION
# Writes FILE.minisig. The secret key stays wherever its owner keeps it.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 SECRET_KEY FILE VERSION" >&2
  exit 2
fi
key=$1 file=$2 version=$3
case "$version" in
  *[!0-9A-Za-z.+-]* | "") echo "not a version: $version" >&2; exit 2 ;;
esac
minisign -S -s "$key" -m "$file" -x "$file.minisig" \
  -t "timestamp:$(date +%s) file:$(basename "$file") version:$version"
