#!/usr/bin/env bash
# Boots ROOT, a Debian 12 with systemd and the packages installed, under QEMU
# (TCG) beside an emulated CS4231A at 0x534, the whole tree as its initramfs,
# and checks the packaged port service as shipped, on the real ports: inside
# its sandbox it reads /proc/ioports at start, grants itself the pairs with
# ioperm, keeps CAP_SYS_RAWIO alone at SCHED_FIFO 1, and a member of audio
# sets and reads a register of the chip through it. Skips with one line
# where QEMU or Debian's kernel is missing.
# usage: scripts/qemu-service-test.sh ROOT
set -eEuo pipefail
root=$(cd "$1" && pwd)
boot_timeout=600  # seconds; systemd under TCG on a loaded machine

step="start"
trap '[ "$BASH_SUBSHELL" -gt 0 ] || echo "qemu-service-test: failed at: $step (line $LINENO: $BASH_COMMAND)" >&2' ERR
begin() { step=$*; echo "== $*"; }
fail() { echo "qemu-service-test: $step: $*" >&2; exit 1; }
skip() { echo "qemu-service-test: SKIP: $*"; exit 0; }

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 not found (make deps installs it)"
command -v cpio >/dev/null || skip "cpio not found (make deps installs it)"
kernel_package=$(dpkg-query -W -f='${Depends}' linux-image-amd64 2>/dev/null | sed 's/[ ,(].*//' || true)
kernel=/boot/vmlinuz-${kernel_package#linux-image-}
[ -n "$kernel_package" ] && [ -r "$kernel" ] || skip "no readable kernel of linux-image-amd64 (make deps installs it)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
stage=$work/stage

begin "the guest: $root as initramfs, with a check that runs once the system is up"
mkdir -p "$stage/usr/local/sbin" "$stage/etc/systemd/system/multi-user.target.wants"
cat >"$stage/usr/local/sbin/tarvik-guest-check" <<'GUEST'
#!/bin/sh
# In the guest, as root: each check prints GUEST-PASS or GUEST-FAIL.
set -u
check() {  # WHAT COMMAND...
  what=$1; shift
  if "$@"; then echo "GUEST-PASS $what"; else echo "GUEST-FAIL $what"; fi
}
as_member() { setpriv --reuid=member --regid=member --init-groups -- env TARVIK_PORTS=hardware "$@"; }
useradd --groups audio member
check "the socket listens from boot" systemctl is-active --quiet tarvik-portd.socket
as_member tarvik-codec set 6 0x11
check "a member of audio sets and reads I6 of the chip" test "$(as_member tarvik-codec get 6)" = 0x11
journalctl -u tarvik-portd.service -o cat --no-pager | sed 's/^/GUEST-INFO /'
check "the service serves the real ports" sh -c \
  "journalctl -u tarvik-portd.service -o cat | grep -q 'serving pairs at .*0x534.* (hardware backend)'"
pid=$(systemctl show --property=MainPID --value tarvik-portd.service)
check "it runs as tarvik-portd" test "$(stat -c %U "/proc/$pid")" = tarvik-portd
check "CAP_SYS_RAWIO alone is left (CAP_SYS_ADMIN dropped after start)" \
  grep -q '^CapEff:[[:space:]]*0000000000020000$' "/proc/$pid/status"
check "at SCHED_FIFO 1, and says so" sh -c "chrt -p $pid | tr '\n' ' ' | grep -q 'SCHED_FIFO.*priority: 1' &&
  ! journalctl -u tarvik-portd.service -o cat | grep -q 'no real-time priority'"
echo "GUEST-INFO exposure $(systemd-analyze security tarvik-portd.service | sed -n 's/^.*Overall exposure level for tarvik-portd.service: //p')"
echo "GUEST-END"
GUEST
chmod 0755 "$stage/usr/local/sbin/tarvik-guest-check"
cat >"$stage/etc/systemd/system/tarvik-guest-check.service" <<'UNIT'
[Unit]
Description=Tarvik port service check on the emulated chip
After=multi-user.target tarvik-portd.socket
SuccessAction=poweroff-immediate
FailureAction=poweroff-immediate

[Service]
Type=oneshot
ExecStart=/usr/local/sbin/tarvik-guest-check
StandardOutput=tty
TTYPath=/dev/ttyS0
UNIT
ln -s ../tarvik-guest-check.service "$stage/etc/systemd/system/multi-user.target.wants/"
ln -s /dev/null "$stage/etc/systemd/system/serial-getty@ttyS0.service"

# The tree but what nothing here reads; the stage's files come after it and win.
(cd "$root" && find . -xdev \( -path ./usr/share/doc -o -path ./usr/share/man -o -path ./usr/share/locale \
   -o -path ./var/cache/apt -o -path ./var/lib/apt/lists -o -path ./tmp/debs \) -prune -o -print |
   cpio --quiet -o -H newc) >"$work/initrd"
(cd "$stage" && find . | cpio --quiet -o -H newc) >>"$work/initrd"

begin "boot it under QEMU (TCG) with a CS4231A at 0x534"
console=$work/console.log
status=0
timeout "$boot_timeout" qemu-system-x86_64 -machine pc -accel tcg -smp 2 -m 1536 -nodefaults -display none \
  -no-reboot -kernel "$kernel" -initrd "$work/initrd" \
  -append "console=ttyS0 rdinit=/lib/systemd/systemd panic=-1 quiet systemd.show_status=false" \
  -serial "file:$console" -audiodev none,id=snd0 -device cs4231a,iobase=0x534,audiodev=snd0 \
  2>"$work/qemu.stderr" || status=$?
results=$(tr -d '\r' <"$console" | grep -E '^GUEST-(PASS|FAIL|INFO) ' || true)
sed 's/^GUEST-//' <<<"$results"
if ! tr -d '\r' <"$console" | grep -q '^GUEST-END$'; then
  [ "$status" -ne 124 ] || echo "qemu-service-test: the guest did not finish within $boot_timeout s" >&2
  tail -n 40 "$console" "$work/qemu.stderr" >&2
  fail "the guest stopped early (qemu status $status)"
fi
! grep -q '^GUEST-FAIL ' <<<"$results" || fail "$(grep -c '^GUEST-FAIL ' <<<"$results") checks failed"
echo "the packaged port service served the emulated chip's real ports"
