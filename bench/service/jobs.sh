#!/usr/bin/env bash
# Job throughput on the fake printers with the fake and the dump backend, and resident memory
# across 100,000 completed jobs. Usage: bench/service/jobs.sh [jobs] [clients]
set -euo pipefail
source "$(dirname "$0")/env.sh"
jobs=${1:-20000}
clients=${2:-8}
start_agent

echo "| backend | jobs | clients | completed | jobs/s | POST p50 ms | POST p99 ms | health req/s | jobs/health |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
"$benchbin/jobs_bench" "$port" "$token" 1000 "$clients" warm-up >/dev/null
before=$(rss)
"$benchbin/jobs_bench" "$port" "$token" "$jobs" "$clients" fake
put_config '{"dumpJobsToDir":true}'
"$benchbin/jobs_bench" "$port" "$token" "$((jobs / 4))" "$clients" dump
echo "(dump files written: $(ls "$HOME/Downloads" | wc -l))"
rm -rf "$HOME/Downloads"
put_config '{"dumpJobsToDir":false}'
"$benchbin/jobs_bench" "$port" "$token" 100000 "$clients" fake-100k
echo
echo "resident memory after 1,000 warm-up jobs: $before; after $(( 1000 + jobs + jobs / 4 + 100000 )) jobs: $(rss)"
