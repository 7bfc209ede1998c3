#!/usr/bin/env bash
# Time from exec to the first successful GET /v1/health, idle resident memory of the headless
# agent, and event-stream fan-out. Usage: bench/service/startup.sh
set -euo pipefail

source "$(dirname "$0")/env.sh"

# Exec to first health answer, best of 5 starts.
best=""
for i in 1 2 3 4 5; do
  start=$(date +%s%N)
  "$agent" 2>>"$work/agent.log" &
  pid=$!
  until curl -sf "http://127.0.0.1:$port/v1/health" >/dev/null; do :; done
  took=$(( ($(date +%s%N) - start) / 1000 ))
  [[ -z $best || $took -lt $best ]] && best=$took
  kill -TERM $pid; wait $pid || true; pid=""
done
echo "exec to first /v1/health: best of 5 = $((best / 1000)).$(printf %03d $((best % 1000))) ms"

start_agent
sleep 2
echo "idle resident memory: $(rss)"
echo
echo "event-stream fan-out, PUT /v1/config until every stream has config.updated (7 rounds):"
"$benchbin/fanout" "$port" "$token" 1 16 128 512
echo "resident memory after fan-out: $(rss)"
