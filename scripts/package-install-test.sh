#!/usr/bin/env bash
# Installs the packages from build-deb/ on a clean Debian 12 (a minimal
# debootstrap chroot with systemd, made once and kept in build-chroot/),
# checks what a user gets and runs the package's autopkgtest there; boots it
# as a container (systemd-nspawn -b, its changes kept in memory) to start the
# port service from its socket and reach it as a member of audio, and under
# QEMU beside an emulated chip to see the service as shipped drive the real
# ports; then removes the packages and checks that nothing of theirs is left
# behind.
set -eEuo pipefail
cd "$(dirname "$0")/.."
root=build-chroot/bookworm
work=${root%/*}
log=$work/apt.log
# What the chroot is made with: a chroot made otherwise is made again.
recipe="minbase systemd dbus man-db apt-utils"

step="start"
trap '[ "$BASH_SUBSHELL" -gt 0 ] || echo "package-install-test: failed at: $step (line $LINENO: $BASH_COMMAND)" >&2' ERR
begin() { step=$*; echo "== $*"; }
fail() { echo "package-install-test: $step: $*" >&2; exit 1; }

in_chroot() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
apt() { in_chroot apt-get -y -qq -o Dpkg::Use-Pty=0 "$@" >>"$log" 2>&1 || fail "apt-get $* failed; see $log"; }
# Every path of the chroot but apt's and dpkg's own records, caches and logs.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./root -o -path ./var/log \
     -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune -o -print | sort)
}

# The console packages first, alone: they must bring no Qt; then the graphical panel.
console_debs=(build-deb/tarvik-tools_*.deb build-deb/tarvik-text_*.deb build-deb/tarvik-portd_*.deb)
debs=("${console_debs[@]}" build-deb/tarvik_*.deb)
for deb in "${debs[@]}"; do [ -f "$deb" ] || fail "no $deb: run scripts/package.sh first"; done
mkdir -p "$work"

# A run that stopped midway leaves its packages in the chroot: make it again.
if [ "$(cat "$root/.ready" 2>/dev/null)" != "$recipe" ] || [ -e "$root/.in-use" ]; then
  begin "a clean Debian 12 in $root (debootstrap, once)"
  rm -rf --one-file-system "$root"
  mirror=$(scripts/host-mirror.sh)
  debootstrap --variant=minbase --include=systemd,dbus,man-db,apt-utils bookworm "$root" "$mirror" >"$log" 2>&1 ||
    fail "debootstrap from $mirror failed; see $log"
  # No service starts in the chroot itself; the container below boots them.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 0755 "$root/usr/sbin/policy-rc.d"
  echo "$recipe" >"$root/.ready"
fi

begin "apt-get install ${debs[*]##*/} in $root"
: >"$log"
before=$(snapshot)
# The accounts as they were: the user the package makes is checked, then
# dropped again after the purge (dpkg leaves system users), so each run makes it.
accounts=(etc/passwd etc/group etc/shadow etc/gshadow)
in_chroot getent passwd tarvik-portd >/dev/null && fail "the clean chroot has a user tarvik-portd already"
touch "$root/.in-use"
mkdir -p "$work/accounts"
for file in "${accounts[@]}"; do cp -p "$root/$file" "$work/accounts/"; done
mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"
apt update
apt install --no-install-recommends "${console_debs[@]/#build-deb//tmp/debs}"
qt=$(in_chroot dpkg-query -W -f='${Status} ${Package}\n' 'libqt6*' 2>/dev/null | sed -n 's/^install ok installed //p' || true)
[ -z "$qt" ] || fail "the console packages brought Qt: $qt"
in_chroot sh -c 'command -v tarvik-text' >/dev/null || fail "tarvik-text is not installed"
apt install --no-install-recommends "${debs[@]/#build-deb//tmp/debs}"

begin "what the packages installed"
# The menu entry starts an installed program with an installed icon.
entry=$root/usr/share/applications/tarvik.desktop
[ -f "$entry" ] || fail "no menu entry"
for command in $(sed -n 's/^Exec=\(env [A-Z_]*=[a-z]* \)\{0,1\}\([^ ]*\).*/\2/p' "$entry"); do
  in_chroot sh -c "command -v $command" >/dev/null || fail "the menu entry's $command is not installed"
done
ls "$root"/usr/share/icons/hicolor/*/apps/tarvik.* >/dev/null || fail "no icon"
[ -f "$root/usr/share/metainfo/io.github.tarvik.Tarvik.metainfo.xml" ] || fail "no AppStream metainfo"
# Qt and every library load: without a display it refuses with its one line.
out=$(in_chroot tarvik 2>&1) && fail "tarvik started without a display"
grep -q '^tarvik: cannot open display' <<<"$out" || fail "tarvik: $out"
# Each man page comes with its program's package and renders.
for page in tarvik:tarvik tarvik-text:tarvik-text tarvik-codec:tarvik-tools tarvik-portd:tarvik-portd; do
  in_chroot env MANWIDTH=80 man -P cat "${page%%:*}" 2>&1 | grep -q '^NAME' || fail "man ${page%%:*} shows nothing"
  owner=$(in_chroot sh -c "dpkg -S \$(man -w ${page%%:*})" | cut -d: -f1)
  [ "$owner" = "${page#*:}" ] || fail "man ${page%%:*} comes with $owner, not ${page#*:}"
done
# The port service's user, made by sysusers at install; its sample
# ports.conf, a conffile.
in_chroot getent passwd tarvik-portd >/dev/null || fail "no user tarvik-portd"
in_chroot dpkg-query -W -f='${Conffiles}\n' tarvik-portd | grep -q '^ /etc/tarvik/ports.conf ' ||
  fail "/etc/tarvik/ports.conf is not a conffile"
for unit in tarvik-portd.socket tarvik-portd.service; do
  [ -f "$root/lib/systemd/system/$unit" ] || fail "no $unit"
done
# The mixer state's unit comes with the port service it stores through, which
# goes after it, disabled until an admin enables it.
owner=$(in_chroot dpkg -S /lib/systemd/system/tarvik-restore.service | cut -d: -f1)
[ "$owner" = tarvik-portd ] || fail "tarvik-restore.service comes with ${owner:-no package}, not tarvik-portd"
enabled=$(in_chroot systemctl is-enabled tarvik-restore.service || true)
[ "$enabled" = disabled ] || fail "tarvik-restore.service is $enabled after install, not disabled"
# tarvik-codec's completion, where bash-completion loads it by the command's name.
owner=$(in_chroot dpkg -S /usr/share/bash-completion/completions/tarvik-codec | cut -d: -f1)
[ "$owner" = tarvik-tools ] || fail "tarvik-codec's completion comes with ${owner:-no package}, not tarvik-tools"

begin "the autopkgtest (debian/tests) in $root"
autopkgtest_log=$work/autopkgtest.log
# The virtual codec's lock names its holder through /proc, which a system has.
mount -t proc proc "$root/proc"
tested=0
autopkgtest -q "${debs[@]}" build-deb/tarvik/ -- chroot "$PWD/$root" >"$autopkgtest_log" 2>&1 || tested=$?
umount "$root/proc"
[ "$tested" -eq 0 ] || { tail -n 30 "$autopkgtest_log" >&2; fail "autopkgtest failed; see $autopkgtest_log"; }
grep -q '^installed-programs *PASS' "$autopkgtest_log" || fail "autopkgtest ran no installed-programs; see $autopkgtest_log"

step="the port service in a booted container"
bash scripts/booted-service-test.sh "$root"
step="the port service on an emulated chip"
bash scripts/qemu-service-test.sh "$root"

begin "apt-get purge --autoremove"
packages=$(in_chroot dpkg-query -W -f='${Package} ' 'tarvik*')
apt purge --autoremove $packages
rm -rf "$root/tmp/debs"
left=$(in_chroot dpkg-query -W -f='${Package} ${Status}\n' 'tarvik*' 2>/dev/null || true)
[ -z "$left" ] || fail "still known to dpkg: $left"
added=$(comm -13 <(echo "$before") <(snapshot) | grep -vx './.in-use' || true)
[ -z "$added" ] || fail "left behind: $added"
for file in "${accounts[@]}"; do
  changed=$({ diff "$work/accounts/${file#etc/}" "$root/$file" || true; } | sed -n 's/^> \([^:]*\):.*/\1/p' | sort -u | tr '\n' ' ')
  [ "$changed" = "tarvik-portd " ] || fail "/$file: added or changed besides the user tarvik-portd: ${changed:-nothing}"
  cp -p "$work/accounts/${file#etc/}" "$root/$file"
done
rm "$root/.in-use"
echo "installed, used and removed cleanly: ${debs[*]##*/}"
