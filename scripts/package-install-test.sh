#!/usr/bin/env bash
# Installs the packages from build-deb/ on a clean Debian 12 (a minimal
# debootstrap chroot, made once and kept in build-chroot/), checks what a user
# gets, removes them and checks that nothing of theirs is left behind.
set -euo pipefail
cd "$(dirname "$0")/.."
root=build-chroot/bookworm
# The archive this machine installs from, else Debian's own.
mirror=$(sed -n 's/^URIs: *\(http[^ ]*\/debian\)\/*$/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
# The console packages first, alone: they must bring no Qt; then the graphical panel.
console_debs=(build-deb/tarvik-tools_*.deb build-deb/tarvik-text_*.deb build-deb/tarvik-portd_*.deb)
debs=("${console_debs[@]}" build-deb/tarvik_*.deb)

log=${root%/*}/apt.log
mkdir -p "${root%/*}"
in_chroot() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
apt() { in_chroot apt-get -y -qq -o Dpkg::Use-Pty=0 "$@" >>"$log" 2>&1 || fail "apt-get $* failed; see $log"; }
fail() { echo "package-install-test: $*" >&2; exit 1; }
# Every path of the chroot but apt's and dpkg's own records, caches and logs.
snapshot() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./tmp -o -path ./root -o -path ./var/log \
     -o -path ./var/cache -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune -o -print | sort)
}

if [ ! -e "$root/.ready" ]; then
  echo "== a clean Debian 12 in $root (debootstrap, once)"
  rm -rf "$root"
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 || fail "debootstrap failed; see $log"
  # Services are not started in the chroot; man is there to read the pages with.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 0755 "$root/usr/sbin/policy-rc.d"
  apt install --no-install-recommends man-db
  touch "$root/.ready"
fi

echo "== apt-get install ${debs[*]##*/} in $root"
: >"$log"
mkdir -p "$root/tmp/debs"
cp "${debs[@]}" "$root/tmp/debs/"
before=$(snapshot)
apt update
apt install --no-install-recommends "${console_debs[@]/#build-deb//tmp/debs}"
qt=$(in_chroot dpkg-query -W -f='${Status} ${Package}\n' 'libqt6*' 2>/dev/null | sed -n 's/^install ok installed //p' || true)
[ -z "$qt" ] || fail "the console packages brought Qt: $qt"
in_chroot sh -c 'command -v tarvik-text' >/dev/null || fail "tarvik-text is not installed"
apt install --no-install-recommends "${debs[@]/#build-deb//tmp/debs}"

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
# The man pages, rendered by man.
for page in tarvik tarvik-text tarvik-codec tarvik-portd; do
  in_chroot env MANWIDTH=80 man -P cat "$page" 2>&1 | grep -q '^NAME' || fail "man $page shows nothing"
done
# The codec tool on the virtual codec.
in_chroot sh -c 'cd /tmp && TARVIK_VIRTUAL_CODEC=/tmp/codec.state tarvik-codec reset &&
  TARVIK_VIRTUAL_CODEC=/tmp/codec.state tarvik-codec get 12' | grep -q '^0xca$' || fail "tarvik-codec failed"
rm -f "$root/tmp/codec.state"
in_chroot tarvik-codec --version | grep -q '^tarvik-codec [0-9]' || fail "tarvik-codec --version"
# The port service and the units that start it on the first connection.
in_chroot sh -c 'command -v tarvik-portd' >/dev/null || fail "tarvik-portd is not installed"
for unit in tarvik-portd.socket tarvik-portd.service; do
  [ -f "$root/lib/systemd/system/$unit" ] || fail "no $unit"
done

echo "== apt-get purge --autoremove"
packages=$(in_chroot dpkg-query -W -f='${Package} ' 'tarvik*')
apt purge --autoremove $packages
rm -rf "$root/tmp/debs"
left=$(in_chroot dpkg-query -W -f='${Package} ${Status}\n' 'tarvik*' 2>/dev/null || true)
[ -z "$left" ] || fail "still known to dpkg: $left"
added=$(comm -13 <(echo "$before") <(snapshot))
[ -z "$added" ] || fail "left behind: $added"
echo "installed, used and removed cleanly: ${debs[*]##*/}"
