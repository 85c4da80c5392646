#!/usr/bin/env bash
# Runs every fuzz target for longer than the test run does.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]      (default 600)
# New inputs are kept in build-fuzz/corpus/<target>; findings land in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
./scripts/deps.sh
cmake --preset fuzz >/dev/null
cmake --build build-fuzz --target fuzzers
for fuzzer in build-fuzz/bin/*_fuzz; do
  name=$(basename "$fuzzer" _fuzz)
  mkdir -p "build-fuzz/corpus/$name"
  echo "== $name for $seconds s"
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix=build-fuzz/ \
    "build-fuzz/corpus/$name" "fuzz/corpus/$name" 2>&1 | grep -E '^(stat::|#[0-9]+.*DONE|==|SUMMARY)' || true
done
