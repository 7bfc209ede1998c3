#!/usr/bin/env bash
# Installs what is missing, builds the agent and starts it in the foreground.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target merivane
exec ./build/dev/src/agent/merivane "$@"
