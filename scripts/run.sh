#!/usr/bin/env bash
# Builds the program and starts it. Without a display it runs under xvfb-run.
set -euo pipefail
cd "$(dirname "$0")/.."
extra=()
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then extra=(xvfb xauth); fi
bash scripts/setup.sh "${extra[@]}"
cmake --preset dev
cmake --build --preset dev --target morvanev2
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: starting under xvfb-run (the window is not visible)."
  exec xvfb-run -a build/dev/app/morvanev2 "$@"
fi
exec build/dev/app/morvanev2 "$@"
