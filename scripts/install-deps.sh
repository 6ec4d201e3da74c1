#!/usr/bin/env bash
# Installs what building, running and testing Tarvik needs on Debian 12.
# As root it runs apt-get itself; otherwise it prints the command and fails.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  xvfb x11vnc xdotool python3 python3-xlib
  at-spi2-core python3-pyatspi dbus
  qemu-system-x86 linux-image-amd64 cpio busybox-static
  libcap2-bin util-linux systemd dbus-daemon python3-dbus python3-gi
  # the 32-bit build: i686 cross compiler, i386 libraries, a Pentium III in qemu-user
  g++-i686-linux-gnu qemu-user
  libgtest-dev:i386 libgmock-dev:i386 qt6-base-dev:i386 qt6-qpa-plugins:i386 libgl-dev:i386
  libcap-ng0:i386  # setpriv in the 32-bit guest
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# The i386 packages need the architecture in dpkg (multiarch).
add_i386=
dpkg --print-foreign-architectures | grep -qx i386 || add_i386="dpkg --add-architecture i386"

if [ "$(id -u)" -ne 0 ]; then
  echo "tarvik: missing packages; run: ${add_i386:+sudo $add_i386 && sudo apt-get update && }sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$add_i386
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
