# Shell helpers of the benches that time a program through its status reply.
# Sourced (POSIX sh) after `cd` to the repository.

now_ms() { date +%s%3N; }

# Milliseconds from `began` (now_ms) until /status.cgi on `port` reports a
# decode, or 99999 after a minute.
until_decoded() {
  port=$1; began=$2
  while :; do
    if curl -s "http://127.0.0.1:$port/status.cgi" 2>/dev/null | grep -q '"msSinceDecode":[0-9]'; then
      echo $(($(now_ms) - began)); return
    fi
    [ $(($(now_ms) - began)) -gt 60000 ] && { echo 99999; return; }
    sleep 0.005
  done
}
