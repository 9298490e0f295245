#!/usr/bin/env bash
# Build-time secrets of the update test builds, in the given directory: a
# minisign key pair (test.pub, test.key), the header that compiles the public
# half into the test builds, and a certificate authority with a certificate for
# 127.0.0.1. All throw-away, made afresh for each build tree.
set -euo pipefail
dir=$1
mkdir -p "$dir"
rm -f "$dir/test.pub" "$dir/test.key"
minisign -G -W -p "$dir/test.pub" -s "$dir/test.key" >/dev/null
bash "$(dirname "$0")/../support/make_test_ca.sh" "$dir"
printf '#define VELNOR_UPDATE_PUBLIC_KEY_BASE64 "%s"\n' "$(base64 -w0 "$dir/test.pub")" \
  > "$dir/update_test_key.h"
