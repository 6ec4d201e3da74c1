#!/usr/bin/env bash
# Runs every benchmark against the plain build. Each one is headed by a line
# naming it and its command, and prints its figures in the lines
# bench/report.py reads (bench/README.md). The slider step is measured beside
# the build of BENCH_BEFORE (a commit; default the one before levels and
# accessible names were added) and of BENCH_START (default the one the
# work on the grooves' fills and the partial redraw began from), the text
# panel's step beside the latter, the lock thread facing a held chip lock
# beside BENCH_LOCK_BEFORE (default the one before its waiters slept on a
# futex); each is built apart in build/bench-before. A benchmark that fails
# is named, the others still run, and the exit status is 1.
set -uo pipefail
cd "$(dirname "$0")/.."
py=/usr/bin/python3
failed=()

# The page of figures is what a run writes: a change to it alone leaves the tree clean.
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD -- . ':(exclude)docs/benchmarks.md' 2>/dev/null || commit="$commit-dirty"
echo "commit: $commit"
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1), Linux $(uname -r)"
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC')"

bench() {  # name, command...
  local name=$1; shift
  echo "bench: $name | $*"
  "$@" || { echo "bench failed: $name | exit $?"; failed+=("$name"); }
}

# Prints the build folder of a commit, building the given targets there first if need be.
build_before() {  # commit, target...
  local commit=$1; shift
  local before=build/bench-before/$commit
  if [ ! -x "$before/build/$1" ]; then
    echo "== building $commit for comparison in $before" >&2
    rm -rf "$before" && mkdir -p "$before/src"
    git archive "$commit" | tar -x -C "$before/src"
    cmake -S "$before/src" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null &&
      cmake --build "$before/build" -j "${JOBS:-$(nproc)}" --target "$@" >/dev/null || return 1
  fi
  echo "$before/build"
}

bench codec $py bench/gbench_figures.py --aim "BM_CodecWrite=≤ 100" build/bench/codec/codec_bench
bench lock bash bench/codec/run.sh build
bench direct-lock build/bench/codec/direct_lock_bench "$(git rev-parse --short HEAD 2>/dev/null || echo unknown)"
bench panel $py bench/gbench_figures.py --aim "SliderMoveWithBoth=≤ 5" build/panel_bench
start=$(build_before "${BENCH_START:-c929894}" tarvik tarvik-text tarvik-codec) ||
  { echo "bench failed: slider-step | the build of ${BENCH_START:-c929894}"; failed+=(slider-step); start=; }
if before=$(build_before "${BENCH_BEFORE:-641e836}" tarvik tarvik-codec); then
  [ -z "$start" ] || bench slider-step $py bench/panel/slider_step_bench.py "before=$before" "start=$start" \
    "after=build" "after/start=≤ 0.75"
else
  echo "bench failed: slider-step | the build of ${BENCH_BEFORE:-641e836}"; failed+=(slider-step)
fi
bench startup $py bench/startup/startup_bench.py build/tarvik build/bench/startup/bare-dialog \
  build/bench/startup/plain-dialog
bench portd bash bench/portd/run.sh build/tarvik-portd build/bench/portd/portd_bench
bench text $py bench/text/text_bench.py build build/bench/text/bare-window $start
bench follow $py bench/text/follow_bench.py build
if lock_before=$(build_before "${BENCH_LOCK_BEFORE:-edbe62b}" tarvik-text); then
  bench lock-wait $py bench/codec/lock_wait_bench.py build/bench/codec/lock_holder "before=$lock_before" "after=build"
else
  echo "bench failed: lock-wait | the build of ${BENCH_LOCK_BEFORE:-edbe62b}"; failed+=(lock-wait)
fi

[ ${#failed[@]} -eq 0 ] || { echo "benchmarks failed: ${failed[*]}"; exit 1; }
