# Sourced by the service benchmarks: an isolated home, settings on a free port with a known
# token, and helpers to start the agent and read its memory.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
agent=${AGENT:-$root/build/release/src/agent/merivane}
benchbin=${BENCHBIN:-$root/build/release/bench/service}
work=$(mktemp -d)
mkdir -p "$work/home" "$work/run" "$work/config/Tolvaric" && chmod 700 "$work/run"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
token=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
cat > "$work/config/Tolvaric/config.json" <<JSON
{"port": $port, "token": "$token", "tokenCreatedAt": "2026-01-01T00:00:00Z",
 "allowedOrigins": [], "logLevel": "info", "receiveJobs": true, "enableLocalFonts": true,
 "allowFontFileAccess": true, "maxFontFileBytes": 134217728, "dumpJobsToDir": false}
JSON
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/run
unset DISPLAY WAYLAND_DISPLAY
pid=""
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

start_agent() {
  "$agent" 2>>"$work/agent.log" &
  pid=$!
  until curl -sf "http://127.0.0.1:$port/v1/health" >/dev/null; do sleep 0.01; done
}
rss() { awk '/VmRSS/ {print $2, $3}' /proc/$pid/status; }
put_config() {
  curl -sf -X PUT -H "Authorization: Bearer $token" -d "$1" "http://127.0.0.1:$port/v1/config" >/dev/null
}
