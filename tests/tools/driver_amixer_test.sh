#!/usr/bin/env bash
# Each driver's map both ways through amixer: amixer sets the driver's
# control and the chip's register shows it; Tarvik sets the strip through
# the driver and amixer reads the control back.
# usage: driver_amixer_test.sh TARVIK_CODEC PLUGIN_DIR DRIVERS_DIR
set -euo pipefail
codec=$1 drivers=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ALSA_CONFIG_PATH=$work/asound.conf ALSA_PLUGIN_DIR=$2 TARVIK_VIRTUAL_CODEC=$work/chip.state TARVIK_ALSA_CONTROL=card
unset TARVIK_VIRTUAL_BASE
export TARVIK_PORTS=virtual

fail() { echo "FAIL $*"; exit 1; }
values() { amixer -D card cget name="$1" | sed -n 's/^  : values=//p'; }

# description, the driver's control, the strip as tarvik-codec names it, its register
while read -r file control group reg; do
  control=${control//_/ }
  printf 'ctl.card { type tarvik_virtual driver "%s/%s" }\n' "$drivers" "$file" >"$ALSA_CONFIG_PATH"
  "$codec" reset
  amixer -q -D card cset name="$control" 7,7
  byte=$("$codec" get "$reg")
  [ $((byte & 0x1f)) -eq 24 ] || fail "$file: amixer's $control 7 left I$reg at $byte, wanted level 24 (31 - 7)"
  TARVIK_PORTS=alsa "$codec" level "$group" left -12dB >/dev/null 2>&1 || fail "$file: tarvik-codec level $group"
  got=$(values "$control")
  [ "${got%%,*}" = 15 ] || fail "$file: $control after Tarvik's -12 dB on $group left: '$got', wanted 15 (31 - 16)"
  echo "PASS $file: $control"
done <<'ROWS'
snd-cs4231.driver Aux_Playback_Volume AUX1 2
snd-gusmax.driver Synth_Playback_Volume AUX1 2
snd-opl3sa2.driver CD_Playback_Volume AUX1 2
snd-sc6000.driver FM_Playback_Volume AUX1 2
snd-cs4236-cs4236b.driver Line_Volume AUX1 2
snd-cs4236-cs4236b.driver Synth_Volume Line 18
snd-cs4236-cs4235.driver Line_Volume AUX1 2
snd-cmi8330.driver FM_Playback_Volume AUX2 4
ROWS
