#!/usr/bin/env bash
# Boots ROOT, a Debian 12 with systemd and the packages installed, as a
# container (systemd-nspawn -b; every change it makes stays in memory and
# goes with it, but for the units' settings and the services' state folders,
# which a reboot keeps) and checks the port service as a user meets it: its
# socket listening from boot, the service started on the first connection,
# on the virtual backend (a drop-in), serving a member of audio and refusing
# anyone else; its sandbox's exposure; the mixer state's unit enabled,
# started (restore) and stopped (store), then stored at shutdown and
# restored at the next boot; once stopped, the socket gone and the clients
# on the ports directly; and the packages removed and purged, the mixer
# state stored as they go and nothing of theirs left. The container is
# always stopped.
# usage: scripts/booted-service-test.sh ROOT
set -eEuo pipefail
root=$(cd "$1" && pwd)
machine=tarvik-test-$$
boot_log=$(mktemp)
persist=$(mktemp -d)
deadline=60  # seconds, for the boot and for each command in the container

step="start"
trap '[ "$BASH_SUBSHELL" -gt 0 ] || echo "booted-service-test: failed at: $step (line $LINENO: $BASH_COMMAND)" >&2' ERR
begin() { step=$*; echo "== $*"; }
fail() { echo "booted-service-test: $step: $*" >&2; exit 1; }

nspawn=""
# Fails where the container did not halt by itself within 20 s.
stop_container() {
  local halted=true
  if [ -n "$nspawn" ] && kill -0 "$nspawn" 2>/dev/null; then
    kill -TERM "$nspawn" 2>/dev/null || true  # the container halts
    for _ in $(seq 200); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$nspawn" 2>/dev/null && halted=false
    kill -KILL "$nspawn" 2>/dev/null || true
    wait "$nspawn" 2>/dev/null || true
  fi
  nspawn=""
  rm -rf "/run/systemd/nspawn/propagate/$machine"
  $halted
}
finish() {
  local status=$?
  stop_container || true
  [ "$status" -eq 0 ] || { echo "-- the container's console:" >&2; tail -n 20 "$boot_log" >&2; }
  rm -rf "$boot_log" "$persist"
}
trap finish EXIT

command -v systemd-nspawn >/dev/null || fail "systemd-nspawn not found (make deps installs systemd-container)"
[ -x "$root/lib/systemd/systemd" ] || fail "$root has no systemd"
# What a reboot keeps: the admin's unit settings (enabled units, drop-ins) and
# the state folders of units with a dynamic user.
cp -a "$root/etc/systemd/system" "$persist/system"
mkdir -m 0700 "$persist/private"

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

boot() {
  begin "boot $root as container $machine"
  # Without a systemd on the host: no registration, no scope of its own.
  systemd-nspawn --quiet --boot --directory="$root" --machine="$machine" --register=no --keep-unit \
    --volatile=overlay --bind="$persist/system:/etc/systemd/system" --bind="$persist/private:/var/lib/private" \
    </dev/null >>"$boot_log" 2>&1 &
  nspawn=$!
  leader=""
  for _ in $(seq $((deadline * 10))); do
    leader=$(systemd_child_of "$nspawn")
    [ -n "$leader" ] && break
    kill -0 "$nspawn" 2>/dev/null || fail "systemd-nspawn ended"
    sleep 0.1
  done
  [ -n "$leader" ] || fail "no systemd in the container after ${deadline}s"
  # Up once systemd says so (its bus appears a moment after it starts).
  local state=""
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
}
boot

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

begin "the mixer state: tarvik-restore.service enabled, started (restore) and stopped (store)"
state_file=/var/lib/tarvik/mixer.state
[ "$(in_container systemctl is-enabled tarvik-restore.service || true)" = disabled ] ||
  fail "the unit is enabled before anyone enabled it"
in_container systemd-analyze verify tarvik-restore.service >/dev/null 2>&1 ||
  fail "systemd-analyze verify: $(in_container systemd-analyze verify tarvik-restore.service 2>&1)"
in_container systemctl enable --quiet tarvik-restore.service
in_container systemctl start tarvik-restore.service
in_container systemctl is-active --quiet tarvik-restore.service || fail "the unit failed without a file to restore"
said=""
for _ in $(seq $((deadline * 5))); do  # the journal takes the line a moment after the unit is done
  said=$(in_container journalctl -u tarvik-restore.service --no-pager -o cat)
  grep -q "tarvik-codec: $state_file: no such file; nothing restored" <<<"$said" && break
  sleep 0.2
done
grep -q "no such file; nothing restored" <<<"$said" || fail "the first start did not say there was no file: $said"
as_user member tarvik-codec set 6 0x2a
as_user member tarvik-codec set 26 0x25
in_container systemctl stop tarvik-restore.service
stored=$(in_container cat "$state_file") || fail "stop stored no $state_file"
grep -qx 'BasePort=534' <<<"$stored" && grep -qx 'DACLeft=2a' <<<"$stored" && grep -qx 'Mono=25' <<<"$stored" ||
  fail "$state_file holds: $stored"
# The unit's own user, never root, owns the folder and the file, which is private.
owners() { in_container stat -c '%u' /var/lib/private/tarvik; in_container stat -c '%u %a' "/var/lib/private/tarvik/mixer.state"; }
read -r -d '' folder_uid file_uid file_mode < <(owners) || true
[ "$folder_uid" != 0 ] && [ "$file_uid" = "$folder_uid" ] && [ "$file_mode" = 600 ] ||
  fail "the folder's uid $folder_uid, the file's uid $file_uid and mode $file_mode"
as_user member tarvik-codec set 6 0x01
in_container systemctl start tarvik-restore.service
[ "$(as_user member tarvik-codec get 6)" = 0x2a ] || fail "start restored I6 as $(as_user member tarvik-codec get 6)"
as_user member tarvik-codec set 6 0x15
in_container systemctl reload tarvik-restore.service
in_container grep -qx 'DACLeft=15' "$state_file" || fail "reload did not store: $(in_container cat "$state_file")"
restore_exposure=$(in_container systemd-analyze security tarvik-restore.service | sed -n 's/^→ Overall exposure level for tarvik-restore.service: //p')
echo "systemd-analyze security tarvik-restore.service: $restore_exposure"
awk -v ours="${restore_exposure%% *}" -v portd="${exposure%% *}" 'BEGIN { exit !(ours + 0 <= portd + 0) }' ||
  fail "exposure $restore_exposure, more than the port service's $exposure"

begin "the mixer state across a reboot: stored at shutdown, restored at boot"
as_user member tarvik-codec set 7 0x33  # after the last store: only the shutdown stores it
stop_container || fail "the container did not halt within 20 s"
boot  # the virtual chip starts afresh at its power-on values
# It ran at boot; its start ignores the tool's status, which is kept: 0, every register written.
in_container systemctl is-active --quiet tarvik-restore.service &&
  [ "$(in_container systemctl show --property=ExecMainStatus --value tarvik-restore.service)" = 0 ] ||
  fail "restore at boot: $(in_container journalctl -u tarvik-restore.service --no-pager -o cat)"
in_container useradd --groups audio member
[ "$(as_user member tarvik-codec get 7)" = 0x33 ] || fail "I7 at boot is $(as_user member tarvik-codec get 7), not 0x33"
[ "$(as_user member tarvik-codec get 6)" = 0x15 ] || fail "I6 at boot is $(as_user member tarvik-codec get 6), not 0x15"
# This boot's user takes the folder over.
as_user member tarvik-codec set 7 0x34
in_container systemctl reload tarvik-restore.service || fail "this boot cannot store: $(owners | tr '\n' ' ')"
in_container grep -qx 'DACRight=34' "$state_file" || fail "reload did not store: $(in_container cat "$state_file")"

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

begin "removed, then purged, in the booted system"
# The mixer state is stored as the packages go, through the service that is
# still there, and nothing of theirs is left: no unit running or failed, no
# socket folder; after the purge no state and no unit.
in_container systemctl start tarvik-portd.socket
as_user member tarvik-codec set 6 0x2b
# The chroot's policy-rc.d keeps its maintainer scripts from stopping units;
# a booted system has none (the change goes with the container).
in_container rm -f /usr/sbin/policy-rc.d
in_container env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq -o Dpkg::Use-Pty=0 \
  tarvik tarvik-text tarvik-tools tarvik-portd >/dev/null
in_container grep -qx 'DACLeft=2b' "$state_file" ||
  fail "the removal stored no mixer state: $(in_container cat "$state_file" 2>&1) $(in_container journalctl -u tarvik-restore.service --no-pager -o cat | tail -n 3)"
# The units' enable links stay until the purge; none runs and none failed.
units=$(in_container systemctl list-units --all --plain --no-legend --state=active,failed 'tarvik*')
[ -z "$units" ] || fail "units active or failed after the removal: $units"
! in_container test -e /run/tarvik || fail "/run/tarvik is left after the removal"
# Those dpkg keeps as removed (rc); one with no conffile has gone already.
removed=$(in_container dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 'tarvik*' | sed -n 's/^rc *//p')
[ -n "$removed" ] || fail "no package is left to purge"
in_container dpkg --purge $removed >/dev/null
for path in /var/lib/tarvik /var/lib/private/tarvik; do
  ! in_container test -e "$path" -o -L "$path" || fail "$path is left after the purge"
done
in_container systemctl daemon-reload
units=$(in_container systemctl list-units --all --plain --no-legend 'tarvik*')
[ -z "$units" ] || fail "units known after the purge: $units"

begin "stop the container"
stop_container
echo "the port service started from its socket and served a member of audio in a booted Debian 12"
