#!/usr/bin/env bash
# Boots ROOT, a Debian 12 with systemd and the packages installed, as a
# container (systemd-nspawn -b; every change it makes stays in memory and
# goes with it) and checks the port service as a user meets it: its socket
# listening from boot, the service started on the first connection, on the
# virtual backend (a drop-in), serving a member of audio and refusing anyone
# else; its sandbox's exposure; and, once stopped, the socket gone and the
# clients on the ports directly. The container is always stopped.
# usage: scripts/booted-service-test.sh ROOT
set -eEuo pipefail
root=$(cd "$1" && pwd)
machine=tarvik-test-$$
boot_log=$(mktemp)
deadline=60  # seconds, for the boot and for each command in the container

step="start"
trap '[ "$BASH_SUBSHELL" -gt 0 ] || echo "booted-service-test: failed at: $step (line $LINENO: $BASH_COMMAND)" >&2' ERR
begin() { step=$*; echo "== $*"; }
fail() { echo "booted-service-test: $step: $*" >&2; exit 1; }

nspawn=""
stop_container() {
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    kill -TERM "$nspawn" 2>/dev/null || true  # the container halts
    for _ in $(seq 200); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$nspawn" 2>/dev/null || true
    wait "$nspawn" 2>/dev/null || true
  fi
  nspawn=""
  rm -rf "/run/systemd/nspawn/propagate/$machine"
}
finish() {
  local status=$?
  stop_container
  [ "$status" -eq 0 ] || { echo "-- the container's console:" >&2; tail -n 20 "$boot_log" >&2; }
  rm -f "$boot_log"
}
trap finish EXIT

command -v systemd-nspawn >/dev/null || fail "systemd-nspawn not found (make deps installs systemd-container)"
[ -x "$root/lib/systemd/systemd" ] || fail "$root has no systemd"

begin "boot $root as container $machine"
# Without a systemd on the host: no registration, no scope of its own.
systemd-nspawn --quiet --boot --directory="$root" --machine="$machine" --register=no --keep-unit \
  --volatile=overlay </dev/null >"$boot_log" 2>&1 &
nspawn=$!
# The container's systemd: nspawn's child, found in /proc (procps is not needed).
systemd_child_of() {  # PID
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    fields=(${line##*) })
    if [ "${fields[1]}" = "$1" ] && [ "$(cat "${stat%stat}comm" 2>/dev/null)" = systemd ]; then
      stat=${stat#/proc/}; echo "${stat%/stat}"; return
    fi
  done
}
leader=""
for _ in $(seq $((deadline * 10))); do
  leader=$(systemd_child_of "$nspawn")
  [ -n "$leader" ] && break
  kill -0 "$nspawn" 2>/dev/null || fail "systemd-nspawn ended"
  sleep 0.1
done
[ -n "$leader" ] || fail "no systemd in the container after ${deadline}s"

# --root and --wd: the container's own root even where this runs in a chroot,
# whose mounts hide it from the namespace's.
in_container() {
  timeout "$deadline" nsenter --target "$leader" --all --root --wd -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
# A user's view: the hardware backend, through the default socket.
as_user() {  # USER COMMAND...
  local user=$1; shift
  in_container setpriv --reuid="$user" --regid="$user" --init-groups -- env TARVIK_PORTS=hardware "$@"
}
# Up once systemd says so (its bus appears a moment after it starts).
state=""
for _ in $(seq $((deadline * 5))); do
  state=$(in_container systemctl is-system-running 2>/dev/null || true)
  case $state in running | degraded) break ;; esac
  kill -0 "$nspawn" 2>/dev/null || fail "the container ended"
  sleep 0.2
done
case $state in
  running) ;;
  degraded) echo "(degraded: $(in_container systemctl --failed --plain --no-legend | cut -d' ' -f1 | tr '\n' ' '))" ;;
  *) fail "the system did not come up in ${deadline}s: ${state:-no answer}" ;;
esac

begin "the socket listens from boot; the service waits for a client"
[ "$(in_container systemctl is-enabled tarvik-portd.socket)" = enabled ] || fail "the socket is not enabled"
in_container systemctl is-active --quiet tarvik-portd.socket || fail "the socket is not listening"
! in_container systemctl is-active --quiet tarvik-portd.service || fail "the service runs before any client"
[ "$(in_container stat -c '%U:%G %a' /run/tarvik/portd.sock)" = "root:audio 660" ] ||
  fail "/run/tarvik/portd.sock: $(in_container stat -c '%U:%G %a' /run/tarvik/portd.sock)"
in_container systemd-analyze verify tarvik-portd.socket tarvik-portd.service >/dev/null 2>&1 ||
  fail "systemd-analyze verify: $(in_container systemd-analyze verify tarvik-portd.socket tarvik-portd.service 2>&1)"

begin "a member of audio sets and reads a register through the socket (virtual backend)"
in_container mkdir -p /etc/systemd/system/tarvik-portd.service.d
printf '[Service]\nExecStart=\nExecStart=/usr/sbin/tarvik-portd --backend virtual --state /tmp/codec.state\n' |
  in_container tee /etc/systemd/system/tarvik-portd.service.d/virtual.conf >/dev/null
in_container systemctl daemon-reload
in_container useradd --create-home --groups audio member
in_container useradd --create-home outsider
as_user member tarvik-codec set 6 0x11
[ "$(as_user member tarvik-codec get 6)" = 0x11 ] || fail "the member read back $(as_user member tarvik-codec get 6)"
as_user member tarvik-codec dump | grep -q '^I6  DAC left   0x11 ' || fail "dump does not show I6 as set"
in_container systemctl is-active --quiet tarvik-portd.service || fail "the first connection did not start the service"
in_container journalctl -u tarvik-portd.service --no-pager -o cat | grep -q 'serving pairs at .* (virtual backend)' ||
  fail "no start line in the journal: $(in_container journalctl -u tarvik-portd.service --no-pager -o cat)"
# Its own user, at SCHED_FIFO 1: the sandbox leaves the priority systemd set.
pid=$(in_container systemctl show --property=MainPID --value tarvik-portd.service)
[ "$(in_container stat -c %U "/proc/$pid")" = tarvik-portd ] || fail "the service does not run as tarvik-portd"
in_container chrt -p "$pid" | grep -q 'SCHED_FIFO' || fail "the service is not at SCHED_FIFO: $(in_container chrt -p "$pid")"
! in_container journalctl -u tarvik-portd.service --no-pager -o cat | grep 'no real-time priority' ||
  fail "the service took the priority systemd gave it for none"
out=$(as_user outsider tarvik-codec get 6 2>&1) && fail "a user outside audio was served"
grep -q 'Permission denied' <<<"$out" || fail "the outsider was told: $out"

begin "the service's sandbox"
exposure=$(in_container systemd-analyze security tarvik-portd.service | sed -n 's/^→ Overall exposure level for tarvik-portd.service: //p')
echo "systemd-analyze security: $exposure"
case $exposure in 0.* | 1.* | 2.0*) ;; *) fail "exposure $exposure, more than 2.0" ;; esac

begin "stopped, the socket goes and clients use the ports directly"
in_container systemctl stop tarvik-portd.socket tarvik-portd.service
! in_container test -e /run/tarvik/portd.sock || fail "the socket is left behind"
out=$(as_user member tarvik-codec get 6 2>&1) && fail "a member without CAP_SYS_RAWIO read the ports: $out"
[ "$(wc -l <<<"$out")" -eq 1 ] || fail "more than one line: $out"
case $out in
  "tarvik: no access to I/O ports 0x534-0x535: port service"*) fail "still through the service: $out" ;;
  "tarvik: no access to I/O ports 0x534-0x535: "*) ;;
  *) fail "tarvik-codec said: $out" ;;
esac

begin "stop the container"
stop_container
echo "the port service started from its socket and served a member of audio in a booted Debian 12"
