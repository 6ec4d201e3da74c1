#!/usr/bin/env bash
# Renders resources/icon/tarvik.svg to PNGs: the window icon's four sizes
# (icon/tarvik-N.png, embedded in the program) and the sizes the hicolor icon
# theme lists (icon/hicolor/tarvik-N.png, installed).
# The PNGs are committed; run this only after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/../resources/icon"
if ! command -v rsvg-convert >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -qq --no-install-recommends librsvg2-bin >/dev/null
  else echo "make-icons: run: sudo apt-get install -y --no-install-recommends librsvg2-bin" >&2; exit 1; fi
fi
render() {  # folder, sizes...
  local folder=$1 size; shift
  mkdir -p "$folder"
  for size in "$@"; do
    rsvg-convert -w "$size" -h "$size" tarvik.svg -o "$folder/tarvik-$size.png"
  done
}
render . 16 20 32 40
render hicolor 16 22 24 32 48 64 128 256
