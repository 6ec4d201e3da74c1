#!/usr/bin/env bash
# The bash completion of tarvik-codec: what it offers after each kind of
# word, and the same commands as the tool's --help.
# usage: completion_test.sh COMPLETION_FILE TARVIK_CODEC
set -uo pipefail
source "$1"
codec=$2
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/mixer.state" "$work/other"

# offers LINE WANTED: completing LINE (its last word the one being typed)
# offers exactly the words WANTED, in any order.
offers() {
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _tarvik_codec
  local got wanted
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  wanted=$(printf '%s\n' $2 | sort | xargs)
  if [ "$got" = "$wanted" ]; then echo "PASS '$1'"; else echo "FAIL '$1': '$got', wanted '$wanted'"; failed=1; fi
}

commands="dump get set level mute unmute source probe controls store restore poke reset mode trace"
offers "tarvik-codec " "$commands -q -s --base --help --version"
offers "tarvik-codec -q --base e80 " "$commands -q -s --base --help --version"
offers "tarvik-codec --base " "530 534 604 e80 f40"
offers "tarvik-codec --base e" "e80"
offers "tarvik-codec re" "reset restore"
offers "tarvik-codec level " "DAC ADC AUX1 AUX2 Line Mono Loopback"
offers "tarvik-codec mute " "DAC AUX1 AUX2 Line Mono Loopback"
offers "tarvik-codec -q level A" "ADC AUX1 AUX2"
offers "tarvik-codec level dac " "left right"
offers "tarvik-codec unmute Mono " ""
offers "tarvik-codec level DAC left " ""
offers "tarvik-codec source " "left right"
offers "tarvik-codec source left m" "mic mix"
offers "tarvik-codec get -" "--force"
offers "tarvik-codec set 6 " ""
offers "tarvik-codec mode " "1 2"
offers "tarvik-codec trace --after " ""
offers "tarvik-codec trace --f" "--follow"
offers "tarvik-codec store $work/m" "$work/mixer.state"
offers "tarvik-codec store --unless" "--unless-driver"
offers "tarvik-codec restore --unless-driver $work/m" "$work/mixer.state"

# Each command the help lists: an entry is two blanks, then the command's
# words up to two blanks or the line's end ("  mute GROUP, unmute GROUP").
listed=$("$codec" --help | sed -n 's/^  \([a-z][^ ].*\)$/\1/p' | sed 's/  .*//; s/, /\n/g' | cut -d' ' -f1 | sort -u | xargs)
completed=$(printf '%s\n' $commands | sort | xargs)
if [ "$listed" = "$completed" ]; then echo "PASS the commands of --help"; else
  echo "FAIL the help lists '$listed', the completion '$completed'"; failed=1
fi
exit $failed
