#!/usr/bin/env bash
# The port service benchmarks: starts tarvik-portd on a scratch virtual chip
# (as root: it settles into its own user), then runs portd_bench as uid 1000
# in the service's group. The period benchmark runs with 14 busy loops on
# the machine and the lock thread's priority granted through CAP_SYS_NICE as
# an ambient capability (the SCHED_FIFO path of RaiseThreadPriority).
# usage: bench/portd/run.sh TARVIK_PORTD PORTD_BENCH
set -euo pipefail
portd=$1 bench=$2
if [ "$(id -u)" -ne 0 ]; then echo "portd bench: needs root (to start the service and become uid 1000); skipped"; exit 0; fi
work=$(mktemp -d)
chmod 0755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

"$portd" --socket "$work/portd.sock" --backend virtual --state "$work/chip.state" --config "$work/none" \
  2>"$work/portd.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/portd.sock" ] && break; sleep 0.05; done
chown 1000 "$work/chip.state"  # the benchmark, as uid 1000, maps the same chip for its trace

audio=$(getent group audio | cut -d: -f3)
as_user() {
  setpriv --reuid=1000 --regid=1000 --groups="$audio" --inh-caps=+sys_nice --ambient-caps=+sys_nice -- \
    env TARVIK_PORTD_SOCKET="$work/portd.sock" TARVIK_VIRTUAL_CODEC="$work/chip.state" "$@"
}
as_user "$bench" write
commit=$(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)
"$(dirname "$bench")/flood_bench" "$work/portd.sock" "${pids[0]}" "$commit"
for _ in $(seq 14); do sh -c 'while :; do :; done' & pids+=($!); done
as_user "$bench" period
