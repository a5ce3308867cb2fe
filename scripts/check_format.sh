#!/usr/bin/env bash
# Fails when a tracked C++ source drifts from the committed .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh clang-format
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror
echo "clang-format: no drift"
