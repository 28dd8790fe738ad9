#!/bin/sh
# zol-server.exe under Wine beside the Linux zol-server, in one run, each
# against its own simulator paced at 19200 baud, 8E1:
#  - start to first decode (median of the rounds);
#  - the poll: the time between two decodes, less the device thread's
#    1000 ms pause between turns, against the sixteen reads' wire time;
#  - HTTP: wrk on "/get_temp_hum.cgi", 5 connections, Connection: close,
#    alternating rounds of the two servers; medians of requests/s and p99.
# The Windows figures are Wine's on Linux, not a Windows machine's.
# Usage: bench/windows/run.sh [linux-build] [windows-build] [rounds] [seconds]
set -eu
cd "$(dirname "$0")/../.."
LINUX=${1:-build-bench-windows}
WINDOWS=${2:-build-windows}
ROUNDS=${3:-5}
SECONDS_EACH=${4:-5}
BAUD=19200
LINUX_PORT=18190
WINE_PORT=18191

if [ ! -f "$LINUX/build.ninja" ]; then
  cmake -S . -B "$LINUX" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_BUILD_APP=OFF >/dev/null
fi
ninja -C "$LINUX" -j2 zol-server zol-sim zol_site_copy >/dev/null
if [ ! -f "$WINDOWS/build.ninja" ]; then cmake --preset windows >/dev/null; fi
ninja -C "$WINDOWS" -j2 zol-server zol_site_copy >/dev/null

WORK=$(mktemp -d)
export WINEPREFIX="$(pwd)/$WINDOWS/wine-prefix-bench" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
PIDS=""
cleanup() {
  # The wineserver first: killed alone, it would leave Wine's services running.
  "$WINESERVER" -k 2>/dev/null || true
  for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  for pid in $(cat "$WORK"/*.pid 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# The prefix once (kept), then a persistent wineserver of this run's, which
# must be running before the COM port is entered and started again after.
scripts/wine-run.sh "$WINEPREFIX" cmd.exe /c exit >/dev/null 2>&1
"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -w 2>/dev/null || true
start_wineserver() {
  "$WINESERVER" -f -p </dev/null >/dev/null 2>&1 &
  WINESERVER_PID=$!
  PIDS="$PIDS $WINESERVER_PID"
  "$WINE" cmd.exe /c exit >/dev/null 2>&1
}
# wineserver -k ends the prefix's programs too (Wine's own services among
# them, which a kill of the server alone leaves running).
stop_wineserver() {
  "$WINESERVER" -k 2>/dev/null || true
  wait "$WINESERVER_PID" 2>/dev/null || true
}

# Starts a paced simulator; prints its port.
start_sim() {
  # Started in the caller's $(...): no --exit-with-parent, and its pid in a
  # file, for the subshell's variables are lost.
  "$LINUX/bin/zol-sim" --id 1 --demo --baud "$BAUD" --paced >"$WORK/$1.sim" 2>/dev/null &
  echo $! >"$WORK/$1.pid"
  i=0
  until [ -s "$WORK/$1.sim" ]; do i=$((i + 1)); [ $i -gt 100 ] && exit 1; sleep 0.05; done
  head -n 1 "$WORK/$1.sim"
}

# now_ms, until_decoded
. bench/common/status_wait.sh

# The times between decodes over `seconds`, seen as msSinceDecode falling.
decode_periods() {
  port=$1; seconds=$2
  end=$(($(now_ms) + seconds * 1000)); last=""; at=""
  while [ "$(now_ms)" -lt "$end" ]; do
    ms=$(curl -s "http://127.0.0.1:$port/status.cgi" | sed -n 's/.*"msSinceDecode":\([0-9]*\).*/\1/p')
    t=$(now_ms)
    if [ -n "$ms" ] && [ -n "$last" ] && [ "$ms" -lt "$last" ]; then
      decoded=$((t - ms))
      [ -n "$at" ] && echo $((decoded - at))
      at=$decoded
    fi
    last=$ms
    sleep 0.01
  done
}

median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The sixteen block reads of a poll at 11 bits a byte (8 + 5 + 2n bytes each).
WIRE_MS=$(awk -v baud=$BAUD 'BEGIN {
  byte = 11000 / baud;
  counts = "1 1 17 6 2 1 1 1 1 7 7 7 7 7 7 14"; n = split(counts, c, " ");
  poll = 0; for (i = 1; i <= n; i++) poll += 8 + 5 + 2 * c[i];
  printf "%.0f", poll * byte }')

LINUX_SIM=$(start_sim linux)
WINE_SIM=$(start_sim wine)
start_wineserver
"$WINE" reg add 'HKLM\Software\Wine\Ports' /v COM43 /d "$WINE_SIM" /f >/dev/null 2>&1
stop_wineserver
start_wineserver

# Starts one server; its pid in $SERVER_PID.
start_linux() {
  "$LINUX/bin/zol-server" --port "$LINUX_SIM" --id 1 --http-port "$LINUX_PORT" --https-port 0 \
    --settings "$WORK/linux.INI" >"$WORK/linux.log" 2>&1 &
  SERVER_PID=$!
}
start_wine() {
  "$WINE" "$WINDOWS/bin/zol-server.exe" --port COM43 --id 1 --http-port "$WINE_PORT" --https-port 0 \
    --no-browser --settings "$WORK/wine.INI" >"$WORK/wine.log" 2>&1 &
  SERVER_PID=$!
}

echo "bench_windows: simulators paced at $BAUD baud, 8E1; zol-server.exe under Wine $("$WINE" --version)"
for side in linux wine; do
  times=""
  r=0
  while [ $r -lt "$ROUNDS" ]; do
    r=$((r + 1))
    began=$(now_ms)
    "start_$side"
    port=$LINUX_PORT; [ $side = wine ] && port=$WINE_PORT
    times="$times $(until_decoded "$port" "$began")"
    kill -INT "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null || true
  done
  eval "START_$side=\"$times\""
done
echo "start to first decode, median of $ROUNDS starts:"
echo "  Linux  $(echo "$START_linux" | median) ms (all:$START_linux ms)"
echo "  Wine   $(echo "$START_wine" | median) ms (all:$START_wine ms)"

start_linux; LINUX_PID=$SERVER_PID; PIDS="$PIDS $LINUX_PID"
start_wine; WINE_PID=$SERVER_PID; PIDS="$PIDS $WINE_PID"
until_decoded "$LINUX_PORT" "$(now_ms)" >/dev/null
until_decoded "$WINE_PORT" "$(now_ms)" >/dev/null

echo "the poll: time between decodes less the 1000 ms pause, median over 12 s (wire $WIRE_MS ms):"
for side in linux wine; do
  port=$LINUX_PORT; [ $side = wine ] && port=$WINE_PORT
  periods=$(decode_periods "$port" 12 | tr '\n' ' ')
  m=$(echo "$periods" | median)
  printf '  %-6s %s ms (periods: %sms)\n' "$side" "$((m - 1000))" "$periods"
done

echo "HTTP /get_temp_hum.cgi, wrk 5 connections, Connection: close, $ROUNDS alternating rounds of ${SECONDS_EACH} s:"
LRPS=""; WRPS=""; LP99=""; WP99=""
r=0
while [ $r -lt "$ROUNDS" ]; do
  r=$((r + 1))
  for side in linux wine; do
    port=$LINUX_PORT; [ $side = wine ] && port=$WINE_PORT
    out=$(wrk -t1 -c5 -d"${SECONDS_EACH}s" --latency -H 'Connection: close' \
      "http://127.0.0.1:$port/get_temp_hum.cgi" 2>&1)
    rps=$(echo "$out" | awk '/Requests\/sec/ { printf "%d", $2 }')
    p99=$(echo "$out" | awk '$1 == "99%" { v = $2; if (v ~ /us$/) { sub(/us/, "", v); v /= 1000 }
      else if (v ~ /ms$/) sub(/ms/, "", v); else if (v ~ /s$/) { sub(/s/, "", v); v *= 1000 }
      printf "%.2f", v }')
    if [ $side = linux ]; then LRPS="$LRPS $rps"; LP99="$LP99 $p99"; else WRPS="$WRPS $rps"; WP99="$WP99 $p99"; fi
  done
done
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }
LM=$(echo "$LRPS" | median); WM=$(echo "$WRPS" | median)
LP=$(echo "$LP99" | median); WP=$(echo "$WP99" | median)
echo "  Linux  $LM requests/s, p99 $LP ms (rounds:$LRPS; p99:$LP99)"
echo "  Wine   $WM requests/s, p99 $WP ms (rounds:$WRPS; p99:$WP99)"
awk -v w="$WM" -v l="$LM" 'BEGIN { printf "  Wine / Linux = %.2f\n", w / l }'
echo "resident memory (VmRSS): Linux zol-server $(rss "$LINUX_PID") KiB;" \
  "zol-server.exe under Wine $(rss "$WINE_PID") KiB, Wine's own processes not counted"
