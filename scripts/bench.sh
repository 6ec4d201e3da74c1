#!/usr/bin/env bash
# Runs every benchmark against the plain build. The slider step is measured
# beside the build of BENCH_BEFORE (a commit; default the one before levels
# and accessible names were added), the lock thread facing a held chip lock
# beside BENCH_LOCK_BEFORE (default the one before its waiters slept on a
# futex); each is built apart in build/bench-before.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== codec and lock thread"
bash bench/codec/run.sh build
echo "== build/panel_bench"
build/panel_bench

# Prints the build folder of a commit, building the given targets there first if need be.
build_before() {  # commit, target...
  local commit=$1; shift
  local before=build/bench-before/$commit
  if [ ! -x "$before/build/$1" ]; then
    echo "== building $commit for comparison in $before" >&2
    rm -rf "$before" && mkdir -p "$before/src"
    git archive "$commit" | tar -x -C "$before/src"
    cmake -S "$before/src" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$before/build" -j "$(nproc)" --target "$@" >/dev/null
  fi
  echo "$before/build"
}

before=$(build_before "${BENCH_BEFORE:-641e836}" tarvik tarvik-codec)
echo "== slider step"
/usr/bin/python3 bench/panel/slider_step_bench.py "before=$before" "after=build"
echo "== start-up"
/usr/bin/python3 bench/startup/startup_bench.py build/tarvik build/bench/startup/bare-dialog build/bench/startup/plain-dialog
echo "== port service"
bash bench/portd/run.sh build/tarvik-portd build/bench/portd/portd_bench
echo "== text panel"
/usr/bin/python3 bench/text/text_bench.py build/tarvik-text build/tarvik-codec build/bench/text/bare-window \
  build/bench/text/text_key_bench build/panel_bench
echo "== the lock thread while another process keeps the chip's lock"
lock_before=$(build_before "${BENCH_LOCK_BEFORE:-edbe62b}" tarvik-text)
/usr/bin/python3 bench/codec/lock_wait_bench.py build/bench/codec/lock_holder "before=$lock_before" "after=build"
