#!/bin/sh
# Builds the program and runs it against the device simulator in demo mode.
# The site is then at http://localhost:${ZOL_HTTP_PORT:-8080}/ ; Ctrl+C ends both.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# The program the demo runs; only it, the simulator and the site are built.
PROGRAM=zol-configurator
cmake --preset default
cmake --build --preset default --target "$PROGRAM" zol-sim zol_site_copy

HTTP_PORT="${ZOL_HTTP_PORT:-8080}"
SIM_OUT="$(mktemp)"
./build/bin/zol-sim --id 1 --demo >"$SIM_OUT" &
SIM_PID=$!
trap 'kill "$SIM_PID" 2>/dev/null; rm -f "$SIM_OUT"' EXIT INT TERM
# The simulator prints its port's path alone on its first line.
i=0
while [ ! -s "$SIM_OUT" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
PORT="$(head -n 1 "$SIM_OUT")"
echo "Device simulator on $PORT; site at http://localhost:$HTTP_PORT/"

EXTRA=""
[ -z "${DISPLAY:-}" ] && EXTRA="--no-browser"
"./build/bin/$PROGRAM" --port "$PORT" --auto-start --http-port "$HTTP_PORT" \
  --settings "${ZOL_SETTINGS:-build/demo.INI}" $EXTRA
