#!/usr/bin/env bash
# Installs what Tarvik needs on Debian 12: `run` what building and running
# need (the default), `bench` that and the benchmarks' libraries and tools,
# `package` that and what building the Debian packages needs (with the
# tests' build dependencies unless DEB_BUILD_PROFILES has nocheck), `check`
# what building and running need and the fast gate's tests and checkers,
# `test` all of it and the test, fuzz, QEMU and packaging tools.
# As root it runs apt-get itself; otherwise it prints the command and fails.
# usage: scripts/install-deps.sh [run|bench|package|check|test]
set -euo pipefail

run_packages=(
  cmake ninja-build g++ pkg-config scdoc
  qt6-base-dev libgl-dev fonts-dejavu-core
  libncurses-dev
  gettext  # xgettext, msgfmt: the message catalogues (po/)
  libasound2-dev  # the kernel driver's mixer controls (ALSA)
  libsystemd-dev  # sd-bus: real-time priority through RealtimeKit
  xvfb xauth x11vnc
)
bench_packages=(
  libbenchmark-dev qt6-qpa-plugins python3 python3-xlib xdotool
  python3-pyte  # the text panel's screen, read as a terminal would
  nano  # the text panel's start-up beside a terminal program users know
)
# debian/control's Build-Depends beyond the run set, and the checks of scripts/package.sh.
package_packages=(build-essential dpkg-dev debhelper lintian)
package_check_packages=(libgtest-dev libgmock-dev desktop-file-utils appstream man-db tmux locales-all qt6-translations-l10n)
check_packages=(
  libgtest-dev libgmock-dev
  clang-format clang-tidy  # make check: the formatting and the checks of clang-tidy
)
test_packages=(
  clang libclang-rt-14-dev
  tmux
  locales qt6-translations-l10n  # the panels under de_DE and fr_FR, Qt's own texts translated
  fonts-noto-cjk  # Japanese and Chinese drawn (and measured by the fit check)
  qemu-system-x86 linux-image-amd64 cpio busybox-static
  desktop-file-utils appstream man-db debootstrap
  systemd-container autopkgtest  # the package's service booted in a container; its autopkgtest
  at-spi2-core python3-pyatspi dbus
  weston qt6-wayland  # the panel on a Wayland compositor
  qt6ct  # a desktop's font for Qt programs: a large one on a small screen
  libcap2-bin util-linux systemd dbus-daemon python3-dbus python3-gi
  uidmap  # newuidmap: the port service tested against a member's subordinate uids
  alsa-utils  # amixer against the virtual codec's ALSA plugin
  # the 32-bit build: i686 cross compiler, i386 libraries, a Pentium III in qemu-user
  g++-i686-linux-gnu qemu-user
  libgtest-dev:i386 libgmock-dev:i386 qt6-base-dev:i386 qt6-qpa-plugins:i386 qt6-wayland:i386 libgl-dev:i386
  libncurses-dev:i386 libasound2-dev:i386 libsystemd-dev:i386
  libcap-ng0:i386  # setpriv in the 32-bit guest
)

case "${1:-run}" in
  run) packages=("${run_packages[@]}") ;;
  bench) packages=("${run_packages[@]}" "${bench_packages[@]}") ;;
  package)
    packages=("${run_packages[@]}" "${package_packages[@]}")
    [[ " ${DEB_BUILD_PROFILES:-} " == *" nocheck "* ]] || packages+=("${package_check_packages[@]}")
    ;;
  check) packages=("${run_packages[@]}" "${check_packages[@]}") ;;
  test)
    packages=("${run_packages[@]}" "${bench_packages[@]}" "${package_packages[@]}" "${package_check_packages[@]}"
              "${check_packages[@]}" "${test_packages[@]}")
    ;;
  *) echo "usage: $0 [run|bench|package|check|test]" >&2; exit 2 ;;
esac

# The locales the translation tests run under.
generate_locales() {
  [ "${1:-run}" = test ] || return 0
  for locale in de_DE fr_FR ja_JP es_ES it_IT pt_BR pl_PL cs_CZ ru_RU zh_CN; do
    locale -a 2>/dev/null | grep -qx "$locale.utf8" && continue
    if [ "$(id -u)" -ne 0 ]; then echo "tarvik: missing locale; run: sudo localedef -i $locale -f UTF-8 $locale.UTF-8" >&2; exit 1; fi
    localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
  done
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && { generate_locales "${1:-run}"; exit 0; }

# The i386 packages need the architecture in dpkg (multiarch).
add_i386=
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' && ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_i386="dpkg --add-architecture i386"
fi

install=(apt-get install -y --no-install-recommends "${missing[@]}")
if [ "$(id -u)" -ne 0 ]; then
  echo "tarvik: missing packages; run: ${add_i386:+sudo $add_i386 && }sudo apt-get update && sudo ${install[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$add_i386
apt-get update -qq
"${install[@]}" -qq >/dev/null
generate_locales "${1:-run}"
