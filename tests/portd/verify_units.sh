#!/usr/bin/env bash
# systemd-analyze verify on the shipped units together, with their programs
# pointing at the built ones (verify wants each program to exist).
# usage: verify_units.sh SYSTEMD_ANALYZE SOCKET_UNIT SERVICE_UNIT PORTD RESTORE_UNIT CODEC WORK_DIR
set -euo pipefail
analyze=$1 socket=$2 service=$3 portd=$4 restore=$5 codec=$6 work=$7
rm -rf "$work" && mkdir -p "$work"
cp "$socket" "$work/"
sed "s|^ExecStart=[^ ]*|ExecStart=$portd|" "$service" >"$work/tarvik-portd.service"
sed -E "s|^(Exec[A-Za-z]+=-?)[^ ]*|\1$codec|" "$restore" >"$work/tarvik-restore.service"
if ! "$analyze" --version >/dev/null 2>&1; then
  echo "systemd-analyze cannot run here: skipped"; exit 0
fi
# --man=no: the man pages Documentation= names are looked up where the
# packages are installed (scripts/package-install-test.sh).
out=$("$analyze" verify --man=no "$work/tarvik-portd.socket" "$work/tarvik-portd.service" \
      "$work/tarvik-restore.service" 2>&1) || { echo "$out"; exit 1; }
# verify reports some problems without failing; any line about our units counts.
if grep -i "tarvik-" <<<"$out"; then exit 1; fi
grep -q '^AmbientCapabilities=CAP_SYS_RAWIO' "$work/tarvik-portd.service"
grep -q '^NoNewPrivileges=yes' "$work/tarvik-portd.service"
grep -q '^ProtectSystem=strict' "$work/tarvik-portd.service"
echo "units verified"
