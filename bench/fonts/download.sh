#!/usr/bin/env bash
# Font download over loopback: GET /v1/fonts/{id}/file of a font of at least 15 MiB, MB/s end to
# end against `openssl dgst -sha256` of the same file in the same run (the hash is the floor of
# the work: every download reads and hashes the file), and the latency of a 304 revalidation.
# Usage: bench/fonts/download.sh [font file] [rounds]
set -euo pipefail
source "$(dirname "$0")/../service/env.sh"
font=${1:-/usr/share/fonts/truetype/hanazono/HanaMinA.ttf}
rounds=${2:-5}
if [[ ! -f $font ]]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends fonts-hanazono >/dev/null
fi
size=$(stat -c %s "$font")
mkdir -p "$work/windows/Fonts"
ln "$font" "$work/windows/Fonts/" 2>/dev/null || cp "$font" "$work/windows/Fonts/"
export WINDIR=$work/windows
start_agent
auth="Authorization: Bearer $token"
url="http://127.0.0.1:$port/v1/fonts"
id=""
for _ in $(seq 1 100); do
  id=$(curl -sf -H "$auth" "$url" | python3 -c 'import json,sys; f=json.load(sys.stdin)["fonts"]; print(f[0]["id"] if f else "")')
  [[ -n $id ]] && break
  sleep 0.1
done
etag=$(curl -sf -D - -o /dev/null -H "$auth" "$url/$id/file" | awk -F': ' 'tolower($1)=="etag" {print $2}' | tr -d '\r')

mbps() { awk -v b="$1" -v s="$2" 'BEGIN {printf "%.0f", b / s / 1e6}'; }
now() { date +%s.%N; }
echo "font: $font, $((size / 1024 / 1024)) MiB; $rounds rounds of 10 downloads / 10 hashes, interleaved"
echo "| round | agent MB/s | openssl sha256 MB/s | ratio |"
echo "|---:|---:|---:|---:|"
for r in $(seq 1 "$rounds"); do
  urls=()
  for _ in $(seq 1 10); do urls+=("$url/$id/file" -o /dev/null); done
  t0=$(now); curl -sf -H "$auth" "${urls[@]}"; t1=$(now)
  for _ in $(seq 1 10); do openssl dgst -sha256 "$font" >/dev/null; done; t2=$(now)
  agent=$(mbps $((size * 10)) "$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')")
  hash=$(mbps $((size * 10)) "$(awk -v a="$t1" -v b="$t2" 'BEGIN {print b - a}')")
  echo "| $r | $agent | $hash | $(awk -v a="$agent" -v b="$hash" 'BEGIN {printf "%.2f", a / b}') |"
done

# 304: 200 revalidations on one keep-alive connection; per-request time from curl.
urls=()
for _ in $(seq 1 200); do urls+=("$url/$id/file" -o /dev/null -w '%{time_total}\n'); done
curl -sf -H "$auth" -H "If-None-Match: $etag" "${urls[@]}" | sort -n |
  awk '{t[NR] = $1} END {printf "304 revalidation: p50 %.2f ms, p99 %.2f ms (200 requests, one connection)\n", t[int(NR*0.5)] * 1000, t[int(NR*0.99)] * 1000}'
