#!/usr/bin/env bash
# Runs tarvik-codec and the lock probe on real port instructions: boots the
# Debian kernel under QEMU (TCG) with two emulated CS4231A chips, at 0x534 and
# 0xE80, and an initramfs made of busybox, the two programs and their shared
# libraries; reads the PASS/FAIL lines from the serial console.
# ARCH=i386 boots a 32-bit guest instead: a Pentium III (no SSE2) with
# Debian's 686 kernel and i386 busybox and setpriv, taken from their .debs.
# The port service runs there as root, with tarvik-codec, the lock thread
# and the text panel as its unprivileged clients (setpriv from util-linux);
# the panel on a pseudo-terminal from util-linux's script. After those
# checks the 32-bit guest loads the kernel's own driver (snd-cs4231, whose
# modules the 686 kernel's .deb carries) on the chip at 0x534, and the ALSA
# probe and amixer (alsa-utils' .deb) check the way through its controls.
# Then it loads each module that takes QEMU's chip in turn and holds it
# beside the virtual codec's ALSA plugin with that driver's description
# (DRIVERS_DIR/MODULE-qemu.driver).
# usage: [ARCH=x86_64|i386] scripts/qemu-test.sh [TARVIK_CODEC LOCK_PROBE WORK_DIR TARVIK_PORTD LOCK_CLIENT TARVIK_TEXT ALSA_PROBE ALSA_PLUGIN DRIVERS_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
codec=${1:-$top/build/tarvik-codec}
probe=${2:-$top/build/tests/qemu/lock_probe}
work=${3:-$top/build/tests/qemu/vm}
portd=${4:-$top/build/tarvik-portd}
lock_client=${5:-$top/build/tests/portd/lock_client}
text=${6:-$top/build/tarvik-text}
alsa_probe=${7:-$top/build/tests/qemu/alsa_probe}
alsa_plugin=${8:-$top/build/virtual_codec/alsa/libasound_module_ctl_tarvik_virtual.so}
drivers=${9:-$top/virtual_codec/alsa/drivers}
boot_timeout=240

die() { echo "qemu-test: $*" >&2; exit 1; }
skip() { echo "qemu-test: SKIP: $*"; exit 77; }  # 77: ctest's SKIP_RETURN_CODE

case ${ARCH:=x86_64} in
  x86_64) qemu=qemu-system-x86_64 cpu=() deb_arch=amd64 kernel_meta=linux-image-amd64 ;;
  i386) qemu=qemu-system-i386 cpu=(-cpu pentium3) deb_arch=i386 kernel_meta=linux-image-686 ;;
  *) die "ARCH=$ARCH: not x86_64 or i386" ;;
esac

for tool in "$qemu" cpio busybox dpkg-query setpriv script; do
  command -v "$tool" >/dev/null || skip "$tool not found (make deps installs it)"
done
dpkg-query -W -f='${Status}' "$kernel_meta" 2>/dev/null | grep -q 'ok installed' ||
  [ "$ARCH" = i386 ] || skip "$kernel_meta not installed (make deps installs it)"
for program in "$codec" "$probe" "$portd" "$lock_client" "$text" "$alsa_probe"; do
  [ -x "$program" ] || die "$program not built"
done
[ -r "$alsa_plugin" ] || die "$alsa_plugin not built"
mkdir -p "$work"

# Unpacks PACKAGE:$deb_arch's .deb (apt's cache, or fetched) into DIR.
extract_deb() {  # PACKAGE DIR
  local deb
  deb=$(ls /var/cache/apt/archives/"$1"_*_"$deb_arch".deb "$work/$1"_*_"$deb_arch".deb 2>/dev/null | head -n 1 || true)
  if [ -z "$deb" ]; then
    (cd "$work" && apt-get download -q "$1:$deb_arch") || die "cannot download $1:$deb_arch"
    deb=$(ls "$work/$1"_*_"$deb_arch".deb | head -n 1)
  fi
  dpkg-deb -x "$deb" "$2" || die "cannot unpack $deb"
}

# The kernel of the installed linux-image-amd64 (for i386: the one
# linux-image-686 names, never installed on the host); where /boot has no
# readable one, the same package's kernel is taken from its .deb.
if [ "$ARCH" = x86_64 ]; then
  kernel_package=$(dpkg-query -W -f='${Depends}' "$kernel_meta" 2>/dev/null | sed 's/[ ,(].*//') ||
    die "$kernel_meta is not installed; run: make deps"
else
  kernel_package=$(apt-cache show --no-all-versions "$kernel_meta:$deb_arch" 2>/dev/null | sed -n 's/^Depends: \([^ ,(]*\).*/\1/p')
  [ -n "$kernel_package" ] || die "apt knows no $kernel_meta:$deb_arch; run: make deps"
fi
kernel=/boot/vmlinuz-${kernel_package#linux-image-}
if [ ! -r "$kernel" ]; then
  kernel=$work/kernel/boot/${kernel##*/}
  [ -r "$kernel" ] || extract_deb "$kernel_package" "$work/kernel"
  [ -r "$kernel" ] || die "no kernel in $kernel_package"
fi
busybox=$(command -v busybox)
setpriv=$(command -v setpriv)  # busybox's own lacks --reuid
script=$(command -v script)  # busybox has none
if [ "$ARCH" = i386 ]; then
  busybox=$work/busybox/bin/busybox
  [ -x "$busybox" ] || extract_deb busybox-static "$work/busybox"
  setpriv=$work/util-linux/usr/bin/setpriv
  [ -x "$setpriv" ] || extract_deb util-linux "$work/util-linux"
  script=$work/bsdutils/usr/bin/script
  [ -x "$script" ] || extract_deb bsdutils "$work/bsdutils"
  amixer=$work/alsa-utils/usr/bin/amixer
  [ -x "$amixer" ] || extract_deb alsa-utils "$work/alsa-utils"
  # The drivers' modules and the libraries they need (the kernel's .deb has them).
  modules=$work/kernel/lib/modules/${kernel_package#linux-image-}/kernel
  [ -d "$modules" ] || extract_deb "$kernel_package" "$work/kernel"
  driver_modules="soundcore snd snd-timer snd-pcm snd-seq-device snd-rawmidi snd-mpu401-uart snd-wss-lib snd-hwdep
    snd-opl3-lib snd-cs4231 snd-ad1848 snd-cs4236"
fi

# Copies a program to /bin of the initramfs (or the folder given), with the
# shared libraries it loads at the paths it loads them from.
root=$work/initramfs
install_program() {
  install -D -m 0755 "$1" "$root${2:-/bin}/${1##*/}"
  local lib
  for lib in $( (ldd "$1" 2>/dev/null || true) | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'); do
    [ -e "$root$lib" ] || install -D -m 0755 "$lib" "$root$lib"
  done
}
rm -rf "$root"
mkdir -p "$root"/{proc,sys,dev,tmp,run,etc}
install_program "$busybox"
install_program "$codec"
install_program "$probe"
install_program "$portd"
install_program "$lock_client"
install_program "$text"
install_program "$alsa_probe"
install_program "$setpriv" /usr/bin
install_program "$script" /usr/bin
if [ "$ARCH" = i386 ]; then
  install_program "$amixer"
  install -D -m 0644 /usr/share/alsa/alsa.conf "$root/usr/share/alsa/alsa.conf"  # alsa-lib's hw devices
  for module in $driver_modules; do
    found=$(find "$modules" -name "$module.ko" | head -n 1)
    [ -n "$found" ] || die "no $module.ko in $modules"
    install -D -m 0644 "$found" "$root/modules/$module.ko"
  done
  # The virtual codec's ALSA plugin, where alsa-lib looks for it, and the
  # descriptions of the drivers QEMU's chip takes (the guest skips a missing one).
  install_program "$alsa_plugin" /usr/lib/alsa-lib
  mkdir -p "$root/drivers"
  for description in "$drivers"/*-qemu.driver; do
    [ -r "$description" ] && install -m 0644 "$description" "$root/drivers/"
  done
fi
# The Linux console's terminfo entry, where Debian's ncurses looks for it.
install -D -m 0644 /lib/terminfo/l/linux "$root/lib/terminfo/l/linux"
install -m 0755 "$top/tests/qemu/init.sh" "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd"

console=$work/console.log
rm -f "$console"
status=0
start=$SECONDS
timeout "$boot_timeout" "$qemu" "${cpu[@]}" \
  -machine pc -accel tcg -smp 2 -m 256 -nodefaults -display none -no-reboot \
  -kernel "$kernel" -initrd "$work/initrd" -append "console=ttyS0 quiet panic=-1" \
  -serial "file:$console" \
  -audiodev none,id=snd0 \
  -device cs4231a,iobase=0x534,audiodev=snd0 \
  -device cs4231a,iobase=0xe80,irq=5,dma=1,audiodev=snd0 \
  2>"$work/qemu.stderr" || status=$?

results=$(tr -d '\r' <"$console" 2>/dev/null | grep -E '^(PASS|FAIL|SKIP|INFO|figure:|ratio:|load:) ' || true)
echo "$results"
if ! tr -d '\r' <"$console" 2>/dev/null | grep -q '^TARVIK-VM-END$'; then
  [ "$status" -eq 124 ] && echo "qemu-test: the VM did not finish within $boot_timeout s"
  echo "qemu-test: the VM stopped early (qemu status $status); console and qemu output:"
  cat "$console" "$work/qemu.stderr" 2>/dev/null || true
  exit 1
fi
passed=$(grep -c '^PASS ' <<<"$results" || true)
failed=$(grep -c '^FAIL ' <<<"$results" || true)
skipped=$(grep -c '^SKIP ' <<<"$results" || true)
echo "qemu-test: $passed passed, $failed failed, $skipped skipped in $((SECONDS - start)) s"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
