#!/usr/bin/env bash
# Fake-backend job throughput against the health rate of the same clients, for several client
# counts on one agent, with the agent's CPU time per job.
# Usage: bench/service/jobs_sweep.sh [jobs] [clients ...]   (defaults: 30000, 1 2 4 8 16 32)
set -euo pipefail
source "$(dirname "$0")/env.sh"
jobs=${1:-30000}
shift || true
counts=("$@")
[[ ${#counts[@]} -gt 0 ]] || counts=(1 2 4 8 16 32)
start_agent

echo "| backend | jobs | clients | completed | jobs/s | POST p50 ms | POST p99 ms | health req/s | jobs/health |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
"$benchbin/jobs_bench" "$port" "$token" 2000 8 warm-up >/dev/null
for k in "${counts[@]}"; do
  "$benchbin/jobs_bench" "$port" "$token" "$jobs" "$k" "fake, $k clients" "$pid"
done
