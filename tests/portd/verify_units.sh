#!/usr/bin/env bash
# systemd-analyze verify on the shipped units, with ExecStart pointing at the
# built service (verify wants the program to exist).
# usage: verify_units.sh SYSTEMD_ANALYZE SOCKET_UNIT SERVICE_UNIT PORTD WORK_DIR
set -euo pipefail
analyze=$1 socket=$2 service=$3 portd=$4 work=$5
rm -rf "$work" && mkdir -p "$work"
cp "$socket" "$work/"
sed "s|^ExecStart=[^ ]*|ExecStart=$portd|" "$service" >"$work/tarvik-portd.service"
if ! "$analyze" --version >/dev/null 2>&1; then
  echo "systemd-analyze cannot run here: skipped"; exit 0
fi
# --man=no: the man page Documentation= names is looked up where the package
# is installed (scripts/package-install-test.sh).
out=$("$analyze" verify --man=no "$work/tarvik-portd.socket" "$work/tarvik-portd.service" 2>&1) || { echo "$out"; exit 1; }
# verify reports some problems without failing; any line about our units counts.
if grep -i "tarvik-portd" <<<"$out"; then exit 1; fi
grep -q '^AmbientCapabilities=CAP_SYS_RAWIO' "$work/tarvik-portd.service"
grep -q '^NoNewPrivileges=yes' "$work/tarvik-portd.service"
grep -q '^ProtectSystem=strict' "$work/tarvik-portd.service"
echo "units verified"
