#!/usr/bin/env bash
# The i386 tarvik-codec on a Pentium III (qemu-i386 -cpu pentium3: no SSE2),
# and one virtual codec shared by it and the 64-bit tarvik-codec: each sees
# what the other wrote, and their port operations, run at the same time, take
# turns under the chip's one lock (one trace, no sequence number lost or
# doubled).
# usage: shared_chip_test.sh CODEC_I386 CODEC_64 [QEMU_I386]
set -euo pipefail
codec32=$1 codec64=$2 qemu=${3:-qemu-i386}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARVIK_PORTS=virtual TARVIK_VIRTUAL_CODEC=$work/chip.state
p3() { "$qemu" -cpu pentium3 "$codec32" "$@"; }

failed=0
check() {  # NAME WANT GOT
  if [ "$2" = "$3" ]; then echo "PASS $1"; else echo "FAIL $1: got '$3', wanted '$2'"; failed=1; fi
}

# The Pentium III makes the file; the 64-bit tool reads it, and back.
p3 reset
p3 set 6 0x12
check "64-bit reads what the Pentium III wrote" 0x12 "$("$codec64" get 6)"
"$codec64" set 7 0x34
check "Pentium III reads what the 64-bit tool wrote" 0x34 "$(p3 get 7)"
check "Pentium III dump" "I7  DAC right  0x34  level 52 (-78.0 dB)  on" "$(p3 dump | grep '^I7 ')"
check "the same dump from both (x87 and SSE2 arithmetic)" "$("$codec64" dump)" "$(p3 dump)"

# A file made by a 64-bit process is not the 32-bit build's to refuse.
rm "$TARVIK_VIRTUAL_CODEC"
"$codec64" set 2 0x5a
check "a 64-bit file opens on the Pentium III" 0x5a "$(p3 get 2)"

# Both at once: every set is two port operations (--force: without the check
# of I12 before it), all in one trace. Another
# process's index write may come between one's index and its data, as on the
# bus, so the registers end as the trace's order of operations makes them.
"$codec64" set 3 0x7f
"$codec64" set 4 0x7f
start=$("$codec64" trace | tail -n 1 | cut -d' ' -f1)
rounds=25
for ((i = 0; i < rounds; ++i)); do p3 set --force 3 "$i"; done &
for ((i = 0; i < rounds; ++i)); do "$codec64" set --force 4 "$i"; done
wait
"$codec64" trace --after "$start" >"$work/trace"
check "both processes' operations traced" $((4 * rounds)) "$(wc -l <"$work/trace")"
check "sequence numbers one after another" "$(seq $((start + 1)) $((start + 4 * rounds)) | tr '\n' ' ')" \
      "$(cut -d' ' -f1 "$work/trace" | tr '\n' ' ')"
check "callers: one process per set" $((2 * rounds)) "$(cut -d' ' -f3 "$work/trace" | sort -u | wc -l)"
replayed=$(awk 'BEGIN { value["0x03"] = value["0x04"] = "0x7f" }
                $5 == "out" && $6 == "0x534" { selected = $7 }
                $5 == "out" && $6 == "0x535" { value[selected] = $7 }
                END { print value["0x03"] "/" value["0x04"] }' "$work/trace")
check "registers as the trace's order makes them" "$replayed" "$(p3 get 3)/$("$codec64" get 4)"
exit $failed
