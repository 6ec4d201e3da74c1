#!/usr/bin/env bash
# Starts the panel on the virtual codec, with the virtual codec's own profile
# (tarvik-virtual.ini), never the user's real one. Without a display it runs
# on a virtual one that only this user can reach: the X server takes only
# clients holding this run's cookie, and the VNC server (localhost only) asks
# for this run's password.
# SIGTERM, SIGINT and SIGHUP are passed to the panel, which closes as on Exit;
# then the servers stop.
# usage: scripts/run.sh [PANEL]    PANEL defaults to build/tarvik
set -euo pipefail
cd "$(dirname "$0")/.."
panel=${1:-build/tarvik}
export TARVIK_PORTS=virtual

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$panel"
fi

umask 077
workdir=$(mktemp -d)
servers=()
stop_servers() {
  local pid
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$workdir"
}
trap stop_servers EXIT

# Each child gets a session of its own, so that Ctrl+C in the terminal reaches
# only this script: the panel then gets the signal once, and the servers stay
# up until it has closed.
panel_pid=""
forward() {
  [ -n "$panel_pid" ] || exit 1
  kill -s "$1" "$panel_pid" 2>/dev/null || true
}
for signal in TERM INT HUP; do trap "forward $signal" "$signal"; done

# The X server reads every cookie in its authority file, whatever display it
# names; clients look one up by display, so it is added again once known.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export XAUTHORITY=$workdir/xauthority
touch "$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
mkfifo "$workdir/displayfd" "$workdir/vnc-out"
setsid Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 1024x768x24 -nolisten tcp \
  3>"$workdir/displayfd" 2>/dev/null &
servers+=("$!")
read -r -t 30 number <"$workdir/displayfd" || { echo "run: Xvfb did not start" >&2; exit 1; }
display=":$number"
xauth -q -f "$XAUTHORITY" add "$display" MIT-MAGIC-COOKIE-1 "$cookie"

# VNC only on IPv4's loopback interface, with a password made for this run
# (-rfbportv6 0: no IPv6 socket, whose port search costs seconds where IPv6 is off).
password=$(head -c 48 /dev/urandom | base64)
password=${password//[^A-Za-z0-9]/}
password=${password:0:8}
printf '%s\n' "$password" >"$workdir/vnc-password"
setsid x11vnc -display "$display" -auth "$XAUTHORITY" -localhost -noipv6 -rfbportv6 0 -passwdfile "$workdir/vnc-password" \
  -forever -shared -quiet >"$workdir/vnc-out" 2>/dev/null &
servers+=("$!")
port=""
exec 4<"$workdir/vnc-out"
while [ -z "$port" ] && read -r -t 30 line <&4; do
  [[ $line == PORT=* ]] && port=${line#PORT=}
done
[ -n "$port" ] || { echo "run: x11vnc did not start" >&2; exit 1; }
cat <&4 >/dev/null &
exec 4<&-

echo "No display here: Tarvik runs on X display $display, served over VNC at localhost:$port."
echo "Connect with a VNC viewer, e.g. 'vncviewer localhost:$port', password: $password"
echo "(from another machine: ssh -L $port:localhost:$port this-machine). Only you can reach"
echo "either: the X display takes the cookie in $XAUTHORITY, readable by you alone."
echo "Close the panel with Exit, or press Ctrl+C here (it saves as Exit does)."

DISPLAY="$display" setsid "$panel" &
panel_pid=$!
while :; do
  status=0
  wait "$panel_pid" || status=$?
  kill -0 "$panel_pid" 2>/dev/null || break
done
exit "$status"
