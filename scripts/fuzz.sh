#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
bash scripts/setup.sh clang libclang-rt-14-dev
cmake --preset fuzz
cmake --build --preset fuzz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in fuzz_table_reading fuzz_number_format fuzz_operations; do
  mkdir -p "$work/$target"
  cp tests/fuzz/corpus/* "$work/$target/"
  echo "== $target: $seconds s"
  # -max_len keeps the transform's quadratic work small per input.
  build/fuzz/tests/fuzz/$target -max_total_time="$seconds" -max_len=4096 -timeout=20 -artifact_prefix="$work/" \
    -print_final_stats=1 "$work/$target" 2>"$work/$target.log" || { tail -50 "$work/$target.log"; exit 1; }
  grep -E 'stat::number_of_executed_units|Done' "$work/$target.log" | tr '\n' ' '; echo
done
echo "fuzzing: no findings"
