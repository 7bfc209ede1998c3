#!/usr/bin/env bash
# Time from exec to the first successful GET /v1/health, idle resident memory of the headless
# agent, and event-stream fan-out. Usage: bench/service/startup.sh [agent] [fanout]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
agent=${1:-$root/build/release/src/agent/merivane}
fanout=${2:-$root/build/release/bench/service/fanout}
work=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run" && chmod 700 "$work/run"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/config/Tolvaric"
token=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
cat > "$work/config/Tolvaric/config.json" <<JSON
{"port": $port, "token": "$token", "tokenCreatedAt": "2026-01-01T00:00:00Z",
 "allowedOrigins": [], "logLevel": "info", "receiveJobs": true, "enableLocalFonts": true,
 "allowFontFileAccess": true, "maxFontFileBytes": 33554432, "dumpJobsToDir": false}
JSON
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
unset DISPLAY WAYLAND_DISPLAY

# Exec to first health answer, best of 5 starts.
best=""
for i in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$agent" 2>>"$work/agent.log" &
  pid=$!
  until curl -sf "http://127.0.0.1:$port/v1/health" >/dev/null; do :; done
  took=$(( ($(date +%s%N) - start) / 1000 ))
  [[ -z $best || $took -lt $best ]] && best=$took
  kill -TERM $pid; wait $pid || true
done
echo "exec to first /v1/health: best of 5 = $((best / 1000)).$(printf %03d $((best % 1000))) ms"

"$agent" 2>>"$work/agent.log" &
pid=$!
until curl -sf "http://127.0.0.1:$port/v1/health" >/dev/null; do sleep 0.01; done
sleep 2
echo "idle resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
echo
echo "event-stream fan-out, PUT /v1/config until every stream has config.updated (7 rounds):"
"$fanout" "$port" "$token" 1 16 128 512
echo "resident memory after fan-out: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"
