#!/usr/bin/env bash
# Checks a file the package installs besides the programs, with the tool its
# format has; skips with one line (exit 77) where that tool is missing.
# usage: validate.sh man PAGE... | desktop FILE | metainfo FILE | unit SERVICE
set -uo pipefail
kind=$1; shift

need() { command -v "$1" >/dev/null || { echo "SKIP: needs $1"; exit 77; }; }
fail=0
case "$kind" in
  man)
    need man
    for page in "$@"; do
      # groff's warnings on stderr count as failures, as a missing NAME does.
      warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
      text=$(MANWIDTH=80 man -l "$page" 2>/dev/null)
      if [ -n "$warnings" ] || ! grep -q '^NAME$' <<<"$text"; then
        echo "$page: ${warnings:-no NAME section}"; fail=1
      fi
    done ;;
  desktop)
    need desktop-file-validate
    out=$(desktop-file-validate "$1" 2>&1) || fail=1
    [ -z "$out" ] || { echo "$out"; fail=1; } ;;
  metainfo)
    need appstreamcli
    out=$(appstreamcli validate --no-net --explain "$1" 2>&1) || fail=1
    # Pedantic notes only (the id's capitals are the reverse-DNS name's own).
    grep -qE '^[EWI]: ' <<<"$out" && fail=1
    [ "$fail" -eq 0 ] || echo "$out" ;;
  unit)
    # The sandbox's exposure, on systemd's scale of 0 to 10: at most 2.0.
    need systemd-analyze
    out=$(systemd-analyze security --offline=true --threshold=20 "$1" 2>&1) || { echo "$out"; fail=1; }
    grep 'Overall exposure level' <<<"$out" ;;
  *) echo "usage: $0 man PAGE... | desktop FILE | metainfo FILE | unit SERVICE" >&2; exit 2 ;;
esac
exit "$fail"
