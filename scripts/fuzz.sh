#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan, the library instrumented for coverage) and runs each
# for a bounded time from the shipped corpus with the table dictionary, printing its final coverage.
# A finding is kept in build/fuzz/findings/ and shown before the script fails.
# Usage: scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
bash scripts/setup.sh clang libclang-rt-14-dev
cmake --preset fuzz
cmake --build --preset fuzz
findings=build/fuzz/findings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets' own scratch folders go inside $work, so nothing stays in /tmp even after a crash.
export TMPDIR="$work"
for target in fuzz_table_reading fuzz_number_format fuzz_operations; do
  mkdir -p "$work/$target" "$work/$target-artifacts"
  cp tests/fuzz/corpus/* "$work/$target/"
  echo "== $target: $seconds s"
  # -max_len keeps the transform's quadratic work small per input.
  status=0
  build/fuzz/tests/fuzz/$target -max_total_time="$seconds" -max_len=4096 -timeout=20 \
    -dict=tests/fuzz/tables.dict -artifact_prefix="$work/$target-artifacts/" -print_final_stats=1 \
    "$work/$target" 2>"$work/$target.log" || status=$?
  coverage=$(grep -oE 'cov: [0-9]+' "$work/$target.log" | tail -1 | grep -oE '[0-9]+' || echo "?")
  echo "$target: final coverage $coverage, $(grep -oE 'stat::number_of_executed_units: [0-9]+' "$work/$target.log" || echo 'no stats')"
  if ((status != 0)); then
    tail -50 "$work/$target.log"
    mkdir -p "$findings"
    for artifact in "$work/$target-artifacts"/*; do
      [ -e "$artifact" ] || continue
      kept="$findings/$target-$(basename "$artifact")"
      cp "$artifact" "$kept"
      echo "finding kept: $(pwd)/$kept ($(stat -c %s "$kept") bytes), first bytes:"
      od -A x -t x1z -N 256 "$kept"
    done
    echo "fuzzing: $target failed (exit status $status)"
    exit 1
  fi
done
echo "fuzzing: no findings"
