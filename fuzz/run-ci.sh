#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz") and runs each for a bounded time
# (seconds, default 30) from seeds made now, four targets at a time; any
# crash, leak, timeout or sanitizer report fails the run.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-30}
cd "$top"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
bin=build/fuzz/bin
seeds=build/fuzz/seeds
bash fuzz/make-seeds.sh "$seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local target=$1 name kind corpus log
  name=$(basename "$target")
  kind=${name#fuzz_}
  kind=${kind#asn1_}
  corpus=build/fuzz/corpus/$name
  log=build/fuzz/$name.log
  rm -rf "$corpus" && mkdir -p "$corpus"
  if "$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ \
       -print_final_stats=1 "$corpus" "$seeds/$kind" > "$log" 2>&1; then
    echo "== $name (${seconds}s): ok, $(awk '/^stat::number_of_executed_units/ {print $2}' "$log") inputs"
  else
    tail -n 60 "$log"
    echo "fuzz: $name failed (log: $log)"
    return 1
  fi
}
export -f run_one
export seconds seeds
ls "$bin"/fuzz_* | xargs -P 4 -I{} bash -c 'run_one "$1"' _ {}
