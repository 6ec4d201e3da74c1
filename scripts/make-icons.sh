#!/usr/bin/env bash
# Renders resources/icon/tarvik.svg to the PNG sizes the window uses.
# The PNGs are committed; run this only after changing the SVG.
set -euo pipefail
cd "$(dirname "$0")/../resources/icon"
if ! command -v rsvg-convert >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then apt-get install -y -qq librsvg2-bin >/dev/null
  else echo "make-icons: run: sudo apt-get install -y librsvg2-bin" >&2; exit 1; fi
fi
for size in 16 20 32 40; do
  rsvg-convert -w "$size" -h "$size" tarvik.svg -o "tarvik-$size.png"
done
