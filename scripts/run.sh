#!/usr/bin/env bash
# Starts the panel on the virtual codec with the user's own profile. Without
# a display it runs on a virtual one and serves it over VNC on localhost.
set -euo pipefail
cd "$(dirname "$0")/.."
export TARVIK_PORTS=virtual

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/tarvik
fi

workdir=$(mktemp -d)
cleanup() { kill $(jobs -p) 2>/dev/null || true; rm -rf "$workdir"; }
trap cleanup EXIT INT TERM

# A virtual X display; -displayfd tells which number it took.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$workdir/display" 2>/dev/null &
for _ in $(seq 50); do [ -s "$workdir/display" ] && break; sleep 0.1; done
display=":$(cat "$workdir/display")"

# VNC only on the loopback interface, never on the network.
x11vnc -display "$display" -localhost -nopw -forever -shared -quiet >"$workdir/vnc" 2>&1 &
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^PORT=//p' "$workdir/vnc")
  [ -n "$port" ] && break; sleep 0.1
done
echo "No display here: Tarvik is served over VNC at localhost:${port:-5900}."
echo "Connect with a VNC viewer, e.g. 'vncviewer localhost:${port:-5900}' (over ssh: ssh -L ${port:-5900}:localhost:${port:-5900} this-machine)."
echo "Close the panel with Exit, or press Ctrl+C here (it saves as Exit does)."
DISPLAY="$display" build/tarvik
