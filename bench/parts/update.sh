#!/usr/bin/env bash
# Download and signature check of a 100 MB signed update from a loopback HTTPS
# server, beside a plain loopback copy of the same file with curl, in one run.
set -euo pipefail
cd "$(dirname "$0")/../.."
: "${BUILD_DIR:?}"
work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

bash tests/support/make_test_ca.sh "$work"
mkdir "$work/root"
minisign -G -W -p "$work/bench.pub" -s "$work/bench.key" >/dev/null
head -c 100000000 /dev/urandom > "$work/root/Velnor-0.2.0.sh"
minisign -S -q -s "$work/bench.key" -m "$work/root/Velnor-0.2.0.sh" -x "$work/sig" -t "version:0.2.0"
python3 tests/support/update_server.py --root "$work/root" --cert "$work/server.pem" \
  --key "$work/server.key" --port-file "$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -e "$work/port" ] && break; sleep 0.1; done
base="https://127.0.0.1:$(cat "$work/port")"
python3 tools/release/write_manifest.py --version 0.2.0 --url "$base/Velnor-0.2.0.sh" \
  --signature-file "$work/sig" --out "$work/root/latest.json"
python3 tools/release/write_manifest.py --version 0.1.0 --url "$base/Velnor-0.2.0.sh" \
  --signature-file "$work/sig" --out "$work/root/current.json"

# Seven interleaved pairs of runs, so both see the same machine; each run's
# seconds are the transfer as the program itself times it (no process start),
# its memory the process's peak resident set. Medians are reported.
run() {  # prints "seconds kB cpu-seconds"
  local s
  s=$(/usr/bin/time -f "%M %U %S" -o "$work/time" "$@" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
  echo "$s $(awk '{ print $1, $2 + $3 }' "$work/time")"
}
for _ in 1 2 3 4 5 6 7; do
  echo "$(run "$BUILD_DIR/bench/update_fetch" "$base/latest.json" "$work/ca.pem" "$work/bench.pub") $(
    run curl -sS --cacert "$work/ca.pem" -o /dev/null -w 'seconds=%{time_total}\n' "$base/Velnor-0.2.0.sh") $(
    run "$BUILD_DIR/bench/update_fetch" "$base/current.json" "$work/ca.pem" "$work/bench.pub")"
done > "$work/pairs"
python3 - "$work/pairs" <<'PY'
import statistics, sys
# Each row: update seconds, kB, cpu; the same for curl; the same for the
# update program's baseline run (check only, nothing downloaded).
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
mb = 100
med = statistics.median
for name, o in (("update check, download and verify", 0), ("plain loopback copy (curl)       ", 3)):
    print("%s: %7.1f MB/s  peak %6.1f MB  cpu %.2f s" % (
        name, med([mb / r[o] for r in rows]), med([r[o + 1] for r in rows]) / 1024,
        med([r[o + 2] for r in rows])))
base_kb = med([r[7] for r in rows])
print("update program without a download:  peak %6.1f MB (its libraries); the download adds %.1f MB" % (
    base_kb / 1024, (med([r[1] for r in rows]) - base_kb) / 1024))
print("ratio (update / copy), median of pairs: throughput %.2f  peak memory %.1f  cpu %.2f" % (
    med([r[3] / r[0] for r in rows]), med([r[1] / r[4] for r in rows]), med([r[2] / max(r[5], 0.01) for r in rows])))
PY
