#!/usr/bin/env bash
# Runs every benchmark against the plain build.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in build/bench/codec/codec_bench build/panel_bench; do
  echo "== $b"; "$b"
done
echo "== start-up"
python3 bench/startup/startup_bench.py build/tarvik build/tarvik-codec build/bench/startup/bare-dialog
echo "== text panel"
python3 bench/text/text_bench.py build/tarvik-text build/tarvik-codec build/bench/text/bare-window \
  build/bench/text/text_key_bench build/panel_bench
