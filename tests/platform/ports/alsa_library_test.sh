#!/usr/bin/env bash
# libasound is loaded only where the ALSA way is tried: never for --version,
# the virtual codec, or a system that lists no card; where a card is listed
# it is, and where it cannot be loaded the card's pair is denied with the
# reason. usage: alsa_library_test.sh loading|missing TARVIK_CODEC PROGRAM...
set -euo pipefail
mode=$1 codec=$2
shift 2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/proc/asound"
unset TARVIK_ALSA_CONTROL TARVIK_PORTS TARVIK_VIRTUAL_BASE
export TARVIK_SYSTEM_ROOT=$root TARVIK_VIRTUAL_CODEC=$root/chip.state

fail() { echo "FAIL $*"; exit 1; }
# Whether the command, run with the loader's trace, loads libasound.
loads() {
  local trace
  trace=$(LD_DEBUG=libs "$@" 2>&1 || true)
  grep -q 'calling init: .*/libasound\.so\.2$' <<<"$trace"
}
no_load() {  # WHAT COMMAND...
  local what=$1
  shift
  if loads "$@"; then fail "$what loads libasound"; fi
  echo "PASS $what: no libasound"
}
list_card() {
  printf ' 0 [Card0          ]: CS4231 - CMI8330/C3D\n                      CMI8330/C3D at 0x534, irq 7, dma 3\n' \
    >"$root/proc/asound/cards"
}

case $mode in
loading)
  for program in "$@"; do no_load "$(basename "$program") --version" "$program" --version; done
  : >"$root/proc/asound/cards"
  no_load "the hardware way, no card listed" "$codec" get --force 6
  no_load "the virtual codec" env TARVIK_PORTS=virtual "$codec" get 6
  list_card
  loads "$codec" get 6 || fail "a card listed at the base: libasound is not loaded"
  echo "PASS a card listed at the base: libasound loaded"
  ;;
missing)
  # libasound, as the loader finds it, made unreadable in a mount namespace of this user's own.
  list_card
  trace=$(LD_DEBUG=libs "$codec" get 6 2>&1 || true)
  library=$(sed -n 's/.*calling init: \(.*\/libasound\.so\.2\)$/\1/p' <<<"$trace" | head -1)
  if [ -z "$library" ] || ! unshare -rm true 2>/dev/null; then
    echo "SKIP no libasound.so.2 to hide, or no user namespace"
    exit 77
  fi
  out=$(unshare -rm bash -c 'mount --bind /dev/null "$1" && exec "${@:2}"' _ "$library" "$codec" get 6 2>&1) &&
    fail "the card's pair without libasound is used: $out"
  grep -q "card 0 (CS4231 - CMI8330/C3D.*) holds 0x534.*hw:0 cannot be opened: .*libasound\.so\.2" <<<"$out" ||
    fail "the denial does not say libasound cannot be loaded: $out"
  echo "PASS without libasound a listed card's pair is denied, saying why"
  ;;
esac
