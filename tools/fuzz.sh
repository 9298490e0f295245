#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/) with clang into build-fuzz/ and
# runs each for a fixed time from its seed corpus and kept regression inputs.
# Any crash, broken check, leak, time-out (10 s for one input) or memory-limit
# hit (one allocation above 128 MB, or 2 GB resident) fails the run. Prints one
# line per target with its executions per second and its final coverage.
#
#   bash tools/fuzz.sh [--seconds N] [--jobs N] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
jobs=$(nproc)
while (($#)); do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) break ;;
  esac
done

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELNOR_TESTS=OFF -DVELNOR_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz_targets

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
fi

runs=build-fuzz/fuzz-runs
rm -rf "$runs"
mkdir -p "$runs"

run_target() {
  local name=$1 dir=$runs/$1
  mkdir -p "$dir/corpus"
  local inputs=("$dir/corpus" "tests/fuzz/corpus/$name")
  [ -d "tests/fuzz/regressions/$name" ] && inputs+=("tests/fuzz/regressions/$name")
  local status=0
  UBSAN_OPTIONS=print_stacktrace=1 "build-fuzz/tests/fuzz/fuzz_$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=128 \
    -print_final_stats=1 -artifact_prefix="$dir/" "${inputs[@]}" >"$dir/log" 2>&1 || status=$?
  echo "$status" >"$dir/status"
}
export -f run_target
export runs seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target {}'

failed=0
passed=0
for name in "${targets[@]}"; do
  dir=$runs/$name
  log=$dir/log
  exec_s=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(grep -o 'DONE *cov: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
  if [ "$(cat "$dir/status")" = 0 ]; then
    echo "fuzz $name: passed, ${exec_s:-?} exec/s, cov: ${cov:-?}"
    passed=$((passed + 1))
    continue
  fi
  failed=$((failed + 1))
  fault=$(grep -o -m1 -E 'fuzz check failed|ERROR: libFuzzer: timeout|out-of-memory \(malloc\([0-9]+\)\)|out-of-memory \(used: [^)]*\)|ERROR: LeakSanitizer: detected memory leaks|ERROR: AddressSanitizer: [a-z-]*|runtime error|ERROR: libFuzzer: deadly signal' "$log" || echo "exit $(cat "$dir/status")")
  echo "fuzz $name: FAILED ($fault), ${exec_s:-?} exec/s; input: $(ls "$dir"/{crash,leak,timeout,oom}-* 2>/dev/null | head -1)"
  tail -n 40 "$log" | sed "s/^/  $name| /"
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
