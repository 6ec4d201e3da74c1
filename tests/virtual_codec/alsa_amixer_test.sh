#!/usr/bin/env bash
# Any ALSA mixer drives the virtual codec through its ALSA plugin: amixer
# sets and reads the driver's controls, tarvik-codec sees the chip.
# usage: alsa_amixer_test.sh TARVIK_CODEC PLUGIN_DIR
set -euo pipefail
codec=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ALSA_CONFIG_PATH=$work/asound.conf ALSA_PLUGIN_DIR=$2 TARVIK_VIRTUAL_CODEC=$work/chip.state
unset TARVIK_VIRTUAL_BASE
export TARVIK_PORTS=virtual
printf 'ctl.tarvik { type tarvik_virtual }\nctl.qemu { type tarvik_virtual model cmi8330 }\n' >"$ALSA_CONFIG_PATH"

fail() { echo "FAIL $*"; exit 1; }
expect() {  # WHAT GOT WANTED
  [ "$2" = "$3" ] || fail "$1: '$2', wanted '$3'"
  echo "PASS $1"
}
values() { amixer -D tarvik cget name="$1" | sed -n 's/^  : values=//p'; }

amixer -q -D tarvik cset name='PCM Playback Volume' 51,27
expect "amixer cset reaches DAC left" "$("$codec" get 6)" 0x8c
expect "amixer cset reaches DAC right" "$("$codec" get 7)" 0xa4
amixer -q -D tarvik sset PCM unmute
expect "amixer sset unmutes DAC left" "$("$codec" get 6)" 0x0c
expect "a simple control's level" "$(amixer -D tarvik sget PCM | grep -o 'Front Left: Playback [0-9]* \[[0-9]*%\] \[[-0-9.]*dB\]')" \
  "Front Left: Playback 51 [81%] [-18.00dB]"

"$codec" set 6 0x3f  # to the chip, behind the driver's back
expect "amixer shows the driver's image" "$(values 'PCM Playback Volume')" 51,27
amixer -q -D tarvik cset name='PCM Playback Switch' on,on
expect "a set puts the image back" "$("$codec" get 6)" 0x0c

amixer -q -D tarvik cset name='Capture Source' Mic,Mix
expect "the source by its item's name" "$("$codec" get 0)/$("$codec" get 1)" 0x80/0xc0

# QEMU's chip as the driver takes it: the first eleven controls, no Line, no Mono.
controls=$(amixer -D qemu controls)
expect "eleven controls on a CMI8330" "$(grep -c . <<<"$controls")" 11
expect "no Line, Beep or Mono control" "$(grep -c -E "Line|Beep|Mono" <<<"$controls" || true)" 0
