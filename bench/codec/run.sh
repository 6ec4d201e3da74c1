#!/usr/bin/env bash
# The lock thread's benchmarks that need no port service: its sleep against a
# bare loop under 14 busy loops, then its wake-ups with nothing locked; as a
# user without privileges (uid 65534, no capabilities, RLIMIT_RTPRIO 0; run by
# root, setpriv and prlimit make it so). bench/portd/run.sh runs the figures through the service.
# usage: bench/codec/run.sh BUILD_DIR
set -euo pipefail
build=${1:-build}
bench=$build/bench/codec
commit=$(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)

unprivileged=()
if [ "$(id -u)" -eq 0 ]; then
  unprivileged=(setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --ambient-caps=-all
                --bounding-set=-all --no-new-privs -- prlimit --rtprio=0:0 --)
fi
loops=()
cleanup() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 14); do sh -c 'while :; do :; done' & loops+=($!); done
env -u TARVIK_PORTS "${unprivileged[@]}" "$bench/lock_bench" lateness "$commit" 2> >(uniq >&2)
cleanup
loops=()
env -u TARVIK_PORTS "${unprivileged[@]}" "$bench/lock_bench" idle "$commit" 2> >(uniq >&2)
