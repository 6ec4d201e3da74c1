#!/usr/bin/env bash
# Fails when a program of the 32-bit build uses an instruction beyond what
# a Pentium III runs: none of our code may touch an SSE register, nor use the
# SSE2 fences or cache controls. (qemu-i386 -cpu pentium3 hides SSE2 from
# CPUID but still executes it, so the running tests cannot show this.)
# usage: no_sse2.sh OBJDUMP PROGRAM...
set -euo pipefail
objdump=$1; shift
beyond='%[xy]mm[0-9]|\s(mfence|lfence|movnti|clflush|maskmovdqu)\s*$'
failed=0
for program in "$@"; do
  listing=$("$objdump" -d --no-show-raw-insn "$program") || { echo "cannot disassemble $program"; exit 1; }
  [ -n "$listing" ] || { echo "$program: empty disassembly"; exit 1; }
  found=$(grep -E "$beyond" <<<"$listing" || true)
  if [ -n "$found" ]; then
    echo "$program: $(wc -l <<<"$found") instructions beyond i686 without SSE2, e.g."
    head -n 5 <<<"$found"
    failed=1
  else
    echo "$program: $(wc -l <<<"$listing") lines disassembled, no SSE"
  fi
done
exit $failed
