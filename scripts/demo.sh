#!/bin/sh
# Builds zol-server, the program without a window, and runs it against the
# device simulator in demo mode: a line of three devices (ids 1 to 3). It finds
# the first and polls all three; /devices.cgi lists them.
# The site, its console included, is then at http://localhost:${ZOL_HTTP_PORT:-8080}/
# (password "quark"); Ctrl+C ends both. ZOL_PROGRAM="${ZOL_PROGRAM:-zol-server}" runs the
# window instead.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# The program the demo runs; only it, the simulator and the site are built.
PROGRAM="${ZOL_PROGRAM:-zol-server}"
cmake --preset default
cmake --build --preset default --target "$PROGRAM" zol-sim zol_site_copy

HTTP_PORT="${ZOL_HTTP_PORT:-8080}"
SIM_OUT="$(mktemp)"
./build/bin/zol-sim --ids 1-3 --demo >"$SIM_OUT" &
SIM_PID=$!
trap 'kill "$SIM_PID" 2>/dev/null; rm -f "$SIM_OUT"' EXIT INT TERM
# The simulator prints its port's path alone on its first line.
i=0
while [ ! -s "$SIM_OUT" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i + 1)); done
PORT="$(head -n 1 "$SIM_OUT")"
echo "Device simulator (ids 1 to 3) on $PORT; site at http://localhost:$HTTP_PORT/"

# The server polls the three; the window (which takes no --id) the first it finds.
EXTRA="--id 1 --id 2 --id 3"
[ "$PROGRAM" = zol-configurator ] && EXTRA="--auto-start"
[ -z "${DISPLAY:-}" ] && EXTRA="$EXTRA --no-browser"
"./build/bin/$PROGRAM" --port "$PORT" --http-port "$HTTP_PORT" \
  --settings "${ZOL_SETTINGS:-build/demo.INI}" $EXTRA
