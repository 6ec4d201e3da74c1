#!/usr/bin/env bash
# Runs every benchmark against the plain build.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in build/bench/codec/codec_bench build/panel_bench; do
  echo "== $b"; "$b"
done
echo "== start-up"
python3 bench/startup/startup_bench.py build/tarvik build/tarvik-codec build/bench/startup/bare-dialog
echo "== port service"
bash bench/portd/run.sh build/tarvik-portd build/bench/portd/portd_bench
