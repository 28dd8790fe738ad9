#!/bin/sh
# zol-server against the window program, each with its own simulated device:
#  - start to first decode of zol-server, against the wire time of the search,
#    the two version reads and the first poll (goal: at most 1 s more);
#  - resident memory of both while polling and serving (goal: the server at
#    most half of the window's), sampled in the same run.
# Usage: bench/server/run.sh [build-dir] [rounds]
set -eu
cd "$(dirname "$0")/../.."
BUILD=${1:-build-bench-server}
ROUNDS=${2:-5}
BAUD=19200
SERVER_PORT=18090
WINDOW_PORT=18091

if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
ninja -C "$BUILD" -j2 zol-server zol-configurator zol-sim zol_site_copy >/dev/null

WORK=$(mktemp -d)
PIDS=""
cleanup() {
  for pid in $PIDS; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# Starts a paced simulator; prints its port.
start_sim() {
  "$BUILD/bin/zol-sim" --id 1 --demo --baud "$BAUD" --paced >"$WORK/$1.sim" 2>/dev/null &
  PIDS="$PIDS $!"
  i=0
  until [ -s "$WORK/$1.sim" ]; do i=$((i + 1)); [ $i -gt 100 ] && exit 1; sleep 0.05; done
  head -n 1 "$WORK/$1.sim"
}

# now_ms, until_decoded
. bench/common/status_wait.sh

# Wire time at 11 bits a byte: the probe of id 1 (8 + 7 bytes), two version
# reads (6 + 33 bytes each, each ended by a 20 ms silence plus four
# characters), and the sixteen block reads (8 + 5 + 2n bytes each).
WIRE_MS=$(awk -v baud=$BAUD 'BEGIN {
  byte = 11000 / baud;
  counts = "1 1 17 6 2 1 1 1 1 7 7 7 7 7 7 14"; n = split(counts, c, " ");
  poll = 0; for (i = 1; i <= n; i++) poll += 8 + 5 + 2 * c[i];
  bytes = 15 + 2 * (6 + 33) + poll;
  printf "%.0f", bytes * byte + 2 * (20 + 4 * byte) }')

echo "bench_server: simulators paced at $BAUD baud, 8E1"
times=""
r=0
while [ $r -lt "$ROUNDS" ]; do
  r=$((r + 1))
  PORT=$(start_sim "round$r")
  began=$(now_ms)
  "$BUILD/bin/zol-server" --port "$PORT" --id 1 --http-port "$SERVER_PORT" --https-port 0 \
    --settings "$WORK/round$r.INI" >"$WORK/round$r.log" 2>&1 &
  pid=$!
  t=$(until_decoded "$SERVER_PORT" "$began")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  times="$times $t"
done
MEDIAN=$(echo "$times" | tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "start to first decode   median $MEDIAN ms over $ROUNDS starts (all:$times ms)"
echo "  wire time of search, version and first poll: $WIRE_MS ms"
GOAL=$((WIRE_MS + 1000))
[ "$MEDIAN" -le "$GOAL" ] && verdict=met || verdict=MISSED
echo "  goal: at most $GOAL ms: $verdict"

# --- memory: both programs polling their own device and serving the site.
SERVER_SIM=$(start_sim server)
WINDOW_SIM=$(start_sim window)
"$BUILD/bin/zol-server" --port "$SERVER_SIM" --http-port "$SERVER_PORT" --https-port 0 \
  --settings "$WORK/server.INI" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
PIDS="$PIDS $SERVER_PID"
QT_QPA_PLATFORM=offscreen "$BUILD/bin/zol-configurator" --port "$WINDOW_SIM" --auto-start \
  --no-browser --http-port "$WINDOW_PORT" --settings "$WORK/window.INI" >"$WORK/window.log" 2>&1 &
WINDOW_PID=$!
PIDS="$PIDS $WINDOW_PID"
until_decoded "$SERVER_PORT" "$(now_ms)" >/dev/null
until_decoded "$WINDOW_PORT" "$(now_ms)" >/dev/null

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
server_max=0; window_max=0
s=0
while [ $s -lt 10 ]; do
  s=$((s + 1))
  for port in $SERVER_PORT $WINDOW_PORT; do
    for path in / /app.js /style.css /get_temp_hum.cgi /get_init_temp_data.cgi /status.cgi; do
      curl -s -o /dev/null "http://127.0.0.1:$port$path"
    done
  done
  v=$(rss "$SERVER_PID"); [ "$v" -gt "$server_max" ] && server_max=$v
  v=$(rss "$WINDOW_PID"); [ "$v" -gt "$window_max" ] && window_max=$v
  sleep 1
done
echo "resident memory while polling and serving (VmRSS, highest of 10 samples):"
echo "  zol-server        $server_max KiB"
echo "  zol-configurator  $window_max KiB (offscreen)"
RATIO=$(awk -v a="$server_max" -v b="$window_max" 'BEGIN { printf "%.2f", a / b }')
awk -v r="$RATIO" 'BEGIN { exit !(r <= 0.5) }' && mverdict=met || mverdict=MISSED
echo "  server / window = $RATIO (goal <= 0.50): $mverdict"
[ "$verdict" = met ] && [ "$mverdict" = met ]
