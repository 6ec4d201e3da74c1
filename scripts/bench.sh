#!/usr/bin/env bash
# Runs every benchmark against the plain build. The slider step is measured
# beside the build of BENCH_BEFORE (a commit; default the one before levels
# and accessible names were added), built apart in build/bench-before.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in build/bench/codec/codec_bench build/panel_bench; do
  echo "== $b"; "$b"
done

before_commit=${BENCH_BEFORE:-641e836}
before=build/bench-before/$before_commit
if [ ! -x "$before/build/tarvik" ]; then
  echo "== building $before_commit for comparison in $before"
  rm -rf "$before" && mkdir -p "$before/src"
  git archive "$before_commit" | tar -x -C "$before/src"
  cmake -S "$before/src" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$before/build" -j "$(nproc)" --target tarvik tarvik-codec >/dev/null
fi
echo "== slider step"
/usr/bin/python3 bench/panel/slider_step_bench.py "before=$before/build" "after=build"
echo "== start-up"
/usr/bin/python3 bench/startup/startup_bench.py build/tarvik build/bench/startup/bare-dialog build/bench/startup/plain-dialog
echo "== port service"
bash bench/portd/run.sh build/tarvik-portd build/bench/portd/portd_bench
echo "== text panel"
/usr/bin/python3 bench/text/text_bench.py build/tarvik-text build/tarvik-codec build/bench/text/bare-window \
  build/bench/text/text_key_bench build/panel_bench
