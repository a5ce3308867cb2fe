#!/usr/bin/env bash
# Cross-builds the library and its portable tests for 64-bit Windows with MinGW-w64 and runs them
# under Wine (the "windows" preset; GoogleTest is built from Debian's source with the same toolchain).
# The dialog is not built: Debian has no Qt for Windows.
set -euo pipefail
cd "$(dirname "$0")/.."
# g++-mingw-w64-x86-64-posix: x86_64-w64-mingw32-g++-posix, whose std::thread the transform needs.
bash scripts/setup.sh g++-mingw-w64-x86-64-posix wine64 googletest
wine_dir=/usr/lib/wine
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
# MORVANE_JOBS=<n> runs at most n build and test jobs at once (by default the presets' own).
jobs=(${MORVANE_JOBS:+-j "$MORVANE_JOBS"})
cmake --preset windows
cmake --build --preset windows "${jobs[@]}"
# One Wine server serves the whole run instead of starting and stopping around each test program
# (it fails only when one already runs for this prefix). Wine's first start creates the prefix, which
# takes far longer than a test: done once here, before ctest's clock runs.
mkdir -p "$WINEPREFIX"
"$wine_dir/wineserver" --persistent || true
trap '"$wine_dir/wineserver" --kill || true' EXIT
"$wine_dir/wine64" wineboot --init >/dev/null 2>&1
ctest --preset windows "${jobs[@]}"
