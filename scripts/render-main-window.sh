#!/usr/bin/env bash
# Renders the main window offscreen to a PNG (default docs/main-window.png).
#   scripts/render-main-window.sh [--scale FACTOR] [OUTPUT.PNG]
# BUILD_DIR names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
scale=1
if [ "${1:-}" = "--scale" ]; then
  scale=${2:?--scale needs a factor}
  shift 2
fi
output=${1:-docs/main-window.png}
build=${BUILD_DIR:-build}

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target render_main_window >/dev/null
mkdir -p "$(dirname "$output")"
QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR="$scale" "$build/render_main_window" "$output"
echo "wrote $output"
