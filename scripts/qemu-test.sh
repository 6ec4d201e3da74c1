#!/usr/bin/env bash
# Runs tarvik-codec and the lock probe on real port instructions: boots the
# Debian kernel under QEMU (TCG) with two emulated CS4231A chips, at 0x534 and
# 0xE80, and an initramfs made of busybox, the two programs and their shared
# libraries; reads the PASS/FAIL lines from the serial console.
# usage: scripts/qemu-test.sh [TARVIK_CODEC LOCK_PROBE WORK_DIR]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
codec=${1:-$top/build/tarvik-codec}
probe=${2:-$top/build/tests/qemu/lock_probe}
work=${3:-$top/build/tests/qemu/vm}
boot_timeout=120

die() { echo "qemu-test: $*" >&2; exit 1; }
skip() { echo "qemu-test: SKIP: $*"; exit 77; }  # 77: ctest's SKIP_RETURN_CODE

for tool in qemu-system-x86_64 cpio busybox dpkg-query; do
  command -v "$tool" >/dev/null || skip "$tool not found (make deps installs it)"
done
dpkg-query -W -f='${Status}' linux-image-amd64 2>/dev/null | grep -q 'ok installed' ||
  skip "linux-image-amd64 not installed (make deps installs it)"
for program in "$codec" "$probe"; do
  [ -x "$program" ] || die "$program not built"
done
mkdir -p "$work"

# The kernel of the installed linux-image-amd64; where /boot is not readable,
# the same package's kernel is taken from its .deb (apt's cache, or fetched).
kernel_package=$(dpkg-query -W -f='${Depends}' linux-image-amd64 2>/dev/null | sed 's/[ ,(].*//') ||
  die "linux-image-amd64 is not installed; run: make deps"
kernel=/boot/vmlinuz-${kernel_package#linux-image-}
if [ ! -r "$kernel" ]; then
  kernel=$work/kernel/boot/${kernel##*/}
  if [ ! -r "$kernel" ]; then
    deb=$(ls /var/cache/apt/archives/"$kernel_package"_*.deb 2>/dev/null | head -n 1 || true)
    if [ -z "$deb" ]; then
      (cd "$work" && apt-get download -q "$kernel_package") || die "cannot download $kernel_package"
      deb=$(ls "$work/$kernel_package"_*.deb | head -n 1)
    fi
    dpkg-deb -x "$deb" "$work/kernel" && [ -r "$kernel" ] || die "no kernel in $deb"
  fi
fi

# Copies a program to /bin of the initramfs, with the shared libraries it
# loads at the paths it loads them from.
root=$work/initramfs
install_program() {
  install -D -m 0755 "$1" "$root/bin/${1##*/}"
  local lib
  for lib in $( (ldd "$1" 2>/dev/null || true) | awk '$2 == "=>" && $3 ~ /^\// {print $3} $1 ~ /^\// {print $1}'); do
    [ -e "$root$lib" ] || install -D -m 0755 "$lib" "$root$lib"
  done
}
rm -rf "$root"
mkdir -p "$root"/{proc,sys,dev,tmp}
install_program "$(command -v busybox)"
install_program "$codec"
install_program "$probe"
install -m 0755 "$top/tests/qemu/init.sh" "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet) >"$work/initrd"

console=$work/console.log
rm -f "$console"
status=0
start=$SECONDS
timeout "$boot_timeout" qemu-system-x86_64 \
  -machine pc -accel tcg -smp 2 -m 256 -nodefaults -display none -no-reboot \
  -kernel "$kernel" -initrd "$work/initrd" -append "console=ttyS0 quiet panic=-1" \
  -serial "file:$console" \
  -audiodev none,id=snd0 \
  -device cs4231a,iobase=0x534,audiodev=snd0 \
  -device cs4231a,iobase=0xe80,irq=5,dma=1,audiodev=snd0 \
  2>"$work/qemu.stderr" || status=$?

results=$(tr -d '\r' <"$console" 2>/dev/null | grep -E '^(PASS|FAIL|INFO) ' || true)
echo "$results"
if ! tr -d '\r' <"$console" 2>/dev/null | grep -q '^TARVIK-VM-END$'; then
  [ "$status" -eq 124 ] && echo "qemu-test: the VM did not finish within $boot_timeout s"
  echo "qemu-test: the VM stopped early (qemu status $status); console and qemu output:"
  cat "$console" "$work/qemu.stderr" 2>/dev/null || true
  exit 1
fi
passed=$(grep -c '^PASS ' <<<"$results" || true)
failed=$(grep -c '^FAIL ' <<<"$results" || true)
echo "qemu-test: $passed passed, $failed failed in $((SECONDS - start)) s"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
