#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# xfsprogs: the crash test saves onto an XFS file system of its own and shuts it down.
bash scripts/setup.sh xfsprogs
cmake --preset ci
cmake --build --preset ci
ctest --preset ci
