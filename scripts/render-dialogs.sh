#!/usr/bin/env bash
# Renders the Settings and About dialogs offscreen to settings.png and
# about.png (default in docs/).
#   scripts/render-dialogs.sh [--scale FACTOR] [OUTPUT_DIR]
# BUILD_DIR names the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
scale=1
if [ "${1:-}" = "--scale" ]; then
  scale=${2:?--scale needs a factor}
  shift 2
fi
output=${1:-docs}
build=${BUILD_DIR:-build}

cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target render_dialogs >/dev/null
mkdir -p "$output"
QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR="$scale" "$build/render_dialogs" "$output"
