#!/usr/bin/env bash
# Compares a server on our HTTP core with nginx serving the same GET /v1/health answer from a
# static file: wrk -t2 -c32 and -t1 -c1, interleaved, printing requests/s, p50/p99 latency and
# the ratio server/nginx. On a machine shared with other work requests/s swing with the load,
# so each run also shows the CPU time the target spent per request, a steadier measure.
#
# Usage: bench/http/run.sh [server command ...]
#   Without a command: build/release/src/agent/merivane when it exists, else the hello_server
#   example, built here from the http module. A given command must listen on SERVER_PORT.
# Environment:
#   SERVER_PORT  port the server listens on (17632, the agent's default)
#   NGINX_PORT   port for nginx (17633)
#   DURATION     wrk duration per run (10s)
#   ROUNDS       how many times to repeat the interleaved runs (1)
#   BUILD_DIR    where hello_server is built (build/bench-http)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
SERVER_PORT=${SERVER_PORT:-17632}
NGINX_PORT=${NGINX_PORT:-17633}
DURATION=${DURATION:-10s}
ROUNDS=${ROUNDS:-1}
BUILD_DIR=${BUILD_DIR:-$root/build/bench-http}

for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is not installed" >&2; exit 1; }
done

build_hello_server() {
  cmake -S "$root" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMERIVANE_TESTS=OFF \
    -DMERIVANE_BENCH=ON >/dev/null
  cmake --build "$BUILD_DIR" -j2 --target hello_server >/dev/null
  echo "$BUILD_DIR/bench/http/hello_server"
}

if [[ $# -gt 0 ]]; then
  server_cmd=("$@")
elif [[ -x "$root/build/release/src/agent/merivane" ]]; then
  server_cmd=("$root/build/release/src/agent/merivane")
else
  server_cmd=("$(build_hello_server)" "$SERVER_PORT")
fi

tmp=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

wait_ready() {
  for _ in $(seq 1 150); do
    curl -fsS -o /dev/null "http://127.0.0.1:$1/v1/health" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "run.sh: nothing answers on port $1" >&2
  exit 1
}

# The server runs with a home of its own and no display, so a real agent starts headless with
# default settings and touches nothing of the user's.
mkdir -p "$tmp/home" "$tmp/config" "$tmp/run" && chmod 700 "$tmp/run"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/run" \
  "${server_cmd[@]}" >"$tmp/server.log" 2>&1 &
server_pid=$!
wait_ready "$SERVER_PORT"

# nginx serves the very bytes the server answered, from a file.
mkdir -p "$tmp/nginx/www/v1" "$tmp/nginx/temp"
curl -fsS "http://127.0.0.1:$SERVER_PORT/v1/health" >"$tmp/nginx/www/v1/health"
chmod -R a+rX "$tmp"  # nginx workers may run as an unprivileged user
cat >"$tmp/nginx/nginx.conf" <<EOF
daemon off;
worker_processes auto;
pid $tmp/nginx/nginx.pid;
error_log $tmp/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  server_tokens off;
  keepalive_requests 1000000;
  client_body_temp_path $tmp/nginx/temp/body;
  proxy_temp_path $tmp/nginx/temp/proxy;
  fastcgi_temp_path $tmp/nginx/temp/fastcgi;
  uwsgi_temp_path $tmp/nginx/temp/uwsgi;
  scgi_temp_path $tmp/nginx/temp/scgi;
  types { }
  default_type application/json;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $tmp/nginx/www;
  }
}
EOF
nginx -p "$tmp/nginx" -c "$tmp/nginx/nginx.conf" -e "$tmp/nginx/error.log" &
nginx_pid=$!
wait_ready "$NGINX_PORT"

# CPU time (user + system, in clock ticks) used so far by a process and its direct children.
cpu_ticks() {
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1" || true); do
    [[ -r /proc/$pid/stat ]] || continue
    total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat")))
  done
  echo "$total"
}

# One wrk run: prints "rps p50 p99 cpu-us-per-request".
measure() {
  local port=$1 pid=$2 threads=$3 conns=$4 out before after
  before=$(cpu_ticks "$pid")
  out=$(wrk -t"$threads" -c"$conns" -d"$DURATION" --latency "http://127.0.0.1:$port/v1/health")
  after=$(cpu_ticks "$pid")
  local rps p50 p99 count
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  count=$(awk '/requests in/ {print $1}' <<<"$out")
  if grep -q "Non-2xx\|Socket errors" <<<"$out"; then
    echo "run.sh: errors during the run on port $port:" >&2
    grep "Non-2xx\|Socket errors" <<<"$out" >&2
  fi
  echo "$rps $p50 $p99 $(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v n="$count" \
    'BEGIN {printf "%.1f", t * 1e6 / hz / n}')"
}

echo "server: ${server_cmd[*]} (port $SERVER_PORT); nginx $(nginx -v 2>&1 | sed 's/.*\///') (port $NGINX_PORT)"
echo "body: $(wc -c <"$tmp/nginx/www/v1/health") bytes; $(nproc) cores shared with wrk; $DURATION per run"
# A short warm-up for both.
wrk -t2 -c32 -d2s "http://127.0.0.1:$SERVER_PORT/v1/health" >/dev/null
wrk -t2 -c32 -d2s "http://127.0.0.1:$NGINX_PORT/v1/health" >/dev/null

printf '%-6s %-8s %-7s %12s %10s %10s %12s\n' round target load "requests/s" p50 p99 "cpu us/req"
declare -A sum
for round in $(seq 1 "$ROUNDS"); do
  for load in "2 32" "1 1"; do
    read -r threads conns <<<"$load"
    for target in server nginx; do
      port=$SERVER_PORT pid=$server_pid
      [[ $target == nginx ]] && port=$NGINX_PORT pid=$nginx_pid
      read -r rps p50 p99 cpu <<<"$(measure "$port" "$pid" "$threads" "$conns")"
      printf '%-6s %-8s %-7s %12s %10s %10s %12s\n' "$round" "$target" "t${threads}c${conns}" \
        "$rps" "$p50" "$p99" "$cpu"
      key="$target t${threads}c${conns}"
      sum[$key]=$(awk -v a="${sum[$key]:-0}" -v b="$rps" 'BEGIN {print a + b}')
    done
  done
done

for load in t2c32 t1c1; do
  awk -v s="${sum[server $load]}" -v n="${sum[nginx $load]}" -v l="$load" \
    'BEGIN {printf "ratio server/nginx %-6s %.2f\n", l, s / n}'
done
