#!/usr/bin/env bash
# Builds the fuzz targets (preset "fuzz") and runs each for a bounded time
# (seconds, default 30) from seeds made now; any crash, leak, timeout or
# sanitizer report fails the run.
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
status=0
for target in "$bin"/fuzz_*; do
  name=$(basename "$target")
  kind=${name#fuzz_asn1_}
  corpus=build/fuzz/corpus/$name
  rm -rf "$corpus" && mkdir -p "$corpus"
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ \
       -print_final_stats=1 "$corpus" "$seeds/$kind" > "build/fuzz/$name.log" 2>&1; then
    tail -n 60 "build/fuzz/$name.log"
    echo "fuzz: $name failed (log: build/fuzz/$name.log)"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "build/fuzz/$name.log" || true
  fi
done
exit $status
