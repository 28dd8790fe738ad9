#!/bin/sh
# Requests per second of "/get_temp_hum.cgi" (the JSON reply) and "/index.html"
# on our server against nginx serving static files of the same bytes, with wrk
# on loopback: 5 connections, each request on its own connection. Rounds
# alternate between the two servers; the medians are compared. Goals: ratio
# >= 1.0 for the JSON reply and >= 0.95 for index.html, our p99 latency no
# worse than nginx's.
# Usage: bench/web/run.sh [build-dir] [rounds] [seconds-per-round]
set -eu
cd "$(dirname "$0")/../.."
BUILD=${1:-build-bench-web}
ROUNDS=${2:-5}
SECONDS_PER_ROUND=${3:-5}
# Other runs on a shared machine may hold these: BENCH_WEB_PORT moves all four.
BASE_PORT=${BENCH_WEB_PORT:-18080}
OURS_PORT=$BASE_PORT
NGINX_PORT=$((BASE_PORT + 1))
OURS_TLS_PORT=$((BASE_PORT + 363))
NGINX_TLS_PORT=$((BASE_PORT + 364))

if [ ! -x "$BUILD/bin/web_bench_server" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_BUILD_APP=OFF >/dev/null
fi
ninja -C "$BUILD" -j2 web_bench_server >/dev/null

WORK=$(mktemp -d)
SERVER_PID=""
NGINX_PID=""
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# The site's real index.html, served by both; one certificate for both HTTPS ports.
cp site/index.html "$WORK/index.html"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=localhost -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
chmod 644 "$WORK/key.pem"
"$BUILD/bin/web_bench_server" "$OURS_PORT" "$WORK" "$OURS_TLS_PORT" "$WORK/cert.pem" "$WORK/key.pem" >"$WORK/server.out" &
SERVER_PID=$!
# Wait for the server's ready line, at most 10 s.
i=0
until grep -q '^port' "$WORK/server.out" 2>/dev/null; do
  i=$((i + 1)); [ $i -gt 100 ] && { echo "server did not start"; exit 1; }
  sleep 0.1
done

# nginx serves the same bytes that our endpoint answers.
mkdir -p "$WORK/html" "$WORK/nginx"
# nginx's workers drop root for an unprivileged user that must read the file.
chmod 755 "$WORK" "$WORK/html"
DOCS="get_temp_hum.cgi index.html"
for doc in $DOCS; do curl -s "http://127.0.0.1:$OURS_PORT/$doc" >"$WORK/html/$doc"; done
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes auto;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx;
  proxy_temp_path $WORK/nginx;
  fastcgi_temp_path $WORK/nginx;
  uwsgi_temp_path $WORK/nginx;
  scgi_temp_path $WORK/nginx;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    listen 127.0.0.1:$NGINX_TLS_PORT ssl;
    ssl_certificate $WORK/cert.pem;
    ssl_certificate_key $WORK/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $WORK/html;
    default_type "text/html; charset=ISO-8859-1";
  }
}
CONF
nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
NGINX_PID=$!
i=0
until curl -sf -o /dev/null "http://127.0.0.1:$NGINX_PORT/get_temp_hum.cgi"; do
  i=$((i + 1)); [ $i -gt 100 ] && { echo "nginx did not start"; exit 1; }
  sleep 0.1
done
echo "reply: $(cat "$WORK/html/get_temp_hum.cgi") ($(wc -c <"$WORK/html/get_temp_hum.cgi") bytes)"
echo "index.html: $(wc -c <"$WORK/html/index.html") bytes"
for doc in $DOCS; do
  curl -s "http://127.0.0.1:$NGINX_PORT/$doc" | cmp -s - "$WORK/html/$doc" ||
    { echo "nginx does not serve the same bytes of $doc"; exit 1; }
done
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

# CPU time (clock ticks, user and system) of every thread of the processes $@.
cpu_ticks() {
  for p in "$@"; do cat /proc/"$p"/task/*/stat 2>/dev/null; done |
    awk '{sub(/^.*\) /, ""); t += $12 + $13} END {print t + 0}'
}
TICK_US=$(( 1000000 / $(getconf CLK_TCK) ))

# wrk's "Requests/sec", its 99% latency in ms and the server's CPU time per
# request in us, for port $1, document $2 and the server's processes $3.
# On a busy machine requests per second follow the share of the cores the
# server gets; the CPU time per request is its own cost.
run_wrk() {
  before=$(cpu_ticks $3)
  wrk -t1 -c5 -d"${SECONDS_PER_ROUND}s" --latency -H "Connection: close" "http://127.0.0.1:$1/$2" >"$WORK/wrk.out"
  after=$(cpu_ticks $3)
  requests=$(awk '/requests in/ {print $1}' "$WORK/wrk.out")
  cpu=$(awk "BEGIN {printf \"%.0f\", ($after - $before) * $TICK_US / ($requests + 0.000001)}")
  rps=$(awk '/^Requests\/sec/ {print $2}' "$WORK/wrk.out")
  p99=$(awk '$1 == "99%" {v=$2; if (v ~ /us$/) {sub(/us$/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms$/,"",v)} else if (v ~ /s$/) {sub(/s$/,"",v); v=v*1000}; print v}' "$WORK/wrk.out")
  errors=$(awk '/Socket errors|Non-2xx/ {print}' "$WORK/wrk.out" | tr '\n' ' ')
  echo "$rps $p99 $cpu $errors"
}

rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$SERVER_PID/status"; }
median() { sort -g | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else print (v[NR/2]+v[NR/2+1])/2}'; }

: >"$WORK/rss"
for doc in $DOCS; do
  : >"$WORK/ours"; : >"$WORK/theirs"
  r=1
  while [ $r -le "$ROUNDS" ]; do
    ( sleep "$(( SECONDS_PER_ROUND / 2 ))"; rss_kib >>"$WORK/rss" ) &
    set -- $(run_wrk $OURS_PORT "$doc" "$SERVER_PID")
    echo "$doc round $r ours:  $1 req/s, p99 $2 ms, CPU $3 us/request ${4:-}"
    echo "$1 $2 $3" >>"$WORK/ours"
    set -- $(run_wrk $NGINX_PORT "$doc" "$NGINX_PID $(pgrep -d' ' -P "$NGINX_PID")")
    echo "$doc round $r nginx: $1 req/s, p99 $2 ms, CPU $3 us/request ${4:-}"
    echo "$1 $2 $3" >>"$WORK/theirs"
    r=$((r + 1))
  done
  OURS=$(cut -d' ' -f1 "$WORK/ours" | median)
  NGINX=$(cut -d' ' -f1 "$WORK/theirs" | median)
  goal=1.0; [ "$doc" = index.html ] && goal=0.95
  echo "$doc: median ours $OURS req/s, nginx $NGINX req/s, ratio $(awk "BEGIN {printf \"%.2f\", $OURS / $NGINX}") (goal >= $goal)"
  echo "$doc: median p99 latency ours $(cut -d' ' -f2 "$WORK/ours" | median) ms, nginx $(cut -d' ' -f2 "$WORK/theirs" | median) ms (goal: ours no worse)"
  echo "$doc: median CPU per request ours $(cut -d' ' -f3 "$WORK/ours" | median) us, nginx $(cut -d' ' -f3 "$WORK/theirs" | median) us"
done
# HTTPS: wrk has no TLS here, so openssl s_time makes the connections: one
# thread, each connection a new full handshake (-new), one HTTP/1.0 GET on it.
# Its request has no Host header, which our server refuses (403) and nginx
# answers (200): the figure is the handshake's cost, not the handler's.
run_s_time() {
  openssl s_time -connect "127.0.0.1:$1" -new -time "$SECONDS_PER_ROUND" -www /get_temp_hum.cgi 2>/dev/null |
    awk '/real seconds/ {printf "%.1f\n", $1 / $4; exit}'
}
: >"$WORK/ours"; : >"$WORK/theirs"
r=1
while [ $r -le "$ROUNDS" ]; do
  ours=$(run_s_time $OURS_TLS_PORT); theirs=$(run_s_time $NGINX_TLS_PORT)
  echo "https round $r ours: $ours conn/s, nginx: $theirs conn/s"
  echo "$ours" >>"$WORK/ours"; echo "$theirs" >>"$WORK/theirs"
  r=$((r + 1))
done
OURS=$(median <"$WORK/ours"); NGINX=$(median <"$WORK/theirs")
echo "https (openssl s_time, new handshake each): median ours $OURS requests/s, nginx $NGINX requests/s, ratio $(awk "BEGIN {printf \"%.2f\", $OURS / $NGINX}")"
echo "resident memory of our server under load: $(sort -g "$WORK/rss" | tail -1) KiB (largest sample, one per round)"
