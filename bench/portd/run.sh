#!/usr/bin/env bash
# The port service benchmarks: starts tarvik-portd on a scratch virtual chip
# (as root: it settles into its own user), then runs portd_bench, and the
# lock thread's figures through the service (bench/codec's lock_bench), as
# uid 1000 in the service's group, without capabilities. The service sees an
# /etc of its own (an overlay) that gives a third member, uid 54323, the
# subordinate uids 300000 on, as a member with rootless containers has. For
# the paced round trips the service is pinned to the last CPU, beside the
# bare echo's server.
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

mkdir "$work/etc" "$work/etc-work"
unshare --mount --propagation private sh -c \
  'mount -t overlay overlay -o lowerdir=/etc,upperdir="$0",workdir="$1" /etc && echo 54323:300000:65536 >/etc/subuid
   shift; exec "$@"' "$work/etc" "$work/etc-work" \
  "$portd" --socket "$work/portd.sock" --backend virtual --state "$work/chip.state" --config "$work/none" \
  2>"$work/portd.log" &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/portd.sock" ] && break; sleep 0.05; done
chown 1000 "$work/chip.state"  # the benchmark, as uid 1000, maps the same chip for its trace

audio=$(getent group audio | cut -d: -f3)
as_user() {
  setpriv --reuid=1000 --regid=1000 --groups="$audio" --inh-caps=-all --ambient-caps=-all -- \
    env TARVIK_PORTD_SOCKET="$work/portd.sock" TARVIK_VIRTUAL_CODEC="$work/chip.state" "$@"
}
commit=$(git -C "$(dirname "$0")" rev-parse --short HEAD 2>/dev/null || echo unknown)
as_user "$bench" write
cpus=$(nproc)
if [ "$cpus" -ge 2 ]; then
  taskset -apc $((cpus - 1)) "${pids[0]}" >/dev/null
  as_user "$bench" paced $((cpus - 1)) $((cpus - 2))
  taskset -apc 0-$((cpus - 1)) "${pids[0]}" >/dev/null
fi
lock_bench=$(dirname "$bench")/../codec/lock_bench
as_user "$lock_bench" rewrite "$commit"
as_user "$lock_bench" cpu "$commit" "${pids[0]}"
"$(dirname "$bench")/flood_bench" "$work/portd.sock" "${pids[0]}" "$commit"
